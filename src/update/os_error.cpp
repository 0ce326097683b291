/*
 * Builds the error for a failed system call from three parts: a text made with reason, a PathError
 * holding the raw code, and the kinds that kindOf wraps, so one value serves both people and code
 * that tests it.
 */
#include "update/os_error.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace velmora::update {
namespace {

// An empty list wraps no kind, as for ENOSPC; the code itself is still in the PathError.
std::vector<base::Error> kindOf(int err) {
  switch (err) {
    case ENOENT:
      return {ErrNotExist};
    case EEXIST:
    case ENOTEMPTY:
      return {ErrExist};
    case EACCES:
    case EPERM:
      return {ErrPermission};
    default:
      return {};
  }
}

// The system's text in the lower case that error chains use ("no such file or directory").
std::string reason(int err) {
  std::string r = std::strerror(err);
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z') r[0] = static_cast<char>(r[0] - 'A' + 'a');
  return r;
}

}  // namespace

base::Error osError(const std::string& op, const std::string& path, int err) {
  return base::Error::WithDetail(op + " " + path + ": " + reason(err),
                                 PathError{op, path, err}, kindOf(err));
}

base::Error linkError(const std::string& op, const std::string& oldPath, const std::string& newPath,
                      int err) {
  // The text names both paths, but PathError has one Path field and gets the new one.
  return base::Error::WithDetail(op + " " + oldPath + " " + newPath + ": " + reason(err),
                                 PathError{op, newPath, err}, kindOf(err));
}

}  // namespace velmora::update
