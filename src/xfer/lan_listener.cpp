// The short-lived listeners on the home addresses and the dialler of the peer's addresses.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "xfer/lan.h"

namespace velmora::xfer {

// Closes the descriptor held so far before taking over the other one, so an assignment leaks
// nothing. Without the self check, assigning a socket to itself would close its descriptor and
// then keep the dead number.
socketFD& socketFD::operator=(socketFD&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

socketFD::~socketFD() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

sockaddr_in v4Addr(uint32_t a, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(a);
  sa.sin_port = htons(port);
  return sa;
}

}  // namespace

// Opens one listening socket per IPv4 home address. Port 0 lets the kernel pick a free port, which
// getsockname reads back for addrs(). An address that fails at some step is skipped and its socket
// closes with `fd`; nullptr means none was left.
std::unique_ptr<lanListener> lanListener::listen(const std::vector<Prefix>& home, const lanOptions& o) {
  std::unique_ptr<lanListener> l(new lanListener());
  l->opts_ = o;
  for (const auto& h : home) {
    if (h.V6) continue;
    socketFD fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) continue;
    sockaddr_in sa = v4Addr(h.Addr, 0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.get(), 8) != 0) continue;
    socklen_t n = sizeof sa;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &n) != 0) continue;
    l->ls_.push_back(open{std::move(fd), endpoint{h.Addr, ntohs(sa.sin_port)}});
  }
  if (l->ls_.empty()) return nullptr;
  // The threads start only once ls_ is complete, because close() and addrs() walk it without a
  // lock.
  for (auto& x : l->ls_) {
    int fd = x.fd.get();
    l->threads_.emplace_back([p = l.get(), fd] { p->acceptLoop(fd); });
  }
  // Closes the listener after opts_.life unless done_ comes first. The lock is dropped before
  // close(), which takes doneMu_ itself.
  l->threads_.emplace_back([p = l.get()] {
    std::unique_lock lock(p->doneMu_);
    bool closed = p->doneCv_.wait_for(lock, p->opts_.life, [&] { return p->done_; });
    lock.unlock();
    if (!closed) p->close();
  });
  return l;
}

lanListener::~lanListener() {
  // Must come before the joins: the accept threads sit in accept4 and the timer in its wait until
  // close() wakes them.
  close();
  for (auto& t : threads_) t.join();
}

std::vector<std::string> lanListener::addrs() const {
  std::vector<std::string> out;
  for (const auto& x : ls_) out.push_back(endpointText(x.at));
  return out;
}

void lanListener::close() {
  // The timer, the destructor and a caller may all get here. done_ changes under doneMu_ so that
  // the timer cannot miss the notification between its check and its wait.
  std::call_once(once_, [&] {
    {
      std::lock_guard lock(doneMu_);
      done_ = true;
    }
    doneCv_.notify_all();
    // Wakes the accept tasks; the descriptors close with the listener.
    for (auto& x : ls_) ::shutdown(x.fd.get(), SHUT_RDWR);
    conns_.close();
  });
}

void lanListener::acceptLoop(int fd) {
  for (;;) {
    socketFD c(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!c) {
      // These two errors concern one call or one connection. Other errors end the loop, including
      // the one that follows the shutdown in close().
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    {
      std::lock_guard lock(doneMu_);
      if (done_) return;
    }
    std::lock_guard lock(mu_);
    // count_ is shared by the accept loops of all addresses, so maxConns limits them together.
    // With a limit of 4, the fifth connection gets n = 5 wherever it arrives.
    int n = count_.fetch_add(1) + 1;
    if (n <= opts_.maxConns) conns_.tryPush(std::move(c));
    // Otherwise `c` closes here.
  }
}

socketFD lanListener::next(const base::Context& ctx) {
  socketFD c;
  // A finished context and a closed queue look the same to the caller: an empty socket.
  if (conns_.pop(ctx, c) != boundedQueue<socketFD>::popped::value) return socketFD();
  return c;
}

namespace {

// A connection to `to` within `limit`, or nothing.
socketFD dialOne(const base::Context& ctx, endpoint to, std::chrono::milliseconds limit) {
  // Non-blocking, so that connect returns at once and the loop below can watch both the limit and
  // the context.
  socketFD fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return socketFD();
  sockaddr_in sa = v4Addr(to.Addr, to.Port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) return socketFD();
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ctx.Done()) return socketFD();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return socketFD();
    pollfd p{fd.get(), POLLOUT, 0};
    // Waits in slices of at most 50 ms so that a cancelled context is noticed soon. With 120 ms
    // left the waits are about 50, 50 and 20 ms.
    int r = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 50)));
    if (r < 0 && errno != EINTR) return socketFD();
    if (r > 0) break;
  }
  int err = 0;
  socklen_t n = sizeof err;
  // A failed connect also makes the socket writable; SO_ERROR tells the two apart.
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &n) != 0 || err != 0) return socketFD();
  // Back to blocking mode, which lanPipe needs: its reads wait in recv, and readFull takes EAGAIN
  // for a failure.
  int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

lanDials dialLAN(const base::Context& ctx, const std::vector<Prefix>& home, const std::vector<std::string>& peerAddrs,
                 std::shared_ptr<boundedQueue<socketFD>> out, const lanOptions& o) {
  lanDials d;
  for (const auto& to : dialTargets(home, peerAddrs, o)) {
    // One thread per target, so a silent address does not hold up the others. Each holds its own
    // reference to `out`, which keeps the queue alive until the last dial ends.
    d.threads_.emplace_back([ctx, to, out, limit = o.dial] {
      socketFD c = dialOne(ctx, to, limit);
      if (!c || ctx.Done()) return;
      out->tryPush(std::move(c));
    });
  }
  return d;
}

}  // namespace velmora::xfer
