// The session's TLS: the settings built from an account's server, pin and insecure flag, and one
// OpenSSL client connection used as a byte stream. One lock guards every call into the SSL
// object; nobody waits on the socket while holding it, so a blocked reader never stalls a writer.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/stream.h"
#include "base/tls_settings.h"

typedef struct ssl_st SSL;

namespace velmora::client {

inline const base::Error errSelfSignedNeedsPin = base::Error::New("client: a self-signed server needs a pin");
inline const base::Error errBadPin = base::Error::New("client: bad pin");
inline const base::Error errConnClosed = base::Error::New("client: use of closed connection");

// What a failed dial was, whatever words the system chose: the server refused the connection, its
// name does not resolve, or it did not answer in time. A dial's error wraps one of these when it
// is one; its text keeps the address and the system's own words.
inline const base::Error ErrConnRefused = base::Error::New("client: connection refused");
inline const base::Error ErrUnknownHost = base::Error::New("client: no such host");
inline const base::Error ErrDialTimedOut = base::Error::New("client: i/o timeout");

// The application protocol of the link.
inline constexpr std::string_view kALPN = "velmora/1";

// Splits "host:port" (or "[v6]:port") the way Go's net.SplitHostPort does.
base::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view addr);

// TLS settings for `server` ("host:port"): TLS 1.3 at least, ALPN "velmora/1", the host as server
// name. With a pin, the leaf's SPKI SHA-256 must equal it; `insecure` (which needs a pin) leaves
// the pin as the only check.
base::Result<base::TLSSettings> TLSConfig(std::string_view server, std::string_view pin, bool insecure);

// The pin check of a finished handshake: ErrNoServerCertificate without a peer certificate,
// ErrPinMismatch when the SPKI digest differs from `pin` or `pin` is not 32 bytes.
base::Status checkPin(SSL* ssl, base::BytesView pin);

// A byte stream to the server whose Close ends a blocked Read or Write at once.
class netConn : public base::Reader, public base::Writer {
 public:
  virtual void Close() = 0;
};

class tlsConn final : public netConn {
 public:
  // Dials `addr` over TCP (30 s keep-alive) and completes the handshake with `tls`, all within
  // `limit`.
  static base::Result<std::unique_ptr<tlsConn>> Dial(const std::string& addr, const base::TLSSettings& tls,
                                                     std::chrono::milliseconds limit);
  ~tlsConn() override;
  tlsConn(const tlsConn&) = delete;
  tlsConn& operator=(const tlsConn&) = delete;

  base::Result<size_t> Read(std::span<uint8_t> buf) override;
  base::Status Write(base::BytesView b) override;
  // Shuts the socket down, which ends a blocked Read or Write at once. The descriptor and the SSL
  // object live until destruction, so no other thread ever touches a reused descriptor.
  void Close() override;

  // The negotiated application protocol ("" when none).
  std::string ALPN() const;

 private:
  tlsConn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // Waits until the socket is ready for `events` (POLLIN/POLLOUT), at most `ms` (-1: no limit).
  bool waitReady(short events, int ms) const;

  const int fd_;
  SSL* const ssl_;
  mutable std::mutex sslMu_;
  std::atomic<bool> closed_{false};
};

}  // namespace velmora::client
