/*
 * Does the disk work under an opened account: derives sibling file names from the state path,
 * reads, replaces, zeroes and deletes files, and keeps a second holder out with a lock. An open
 * takes the lock first, which also makes the folder the other files live in. The locked descriptor
 * then belongs to a LockFile, and the lock lasts until that object closes it. Errors are built
 * from errno, so it is read or saved before a cleanup call can change it.
 */
#include "store/account_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/format.h"
#include "base/fs_errors.h"

namespace velmora::store {
namespace {

base::Error sysError(const std::string& op, const std::string& path, int err) {
  std::string text = base::Sprintf("%s %s: %s", op, path, std::string(std::strerror(err)));
  // Wrapping ErrNotExist lets a caller tell a missing file from other failures without parsing the
  // text.
  if (err == ENOENT) return base::Error::Wrap(std::move(text), {base::ErrNotExist});
  return base::Error::New(std::move(text));
}

std::string programName() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string first;
  std::getline(in, first, '\0');
  size_t slash = first.find_last_of("/\\");
  return slash == std::string::npos ? first : first.substr(slash + 1);
}

std::string dirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/state" gives "/", since cutting at slash 0 would leave an empty path; "state" gives "." and
  // "/a/state" gives "/a".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

base::Error LockedError::ToError() const {
  std::string text = ErrAccountLocked.Text();
  if (!Holder.empty()) text += " (" + Holder + ")";
  return base::Error::WithDetail(text, *this, {ErrAccountLocked});
}

std::string base(std::string_view path) {
  size_t elem = path.find_last_of("/\\");
  size_t start = elem == std::string_view::npos ? 0 : elem + 1;
  size_t dot = path.rfind('.');
  // A dot before the last element belongs to a folder: "/a.b/state" stays whole, while
  // "/a.b/state.x" becomes "/a.b/state".
  if (dot == std::string_view::npos || dot < start) return std::string(path);
  return std::string(path.substr(0, dot));
}

base::Status removeDB(const std::string& dbPath) {
  base::Status first;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string p = dbPath + suffix;
    // A failure doesn't stop the loop: the remaining siblings are still removed, and the first
    // error is the one returned.
    if (::unlink(p.c_str()) != 0 && errno != ENOENT && first.ok()) first = sysError("remove", p, errno);
  }
  return first;
}

base::Status makeParentDirs(const std::string& path) {
  std::error_code ec;
  std::string dir = dirOf(path);
  std::filesystem::path p(dir);
  if (std::filesystem::is_directory(p, ec)) return base::Status::Ok();
  // Create each missing level with 0700: the account's folder holds nothing others may read.
  std::filesystem::path built;
  for (const auto& part : p) {
    built /= part;
    if (std::filesystem::is_directory(built, ec)) continue;
    // EEXIST is accepted because another process may make the same folder between the check and
    // this call.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return sysError("mkdir", built.string(), errno);
  }
  return base::Status::Ok();
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

base::Result<base::Bytes> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open", path, errno);
  base::Bytes out;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return sysError("read", path, e);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

void zeroFile(const std::string& path, uint64_t cap) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  uint64_t size = uint64_t(st.st_size);
  if (cap > 0 && size > cap) size = cap;
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  static const uint8_t zeros[65536] = {};
  while (size > 0) {
    // Writes at most 64 KiB a turn: 100000 bytes take 65536, then 34464. A short write just leaves
    // more for the next turn.
    size_t n = size > sizeof zeros ? sizeof zeros : size_t(size);
    ssize_t w = ::write(fd, zeros, n);
    if (w <= 0) break;
    size -= uint64_t(w);
  }
  ::fsync(fd);
  ::close(fd);
}

base::Status writeFileAtomicDefault(const std::string& path, base::BytesView bytes) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("open", tmp, errno);
  base::Status failed;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = sysError("write", tmp, errno);
      break;
    }
    done += size_t(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (failed.ok() && ::fsync(fd) != 0) failed = sysError("sync", tmp, errno);
  // Close can report a late write error, so it too must succeed before the old file is replaced.
  if (::close(fd) != 0 && failed.ok()) failed = sysError("close", tmp, errno);
  if (!failed.ok()) {
    ::unlink(tmp.c_str());
    return failed;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return sysError("rename", path, e);
  }
  // The rename itself is durable only once the folder is flushed.
  int dfd = ::open(dirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return base::Status::Ok();
}

LockFile& LockFile::operator=(LockFile&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    // The source gives up the descriptor, otherwise its destructor would release the lock just
    // moved here.
    o.fd_ = -1;
  }
  return *this;
}

void LockFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second Close harmless; the number may by then belong to another open file.
    fd_ = -1;
  }
}

base::Status tryLock(int fd) {
  // An open-file-description lock belongs to this open file, not to the process, so a second
  // open in the same program is refused as well, and closing the file releases it.
  struct flock fl {};
  // The initializer's zeros matter: F_OFD_SETLK requires l_pid to be 0.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(1) << 32;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return base::Status::Ok();
  if (errno == EAGAIN || errno == EACCES) return errLockHeld;
  return base::Errorf("lock: %s", std::string(std::strerror(errno)));
}

base::Result<LockFile> acquire(const std::string& statePath) {
  VELMORA_TRY(makeParentDirs(statePath));
  std::string lockPath = base(statePath) + ".lock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("open", lockPath, errno);
  base::Status st = tryLock(fd);
  if (!st.ok()) {
    if (!st.Is(errLockHeld)) {
      ::close(fd);
      return st.error();
    }
    LockedError locked;
    std::string text;
    char buf[512];
    ssize_t n;
    off_t off = 0;
    // The holder may have emptied the file and not yet written its line; Holder then stays empty
    // and the error omits the brackets.
    while ((n = ::pread(fd, buf, sizeof buf, off)) > 0) {
      text.append(buf, size_t(n));
      off += n;
    }
    ::close(fd);
    size_t b = text.find_first_not_of(" \t\r\n\v\f");
    size_t e = text.find_last_not_of(" \t\r\n\v\f");
    if (b != std::string::npos) locked.Holder = text.substr(b, e - b + 1);
    return locked.ToError();
  }
  std::string holder = base::Sprintf("%s, pid %d\n", programName(), int64_t(::getpid()));
  // Only the lock's owner gets here, so a refused program never wipes the holder's line. The text
  // is informational, and failing to write it doesn't fail the lock.
  if (::ftruncate(fd, 0) == 0) {
    ssize_t w = ::pwrite(fd, holder.data(), holder.size(), 0);
    (void)w;
  }
  return LockFile(fd);
}

}  // namespace velmora::store
