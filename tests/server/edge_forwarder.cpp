/*
 * Relays loopback TCP connections to a fixed target and answers the edge list and probe requests.
 * Start opens the listener and one accept thread, which gives each accepted connection a thread of
 * its own that either relays or just holds it. These threads all wait on the same stop eventfd
 * beside their sockets. Stop signals it, joins the threads and only then closes the shared
 * descriptors.
 */
#include "server/edge_forwarder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "proto/edge.h"
#include "server/model.h"
#include "server/server.h"

namespace velmora::testserver {
namespace {

bool parseLoopback(const std::string& addr, sockaddr_in& out) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  out = {};
  out.sin_family = AF_INET;
  uint16_t port = 0;
  const char* first = addr.data() + colon + 1;
  const char* last = addr.data() + addr.size();
  auto [end, ec] = std::from_chars(first, last, port);
  if (ec != std::errc() || end != last || first == last) return false;
  out.sin_port = htons(port);
  return ::inet_pton(AF_INET, addr.substr(0, colon).c_str(), &out.sin_addr) == 1;
}

// Writes all of `b` to `fd`, giving up when the stop signal comes or the peer is gone.
bool writeAll(int fd, const char* b, size_t n, int stopFd) {
  while (n > 0) {
    // The upstream socket is a blocking one, so MSG_DONTWAIT keeps a full buffer from hiding the
    // stop signal; the wait happens in poll instead. MSG_NOSIGNAL turns a vanished peer into an
    // error return rather than a SIGPIPE that would end the process.
    ssize_t w = ::send(fd, b, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      b += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    ::poll(p, 2, -1);
    if (p[1].revents & POLLIN) return false;
  }
  return true;
}

}  // namespace

base::Result<std::unique_ptr<EdgeForwarder>> EdgeForwarder::Start(std::string target) {
  // Owned from the first line, so an early error return runs the destructor, and Stop closes
  // whichever descriptors were already opened.
  std::unique_ptr<EdgeForwarder> f(new EdgeForwarder(std::move(target)));
  sockaddr_in probe{};
  if (!parseLoopback(f->target_, probe)) return base::Error::New("edge forwarder: bad target address");
  f->stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  f->listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (f->listenFd_ < 0 || f->stopFd_ < 0) return base::Error::New("edge forwarder: socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(f->listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(f->listenFd_, 16) != 0) {
    return base::Error::New("edge forwarder: cannot listen");
  }
  // The bind used port 0, so the port the system picked has to be read back.
  socklen_t len = sizeof(a);
  ::getsockname(f->listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  f->port_ = ntohs(a.sin_port);
  // The raw pointer stays valid because the destructor joins this thread, and moving the
  // unique_ptr does not move the object.
  f->acceptor_ = std::thread([p = f.get()] { p->acceptLoop(); });
  return f;
}

EdgeForwarder::~EdgeForwarder() { Stop(); }

std::string EdgeForwarder::Address() const { return "127.0.0.1:" + std::to_string(port_); }

void EdgeForwarder::Stop() {
  // Only the first call does the work, so the destructor after an explicit Stop does not close the
  // descriptors twice.
  if (stopping_.exchange(true)) return;
  if (stopFd_ >= 0) {
    uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof(one));
  }
  // The acceptor goes first: once it has ended, nothing can add to threads_ after the swap below.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> ts;
  {
    std::lock_guard lock(mu_);
    ts.swap(threads_);
  }
  for (auto& t : ts) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

void EdgeForwarder::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    ::poll(p, 2, -1);
    // The flag is set before the eventfd is written, so a wake-up caused by Stop finds it true.
    if (stopping_.load()) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    accepted_.fetch_add(1);
    // Read once for each connection; a later SetStalled does not change connections already taken.
    bool stall = stalled_.load();
    std::lock_guard lock(mu_);
    threads_.emplace_back([this, fd, stall] { stall ? hold(fd) : relay(fd); });
  }
}

// Reads nothing from the client and does not watch it, so the socket stays open until Stop even if
// the peer leaves earlier.
void EdgeForwarder::hold(int client) {
  pollfd p{stopFd_, POLLIN, 0};
  ::poll(&p, 1, -1);
  ::close(client);
}

void EdgeForwarder::relay(int client) {
  sockaddr_in to{};
  // The result can be ignored because Start has already parsed this same constant string.
  parseLoopback(target_, to);
  int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    if (up >= 0) ::close(up);
    ::close(client);
    return;
  }
  char buf[16384];
  // Each direction ends on its own: an end of stream is passed on as a half close.
  bool open[2] = {true, true};  // client→up, up→client
  const int from[2] = {client, up}, dest[2] = {up, client};
  while (open[0] || open[1]) {
    // A finished direction leaves the poll set, or its hang-up would wake the loop for ever.
    pollfd p[3] = {{open[0] ? client : -1, POLLIN, 0}, {open[1] ? up : -1, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    // After EINTR the revents are still zero, so the pass below does nothing and the loop polls
    // again.
    if (::poll(p, 3, -1) < 0 && errno != EINTR) break;
    if (p[2].revents & POLLIN) break;
    bool broken = false;
    for (int k = 0; k < 2 && !broken; ++k) {
      // Hang-ups and errors also lead to recv, which first drains the bytes still waiting and then
      // reports the end as zero or an error.
      if (!open[k] || !(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(from[k], buf, sizeof(buf), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        open[k] = false;
        ::shutdown(dest[k], SHUT_WR);
        continue;
      }
      // A failed write or a stop during it ends both directions, unlike an end of stream.
      broken = !writeAll(dest[k], buf, static_cast<size_t>(n), stopFd_);
    }
    if (broken) break;
  }
  ::close(up);
  ::close(client);
}

void InstallEdgeHandlers(Server& s) {
  s.Handle(proto::TypeListEdges, [](Session& ss, const proto::Frame& f) -> std::optional<Reply> {
    if (!ss.Authed()) return Reply::Fail(proto::CodeAuth, "not logged in");
    proto::EdgeList out;
    ss.server().model().Locked([&](World& w) { out.Edges = w.edges; });
    return Reply::Of(f.Type, out);
  });
  s.Handle(proto::TypeProbe, [](Session& ss, const proto::Frame& f) -> std::optional<Reply> {
    proto::Probe p;
    if (!p.Unmarshal(f.Payload).ok()) return Reply::Fail(proto::CodeBadRequest, "malformed request");
    uint8_t t = ss.server().Current().ProbeReply;
    if (t == 0) return std::nullopt;
    return Reply{static_cast<proto::Type>(t), {}};
  });
}

}  // namespace velmora::testserver
