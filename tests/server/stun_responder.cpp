/*
 * Answers STUN Binding requests on a loopback UDP socket from one background thread. Start sets
 * the mode, the delay, the socket and an eventfd before it launches loop, so the thread reads them
 * without a lock; the request counter, which other threads may read meanwhile, is atomic. The
 * destructor signals the eventfd, joins the thread and then closes both descriptors.
 */
#include "server/stun_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace velmora::testserver {
namespace {

constexpr uint8_t kCookie[4] = {0x21, 0x12, 0xA4, 0x42};

base::Error sysError(const char* what) { return base::Error::New(std::string("stun responder: ") + what + ": " + std::strerror(errno)); }

}  // namespace

base::Result<std::unique_ptr<StunResponder>> StunResponder::Start(StunMode mode, std::chrono::milliseconds delay) {
  std::unique_ptr<StunResponder> r(new StunResponder());
  r->mode_ = mode;
  r->delay_ = delay;
  r->fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (r->fd_ < 0) return sysError("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 here, so the kernel picks a free port, which getsockname reads back below.
  if (::bind(r->fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return sysError("bind");
  socklen_t len = sizeof a;
  if (::getsockname(r->fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return sysError("getsockname");
  r->port_ = ntohs(a.sin_port);
  r->wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (r->wake_ < 0) return sysError("eventfd");
  r->thread_ = std::thread([p = r.get()] { p->loop(); });
  return r;
}

StunResponder::~StunResponder() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    // loop polls both descriptors until it returns, so the join must come before the closes.
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

std::string StunResponder::Address() const { return "127.0.0.1:" + std::to_string(port_); }

void StunResponder::loop() {
  uint8_t buf[1500];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    // A STUN header takes 20 bytes, with the type in bytes 0-1 and the cookie in bytes 4-7;
    // anything but type 0x0001 is dropped uncounted.
    if (n < 20 || buf[0] != 0x00 || buf[1] != 0x01 || std::memcmp(buf + 4, kCookie, 4) != 0) continue;
    ++requests_;
    if (mode_ == StunMode::kSilent) continue;
    if (delay_.count() > 0) {
      // The wake descriptor also ends a delayed answer.
      pollfd w{wake_, POLLIN, 0};
      if (::poll(&w, 1, static_cast<int>(delay_.count())) > 0) return;
    }
    uint8_t out[20];
    std::memcpy(out, buf, 20);
    out[0] = 0x01;
    out[1] = mode_ == StunMode::kErrorType ? 0x11 : 0x01;
    out[2] = out[3] = 0;
    // Byte 8 starts the transaction id; flipping its bits always changes it, 0x12 to 0xED for
    // example.
    if (mode_ == StunMode::kWrongID) out[8] ^= 0xFF;
    ::sendto(fd_, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&from), flen);
  }
}

}  // namespace velmora::testserver
