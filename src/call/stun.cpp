// Round trips to a STUN server over a connected UDP socket (RFC 5389 Binding, no attributes).
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/random.h"
#include "call/ice.h"

namespace velmora::call {
namespace {

constexpr uint8_t kCookie[4] = {0x21, 0x12, 0xA4, 0x42};

// Takes the error number as an argument because errno may be overwritten by calls made before the
// message is built.
base::Error sysError(const std::string& what, int err) { return base::Error::New("call: " + what + ": " + std::strerror(err)); }

struct fdCloser {
  int fd = -1;
  ~fdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Accepts a Binding success response whose 12-byte transaction ID, at offset 8, repeats the
// request's. Anything after the 20-byte header is ignored.
bool isAnswer(const uint8_t* b, size_t n, const base::Bytes& req) {
  return n >= 20 && b[0] == 0x01 && b[1] == 0x01 && std::memcmp(b + 4, kCookie, 4) == 0 &&
         std::memcmp(b + 8, req.data() + 8, 12) == 0;
}

}  // namespace

base::Result<base::Bytes> stunRequest() {
  // The zero fill already supplies the message length, 0, as no attributes follow the header.
  base::Bytes b(20, 0);
  b[1] = 0x01;
  std::memcpy(b.data() + 4, kCookie, 4);
  base::RandomBytes(std::span<uint8_t>(b.data() + 8, 12));
  return b;
}

base::Result<std::chrono::nanoseconds> stunRTT(const std::string& addr, StunTimings t) {
  using clock = std::chrono::steady_clock;
  // Taken before the name lookup, so a slow lookup uses up part of Total.
  auto start = clock::now();
  // The last colon splits off the port, so "[::1]:3478" gives "[::1]" and "3478"; the brackets are
  // then stripped for getaddrinfo.
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return base::Error::New("call: bad STUN address " + addr);
  std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    return base::Error::New(std::string("call: ") + ::gai_strerror(rc));
  }
  fdCloser sock;
  sock.fd = ::socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Saved at once, since freeaddrinfo may change errno before it is reported.
  int err = errno;
  if (sock.fd < 0) {
    ::freeaddrinfo(res);
    return sysError("socket", err);
  }
  // Connecting sends nothing, but fixes the destination for send and limits recv to datagrams from
  // that address.
  int rc = ::connect(sock.fd, res->ai_addr, res->ai_addrlen);
  err = errno;
  ::freeaddrinfo(res);
  if (rc != 0) return sysError("connect", err);

  VELMORA_ASSIGN_OR_RETURN(base::Bytes req, stunRequest());
  auto end = start + t.Total;
  uint8_t buf[1500];
  while (clock::now() < end) {
    if (::send(sock.fd, req.data(), req.size(), 0) < 0) return sysError("send", errno);
    auto sent = clock::now();
    // With Resend 200 ms and Total 500 ms, and a lookup taking no time, the waits end at about
    // 200, 400 and 500 ms.
    auto deadline = std::min(sent + t.Resend, end);
    for (;;) {
      // Worked out anew on each pass, so interruptions and stray datagrams do not lengthen the
      // wait. A remainder under 1 ms rounds to 0 and ends it; a negative timeout would make poll
      // block indefinitely.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) break;
      pollfd p{sock.fd, POLLIN, 0};
      int n = ::poll(&p, 1, int(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      ssize_t got = ::recv(sock.fd, buf, sizeof buf, 0);
      // A refused port (ICMP) or a stray datagram is no answer; the wait goes on.
      if (got > 0 && isAnswer(buf, size_t(got), req)) return clock::now() - sent;
    }
  }
  return ErrNoSTUNAnswer;
}

}  // namespace velmora::call
