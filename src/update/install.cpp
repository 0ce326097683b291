/*
 * Swaps a new executable or application bundle into place with two renames, and undoes the first
 * when the second fails. The public entry points forward to variants that take a fileOps table, so
 * the swap logic runs the same with real or substituted renames. A bundle is unpacked in a
 * temporary folder beside its target before anything moves, and its ".old" folder is removed at
 * the end. For an executable the ".old" file stays until CleanupOld is called or the next
 * replacement deletes it.
 */
#include "update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/format.h"
#include "base/random.h"
#include "update/os_error.h"

namespace velmora::update {
namespace {

// Owns one descriptor; -1 means there is nothing to close, which covers a failed open and a
// descriptor that was given up.
struct fdCloser {
  int fd = -1;
  ~fdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

std::string parentOf(const std::string& path) {
  // Trailing slashes go first, or the result would be the path itself: "/opt/V.app/" gives "/opt",
  // "/V.app" gives "/" and "V.app" gives ".".
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

base::Status renamePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return linkError("rename", from, to, errno);
  return {};
}

base::Result<std::string> makeTempDir(const std::string& dir) {
  // mkdir fails on an existing name, so the folder returned is newly made by this call. Only a
  // name clash is worth another random name; other errors return at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = dir + "/.velmora-update-" + base::Hex(base::RandomBytes(8));
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return osError("mkdir", path, errno);
  }
  return osError("mkdir", dir + "/.velmora-update-*", EEXIST);
}

}  // namespace

base::Result<std::string> Executable() {
  char buf[PATH_MAX];
  // readlink does not terminate its result, so one byte is held back for the zero written below.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n < 0) return osError("readlink", "/proc/self/exe", errno);
  buf[n] = 0;
  char resolved[PATH_MAX];
  if (!::realpath(buf, resolved)) return osError("lstat", buf, errno);
  return std::string(resolved);
}

base::Status copyFile(const std::string& src, const std::string& dst) {
  fdCloser in{::open(src.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return osError("open", src, errno);
  struct stat st;
  if (::fstat(in.fd, &st) != 0) return osError("stat", src, errno);
  fdCloser out{::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777)};
  if (out.fd < 0) return osError("open", dst, errno);
  std::vector<char> buf(64 * 1024);
  while (true) {
    ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", src, errno);
    }
    if (n == 0) break;
    // write may take fewer bytes than asked: with n = 65536 and w = 40000, the next round writes
    // 25536 bytes from offset 40000.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out.fd, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return osError("write", dst, errno);
      }
      off += w;
    }
  }
  // Closed by hand because a write error may only show up at close. The guard gives up the
  // descriptor first, so it is not closed twice.
  int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return osError("close", dst, errno);
  return {};
}

const fileOps& realFileOps() {
  static const fileOps ops{renamePath, removeAll};
  return ops;
}

base::Status ReplaceExecutable(const std::string& exe, const std::string& newFile,
                               const std::string& backup) {
  return replaceExecutable(realFileOps(), exe, newFile, backup);
}

base::Result<Installed> InstallAppBundle(const std::string& app, const std::string& tgz) {
  return installAppBundle(realFileOps(), app, tgz);
}

base::Status replaceExecutable(const fileOps& ops, const std::string& exe,
                               const std::string& newFile, const std::string& backup) {
  if (!backup.empty()) {
    ::unlink(backup.c_str());
    // A link shares the file's content, and the later renames move only the name, so the backup
    // keeps the old program. link refuses an existing name, hence the unlink before it.
    if (::link(exe.c_str(), backup.c_str()) != 0) {
      if (base::Status st = copyFile(exe, backup); !st.ok()) {
        return base::Errorf("update: backup: %w", st.error());
      }
    }
  }
  const std::string old = exe + ".old";
  ::unlink(old.c_str());
  VELMORA_TRY(ops.rename(exe, old));
  // Nothing is at exe after the first rename, so a failure here has to move the old program back.
  if (base::Status st = ops.rename(newFile, exe); !st.ok()) {
    if (base::Status back = ops.rename(old, exe); !back.ok()) {
      // Both failures matter: the caller must not report "nothing changed" when the program is
      // no longer at its path.
      return base::Error::Wrap(ErrRollbackFailed.Text() + ": " + back.Text() +
                                   " (after: " + st.Text() + ")",
                               {ErrRollbackFailed, back.error(), st.error()});
    }
    return st;
  }
  return {};
}

base::Result<Installed> installAppBundle(const fileOps& ops, const std::string& app,
                                         const std::string& tgz) {
  // With a trailing slash kept, target + ".old" would name something inside the bundle instead of
  // beside it.
  std::string target = app;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  // A rename cannot cross file systems, so the temporary folder is made in the target's own
  // parent.
  VELMORA_ASSIGN_OR_RETURN(std::string tmp, makeTempDir(parentOf(target)));
  // Runs on every return below, errors included; after a successful swap the bundle has already
  // been moved out of the folder.
  struct cleanup {
    std::string dir;
    ~cleanup() { removeAll(dir).IgnoreError(); }
  } removeTmp{tmp};

  VELMORA_ASSIGN_OR_RETURN(std::string bundle, untarBundle(tgz, tmp));
  const std::string old = target + ".old";
  // A folder cannot be renamed onto one that has content, so an earlier leftover must go first. If
  // it stays, the next rename reports it.
  ops.removeAll(old).IgnoreError();
  if (base::Status st = ops.rename(target, old); !st.ok() && !st.Is(ErrNotExist)) return st.error();
  if (base::Status st = ops.rename(tmp + "/" + bundle, target); !st.ok()) {
    // On a first installation there was nothing to move aside, so a missing ".old" is not a failed
    // rollback.
    if (base::Status back = ops.rename(old, target); !back.ok() && !back.Is(ErrNotExist)) {
      return base::Error::Wrap(ErrRollbackFailed.Text() + ": " + back.Text() +
                                   " (after: " + st.Text() + ")",
                               {ErrRollbackFailed, back.error(), st.error()});
    }
    return st.error();
  }
  // The new bundle is in place: a failure from here on is a leftover, not a failed update.
  Installed done;
  if (base::Status st = ops.removeAll(old); !st.ok()) done.Warning = st.error();
  return done;
}

void CleanupOld(const std::string& exe) { ::unlink((exe + ".old").c_str()); }

bool hasDotDot(std::string_view p) {
  size_t start = 0;
  while (true) {
    // Whole parts are compared, so "a/../b" matches and "a..b/c" does not.
    size_t slash = p.find('/', start);
    std::string_view part =
        p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

base::Status removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return osError("unlinkat", path, ec.value());
  }
  return {};
}

}  // namespace velmora::update
