/*
 * Keeps a single process per folder and id, and passes a later launch's arguments to it. Acquire
 * tries an exclusive file lock: the winner prepares a listening Unix socket, the loser turns
 * client and sends its arguments through handOver. Serve starts a thread that takes one connection
 * at a time and answers one JSON line with "ok" or "refused". The pipe in wakeFd_ lets the
 * destructor end that thread's unlimited poll. The lock alone decides who runs; an instance
 * without a socket still works but cannot be reached.
 */
#include "shell/instance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "base/format.h"
#include "base/json.h"

namespace velmora::shell {

namespace {

bool fillAddr(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path must leave room for the zero byte the memset put behind it: with Linux's 108-byte
  // sun_path, 107 characters fit and 108 do not.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

bool writeAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; the default SIGPIPE would
    // end the process.
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

// Reads until a newline or the end, at most 1 MiB, waiting up to `ms` between chunks.
std::string readLine(int fd, int ms) {
  std::string out;
  char buf[4096];
  while (out.size() < (1 << 20)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
    if (out.find('\n') != std::string::npos) break;
  }
  if (size_t nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
  return out;
}

base::Status handOver(const std::string& sock, const std::vector<std::string>& args, const std::string& cwd) {
  sockaddr_un addr;
  if (!fillAddr(sock, addr)) return base::Error::New("shell: socket path too long");
  // The running instance may still be starting: try for a while.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return base::Errorf("shell: socket: %s", std::strerror(errno));
    // Only connecting is retried, 100 times 100 ms apart, so for about 10 seconds; once connected,
    // a missing or different answer is final.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      base::Json msg = {{"args", args}, {"cwd", cwd}};
      bool ok = writeAll(fd, base::DumpJson(msg) + "\n") && readLine(fd, 10000) == "ok";
      ::close(fd);
      if (ok) return base::Status::Ok();
      return base::Error::New("shell: the running instance did not answer");
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return base::Error::New("shell: the running instance does not listen");
}

struct handOverMsg {
  std::vector<std::string> args;
  std::string cwd;
};

// A second launch's line: an object with "args", a list of texts, and "cwd", a text. Anything else
// is none; nothing here throws, as it runs on the instance's own thread.
std::optional<handOverMsg> parseHandOver(const std::string& line) {
  auto msg = base::ParseJson(line);
  if (!msg.ok() || !msg->is_object()) return std::nullopt;
  auto a = msg->find("args");
  auto d = msg->find("cwd");
  if (a == msg->end() || !a->is_array() || d == msg->end() || !d->is_string()) return std::nullopt;
  handOverMsg out;
  for (const auto& v : *a) {
    // One bad element rejects the whole message, so the handler never gets a partial argument
    // list.
    if (!v.is_string()) return std::nullopt;
    out.args.push_back(v.get<std::string>());
  }
  out.cwd = d->get<std::string>();
  return out;
}

}  // namespace

base::Result<std::unique_ptr<SingleInstance>> SingleInstance::Acquire(const std::string& dir, const std::string& id,
                                                                      const std::vector<std::string>& args,
                                                                      const std::string& cwd, bool& handedOver) {
  handedOver = false;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string lockPath = (std::filesystem::path(dir) / (id + ".lock")).string();
  std::string sockPath = (std::filesystem::path(dir) / (id + ".sock")).string();
  // O_CLOEXEC matters: a program started from here that inherited the descriptor would keep the
  // lock held after this process ends.
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Errorf("shell: open %s: %s", lockPath, std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    VELMORA_TRY(handOver(sockPath, args, cwd));
    handedOver = true;
    // A completed hand-over is an error too, since there is no instance to return; handedOver is
    // what tells it from a real failure.
    return base::Error::New("shell: handed over to the running instance");
  }
  std::unique_ptr<SingleInstance> s(new SingleInstance());
  s->lockFd_ = fd;
  s->sockPath_ = sockPath;
  sockaddr_un addr;
  if (!fillAddr(sockPath, addr)) return s;  // too long a path: no hand-over, still one instance
  ::unlink(sockPath.c_str());
  // The old name had to go first, because bind fails on an existing path and a process that died
  // leaves its socket file behind. Holding the lock means no other instance is using it.
  int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lfd < 0) return s;
  // The mask makes bind create the socket as 0600 from the start (0777 without 0177). It applies
  // to the whole process, so it is put back at once.
  mode_t old = ::umask(0177);
  int rc = ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::chmod(sockPath.c_str(), 0600) != 0 || ::listen(lfd, 8) != 0) {
    ::close(lfd);
    return s;
  }
  s->listenFd_ = lfd;
  return s;
}

void SingleInstance::Serve(Handler h, Warn warn) {
  if (listenFd_ < 0 || thread_.joinable()) return;
  if (::pipe2(wakeFd_, O_CLOEXEC) != 0) return;
  if (!warn) warn = [](const std::string& text) { std::fprintf(stderr, "velmora: %s\n", text.c_str()); };
  thread_ = std::thread([this, h, warn] {
    while (true) {
      pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before accepting, so shutdown wins over a waiting connection.
      if (p[1].revents) return;
      int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ucred cred{};
      socklen_t len = sizeof cred;
      // The kernel reports the peer's user id; another user's connection is closed without an
      // answer.
      if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(c);
        continue;
      }
      std::optional<handOverMsg> msg = parseHandOver(readLine(c, 5000));
      if (!msg) {
        warn("shell: refused a malformed hand-over from a second launch");
        writeAll(c, "refused\n");
        ::close(c);
        continue;
      }
      // Answered before the handler runs, so "ok" means accepted, not done, and a slow handler
      // does not hold up the launcher. It does delay the next connection and the destructor's
      // join.
      writeAll(c, "ok\n");
      ::close(c);
      h(msg->args, msg->cwd);
    }
  });
}

SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    char b = 1;
    (void)!::write(wakeFd_[1], &b, 1);
    thread_.join();
  }
  for (int fd : wakeFd_) {
    if (fd >= 0) ::close(fd);
  }
  // The descriptors are closed only after the join, as the thread polls them. The socket file goes
  // before the lock is released; otherwise a successor could take the lock and have its new socket
  // deleted.
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(sockPath_.c_str());
  }
  if (lockFd_ >= 0) ::close(lockFd_);
}

}  // namespace velmora::shell
