/*
 * Picks names for downloads, opens the files being sent and received, moves a finished partial
 * into place, and reports free disk space and local networks. uniquePath proposes a name,
 * openSinkFile opens the partial for writing, and finishFile gives the result its final name.
 * Between checking a name and using it another program may create it, so the move itself must
 * refuse to replace, and finishFile then looks again. The open functions hand out an openFile,
 * which owns the descriptor. Failures come back as error values, except in localNets, which
 * returns an empty list.
 */
#include "desktop/link_files.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "client/move_exclusive.h"

namespace velmora::desktop {

namespace {

// The default argument is evaluated at each call, so it picks up errno there; finishFile passes
// its own code because moveExclusive returns the error.
base::Error sysErr(const std::string& what, const std::string& path, int e = errno) {
  return base::Error::New(what + " " + path + ": " + std::strerror(e));
}

// Creates the folder and its missing parents with mode 0700.
base::Status makeFolders(const std::string& path) {
  // Starts at 1 so that a leading slash does not yield an empty part. For "a/b" the cuts fall at 1
  // and 3, making "a" and then "a/b".
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return sysErr("mkdir", part);
  }
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return sysErr("mkdir", path);
  // EEXIST is accepted above even when a plain file has the name, so the last part is checked
  // here; a file in the middle already makes the next mkdir fail.
  if (!S_ISDIR(sb.st_mode)) return base::Error::New("mkdir " + path + ": not a folder");
  return base::Status::Ok();
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Something is at the path, a link included; an error other than "not there" counts as taken.
bool present(const std::string& path) {
  struct stat sb {};
  return ::lstat(path.c_str(), &sb) == 0 || errno != ENOENT;
}

// The number goes before the last dot: "a.tar.gz" with 2 gives "a.tar (2).gz". A dot that lies
// before the last slash belongs to a folder, so "x.d/file" becomes "x.d/file (2)".
std::string candidate(const std::string& name, int i) {
  if (i == 1) return name;
  size_t cut = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (cut != std::string::npos && dot < cut)) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(i) + ")" + name.substr(dot);
}

int maskBits(const sockaddr* mask) {
  if (!mask) return 0;
  if (mask->sa_family == AF_INET) {
    return std::popcount(ntohl(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr));
  }
  if (mask->sa_family == AF_INET6) {
    int bits = 0;
    for (uint8_t b : reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr) bits += std::popcount(b);
    return bits;
  }
  return 0;
}

}  // namespace

// The name is checked but not reserved, so it may be taken by the time the caller uses it.
base::Result<std::string> uniquePath(const std::string& folder, const std::string& name) {
  if (folder.empty() || name.empty()) return ErrNoDownloadFolder;
  if (!makeFolders(folder).ok()) return ErrDownloadFolder;
  std::string dir = folder.back() == '/' ? folder : folder + "/";
  for (int i = 1; i <= 999; ++i) {
    std::string path = dir + candidate(name, i);
    if (!present(path) && !present(path + ".part")) return path;
  }
  return ErrTooManySameName;
}

bool tunnelName(std::string_view name) {
  std::string s(name);
  // The cast to unsigned char matters because tolower is undefined for negative values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const char* part : {"vpn", "tailscale", "wireguard"}) {
    if (s.find(part) != std::string::npos) return true;
  }
  // These short marks count only at the start of the name: "br-3f2a" matches, "bridge0" does not.
  for (const char* head : {"tun", "tap", "wg", "utun", "ppp", "ipsec", "zt", "docker", "veth", "br-", "vmnet", "vboxnet"}) {
    if (s.rfind(head, 0) == 0) return true;
  }
  return false;
}

