// File-system failures as error values that keep their kind: the text reads "op path: reason" and
// the value wraps ErrNotExist, ErrExist or ErrPermission when the system's code says so, so that the
// shell can tell a missing file from a permission problem or a full disk.
#pragma once

#include <string>

#include "base/error.h"
#include "base/fs_errors.h"

namespace velmora::update {

// The program's one set of file-system identities, so a caller above tests one value.
inline const base::Error& ErrNotExist = base::ErrNotExist;
inline const base::Error& ErrExist = base::ErrExist;
inline const base::Error& ErrPermission = base::ErrPermission;

// The detail carried by every file-system error made here.
struct PathError {
  std::string Op;
  std::string Path;
  int Errno = 0;
};

// The error for a failed system call `op` on `path` with the system's code `err`.
base::Error osError(const std::string& op, const std::string& path, int err);
// The same as a link or rename error naming two paths: "op old new: reason".
base::Error linkError(const std::string& op, const std::string& oldPath, const std::string& newPath,
                      int err);

}  // namespace velmora::update
