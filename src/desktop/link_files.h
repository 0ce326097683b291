// The files and networks of file links on this computer: the free download name, the partial file
// written in place, the shared file read without ever blocking on a pipe, the finished file moved
// in beside others without replacing any, the free space and the local network prefixes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "xfer/lan.h"

namespace velmora::desktop {

inline const base::Error ErrNoDownloadFolder = base::Error::New("нет папки для скачанного");
inline const base::Error ErrDownloadFolder = base::Error::New("папка для скачанного недоступна");
inline const base::Error ErrTooManySameName = base::Error::New("слишком много файлов с таким именем");
inline const base::Error ErrNotRegular = base::Error::New("not a regular file");

// The first free name for `name` in `folder` (created 0700): the name itself, then "stem (2).ext"
// up to 999; a name is taken when it or its ".part" exists.
base::Result<std::string> uniquePath(const std::string& folder, const std::string& name);
// An interface of a tunnel, VPN, container or virtual bridge: never a home network.
bool tunnelName(std::string_view name);

// An open file descriptor, closed with its owner.
class openFile {
 public:
  openFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  openFile(const openFile&) = delete;
  openFile& operator=(const openFile&) = delete;
  ~openFile() { Close().IgnoreError(); }
  // Reads at most buf.size() bytes; 0 at the end of the file.
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off);
  base::Result<size_t> WriteAt(std::span<const uint8_t> b, int64_t off);
  base::Status Sync();
  // (size in bytes, modification time in Unix milliseconds) of a regular file.
  base::Result<std::pair<int64_t, int64_t>> Stat();
  base::Status Close();

 private:
  int fd_ = -1;
  std::string path_;
};

// The shared file for reading; anything but a regular file, a link included, is refused, and a
// pipe never blocks the opening.
base::Result<std::unique_ptr<openFile>> openSourceFile(const std::string& path);
// The partial file (parents created 0700, the file 0600); a link planted at the path is refused;
// without `resume` it starts empty.
base::Result<std::unique_ptr<openFile>> openSinkFile(const std::string& path, bool resume);
// Moves the finished partial to `dest`, or beside it under the first free name when something is
// there or appears there meanwhile; the same path for both leaves the file where it is.
base::Result<std::string> finishFile(const std::string& partial, const std::string& dest);
// The bytes this user may still write on the volume of `path`'s folder (created 0700).
base::Result<int64_t> freeSpace(const std::string& path);
// The address prefixes of the interfaces that are up and neither loopback, point-to-point nor a
// tunnel; none when the interfaces cannot be listed.
std::vector<xfer::Prefix> localNets();

}  // namespace velmora::desktop