// One successful pread may return less than was asked for, so a caller that needs a full buffer
// has to loop.
base::Result<size_t> openFile::ReadAt(std::span<uint8_t> buf, int64_t off) {
  for (;;) {
    ssize_t n = ::pread(fd_, buf.data(), buf.size(), off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysErr("read", path_);
    return size_t(n);
  }
}

// Repeats after partial writes, so success means that all of b was written; after an error some of
// it may already be in the file.
base::Result<size_t> openFile::WriteAt(std::span<const uint8_t> b, int64_t off) {
  size_t put = 0;
  while (put < b.size()) {
    ssize_t n = ::pwrite(fd_, b.data() + put, b.size() - put, off + int64_t(put));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysErr("write", path_);
    put += size_t(n);
  }
  return put;
}

base::Status openFile::Sync() {
  if (::fsync(fd_) != 0) return sysErr("sync", path_);
  return base::Status::Ok();
}

base::Result<std::pair<int64_t, int64_t>> openFile::Stat() {
  struct stat sb {};
  if (::fstat(fd_, &sb) != 0) return sysErr("stat", path_);
  if (!S_ISREG(sb.st_mode)) return ErrNotRegular;
  int64_t ms = int64_t(sb.st_mtim.tv_sec) * 1000 + sb.st_mtim.tv_nsec / 1'000'000;
  return std::pair<int64_t, int64_t>{int64_t(sb.st_size), ms};
}

base::Status openFile::Close() {
  if (fd_ < 0) return base::Status::Ok();
  // The field is cleared before closing, so a later Close or the destructor cannot close a number
  // the system has since given to another file.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return sysErr("close", path_);
  return base::Status::Ok();
}

base::Result<std::unique_ptr<openFile>> openSourceFile(const std::string& path) {
  // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer forever.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ELOOP ? base::Error(ErrNotRegular) : sysErr("open", path);
  // From here the descriptor has an owner, and each early return below closes it. The type is
  // checked on the open descriptor, so it describes the very file that will be read.
  auto f = std::make_unique<openFile>(fd, path);
  struct stat sb {};
  if (::fstat(fd, &sb) != 0) return sysErr("stat", path);
  if (!S_ISREG(sb.st_mode)) return ErrNotRegular;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return f;
}

base::Result<std::unique_ptr<openFile>> openSinkFile(const std::string& path, bool resume) {
  VELMORA_TRY(makeFolders(parentOf(path)));
  // O_NOFOLLOW: a link planted at the partial's name must not make us write through it.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return errno == ELOOP ? base::Error(ErrNotRegular) : sysErr("open", path);
  auto f = std::make_unique<openFile>(fd, path);
  struct stat sb {};
  if (::fstat(fd, &sb) != 0) return sysErr("stat", path);
  if (!S_ISREG(sb.st_mode)) return ErrNotRegular;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Emptied after the type check rather than with O_TRUNC at opening, so a refused file is not
  // touched.
  if (!resume && ::ftruncate(fd, 0) != 0) return sysErr("truncate", path);
  return f;
}

base::Result<std::string> finishFile(const std::string& partial, const std::string& dest) {
  if (partial == dest) return dest;
  std::string final = dest;
  // The free-name check and the move are apart: a file made between them is never replaced, the
  // next free name is taken instead.
  for (int tries = 0; tries < 1000; ++tries) {
    // uniquePath is asked only once dest is taken: it counts a name as taken while its ".part"
    // exists, and the partial being finished is often just that file.
    if (present(final)) {
      VELMORA_ASSIGN_OR_RETURN(final, uniquePath(parentOf(dest), baseOf(dest)));
    }
    int e = client::moveExclusive(partial, final);
    if (e == 0) return final;
    // EEXIST means that the name was taken after the check, so the loop goes round; other errors
    // end it.
    if (e != EEXIST) return sysErr("rename", partial, e);
  }
  return ErrTooManySameName;
}

base::Result<int64_t> freeSpace(const std::string& path) {
  std::string dir = parentOf(path);
  VELMORA_TRY(makeFolders(dir));
  struct statvfs vs {};
  if (::statvfs(dir.c_str(), &vs) != 0) return sysErr("statvfs", dir);
  // Blocks open to unprivileged users times the fragment size: 1000 blocks of 4096 bytes give
  // 4096000.
  return int64_t(vs.f_bavail) * int64_t(vs.f_frsize);
}

std::vector<xfer::Prefix> localNets() {
  std::vector<xfer::Prefix> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT))) continue;
    if (!i->ifa_name || tunnelName(i->ifa_name)) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
      out.push_back({.Addr = a, .Bits = maskBits(i->ifa_netmask)});
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
      int bits = maskBits(i->ifa_netmask);
      if (IN6_IS_ADDR_V4MAPPED(&a6)) {
        uint32_t a;
        std::memcpy(&a, a6.s6_addr + 12, 4);
        // A mapped address keeps its IPv4 part in the last 4 of 16 bytes, so 96 bits come off the
        // mask: 120 becomes 24, and shorter masks stop at 0.
        out.push_back({.Addr = ntohl(a), .Bits = std::max(0, bits - 96)});
      } else {
        out.push_back({.Bits = bits, .V6 = true});
      }
    }
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace velmora::desktop
