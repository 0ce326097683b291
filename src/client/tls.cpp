/*
 * Builds the TLS settings for an account's server and turns them into a connected, checked byte
 * stream. A dial splits the address, prepares an SSL context, connects a non-blocking socket and
 * drives the handshake against a deadline; if the settings carry a pin, the server's key is
 * compared with it before the connection is handed out. Later reads and writes retry whenever
 * OpenSSL asks for socket readiness. Closing only marks the connection and shuts the socket down,
 * while the destructor frees the resources.
 */
#include "client/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/bytes.h"
#include "base/format.h"

namespace velmora::client {
namespace {

using Clock = std::chrono::steady_clock;

struct ctxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct sslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct addrFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
struct x509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using ctxPtr = std::unique_ptr<SSL_CTX, ctxFree>;
using sslPtr = std::unique_ptr<SSL, sslFree>;

// A socket descriptor that closes itself unless released.
class fdGuard {
 public:
  explicit fdGuard(int fd) : fd_(fd) {}
  ~fdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  fdGuard(const fdGuard&) = delete;
  fdGuard& operator=(const fdGuard&) = delete;
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor no longer closes a descriptor that now belongs to the
  // caller.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Takes the oldest queued OpenSSL error and drops the rest, so that leftovers do not colour a
// later SSL_get_error on this thread. An empty queue gives a generic text.
std::string sslErrorText() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "handshake failed";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof(buf));
  ERR_clear_error();
  return buf;
}

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A passed deadline must become 0: poll takes a negative time-out as "wait forever".
  return left < 0 ? 0 : static_cast<int>(left);
}

// True when poll reports anything on the descriptor, including an error or hang-up that was not
// asked for; the caller's next socket or SSL call then finds out which. False means a time-out or
// a failed poll.
bool pollFd(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool isIP(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// A writer to a socket whose peer went away must fail, not kill the process.
void ignoreSigpipe() {
  static std::once_flag once;
  // The setting holds for the whole process, and call_once keeps later dials from setting it
  // again.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

base::Result<ctxPtr> makeContext(const base::TLSSettings& tls) {
  ctxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return base::Errorf("client: tls: %s", sslErrorText());
  int minVersion = tls.MinVersion == base::TLSSettings::Version::kTLS12 ? TLS1_2_VERSION : TLS1_3_VERSION;
  SSL_CTX_set_min_proto_version(ctx.get(), minVersion);
  // Partial writes let Write advance by what was taken. The moving-buffer mode lets a retry pass a
  // different address for the same bytes.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A peer that drops the connection without close_notify is then reported as an ordinary end of
  // stream.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (!tls.NextProtos.empty()) {
    base::Bytes wire;
    for (const std::string& p : tls.NextProtos) {
      // The wire format gives each name a one-byte length and forbids empty names, hence 1 to 255.
      // "velmora/1" becomes the byte 9 followed by its nine characters.
      if (p.empty() || p.size() > 255) return base::Errorf("client: tls: bad application protocol %q", p);
      wire.push_back(static_cast<uint8_t>(p.size()));
      base::Append(wire, base::AsBytes(p));
    }
    // Unlike most OpenSSL setters, this one returns 0 on success.
    if (SSL_CTX_set_alpn_protos(ctx.get(), wire.data(), static_cast<unsigned>(wire.size())) != 0) {
      return base::Errorf("client: tls: %s", sslErrorText());
    }
  }
  // Returns before any roots are loaded, since the chain is not verified in this mode.
  if (tls.InsecureSkipVerify) {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    return ctx;
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (tls.RootCAsPEM.empty()) {
    SSL_CTX_set_default_verify_paths(ctx.get());
  } else {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
    BIO* bio = BIO_new_mem_buf(tls.RootCAsPEM.data(), static_cast<int>(tls.RootCAsPEM.size()));
    int added = 0;
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      // The store takes its own reference, so x is freed whether or not it was added.
      if (X509_STORE_add_cert(store, x) == 1) ++added;
      X509_free(x);
    }
    BIO_free(bio);
    // The PEM loop ends by failing to find another certificate, which leaves an error queued even
    // after a good read.
    ERR_clear_error();
    if (added == 0) return base::Error::New("client: tls: no usable root certificate");
  }
  return ctx;
}

base::Error dialFailed(const std::string& addr, std::string_view why, const base::Error& kind = base::Error()) {
  std::string text = base::Sprintf("client: dial %s: %s", addr, std::string(why));
  // The wrapped kind lets callers test with Is, while the text stays the same with or without it.
  return kind ? base::Error::Wrap(std::move(text), {kind}) : base::Error::New(std::move(text));
}

// A socket error of the connect, with its identity when it is a refusal or a time-out.
base::Error connectFailed(const std::string& addr, int err) {
  const char* why = std::strerror(err);
  if (err == ECONNREFUSED) return dialFailed(addr, why, ErrConnRefused);
  if (err == ETIMEDOUT) return dialFailed(addr, why, ErrDialTimedOut);
  return dialFailed(addr, why);
}

// A failed name lookup: every answer that says the name does not resolve (now) is an unknown host.
base::Error lookupFailed(const std::string& addr, int rc) {
  const char* why = gai_strerror(rc);
  // The last two codes do not exist on every platform, hence the preprocessor guards around them.
  switch (rc) {
    case EAI_NONAME:
    case EAI_AGAIN:
    case EAI_FAIL:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return dialFailed(addr, why, ErrUnknownHost);
    default:
      return dialFailed(addr, why);
  }
}

// Connects the TCP socket within the deadline, trying each resolved address in turn.
base::Result<int> dialTCP(const std::string& host, const std::string& port, Clock::time_point deadline,
                          const std::string& addr) {
  addrinfo hints{};
  // Asks for both IPv4 and IPv6 addresses.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) return lookupFailed(addr, rc);
  std::unique_ptr<addrinfo, addrFree> list(res);
  // Holds the newest failure, returned only if no address connects. With two addresses, a refusal
  // by the first is forgotten once the second accepts.
  base::Error last = dialFailed(addr, "no address");
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    // Non-blocking from the start, so connect can be bounded by poll; the handshake, Read and
    // Write later rely on the same mode.
    fdGuard fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (fd.get() < 0) {
      last = connectFailed(addr, errno);
      continue;
    }
    int one = 1, idle = 30;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof(idle));
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = connectFailed(addr, errno);
        continue;
      }
      // A time-out ends the whole dial instead of moving on, because the deadline is shared and
      // nothing is left for the next address.
      if (!pollFd(fd.get(), POLLOUT, remainingMs(deadline))) return dialFailed(addr, "i/o timeout", ErrDialTimedOut);
      // Writability only says the connect has finished. SO_ERROR tells whether it succeeded.
      int err = 0;
      socklen_t len = sizeof(err);
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        last = connectFailed(addr, err);
        continue;
      }
    }
    return fd.release();
  }
  return last;
}

}  // namespace

// For "[::1]:8443" the bracket closes at index 4, so the host is the three characters from index 1
// and the port starts at index 6. Neither part is checked further: an empty host or a non-numeric
// port passes.
base::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view addr) {
  auto bad = [&](std::string_view why) { return base::Errorf("address %s: %s", std::string(addr), std::string(why)); };
  std::string host, port;
  if (!addr.empty() && addr[0] == '[') {
    size_t end = addr.find(']');
    if (end == std::string_view::npos) return bad("missing ']' in address");
    if (end + 1 >= addr.size() || addr[end + 1] != ':') return bad("missing port in address");
    host = std::string(addr.substr(1, end - 1));
    port = std::string(addr.substr(end + 2));
  } else {
    size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos) return bad("missing port in address");
    // A bare IPv6 address is ambiguous: in "::1:443" the port cannot be told from the address, so
    // brackets are required.
    if (addr.find(':') != colon) return bad("too many colons in address");
    host = std::string(addr.substr(0, colon));
    port = std::string(addr.substr(colon + 1));
  }
  return std::pair{std::move(host), std::move(port)};
}

base::Result<base::TLSSettings> TLSConfig(std::string_view server, std::string_view pin, bool insecure) {
  VELMORA_ASSIGN_OR_RETURN(auto hp, splitHostPort(server));
  base::TLSSettings s;
  s.ServerName = hp.first;
  s.MinVersion = base::TLSSettings::Version::kTLS13;
  s.NextProtos = {std::string(kALPN)};
  if (pin.empty()) {
    // Without a pin, insecure mode would leave nothing to identify the server by.
    if (insecure) return errSelfSignedNeedsPin;
    return s;
  }
  auto raw = base::FromBase64(pin);
  // Both errors are wrapped, so callers can match errBadPin and still read the decoder's reason.
  // The decoded length is not checked until checkPin.
  if (!raw.ok()) return base::Errorf("%w: %w", errBadPin, raw.error());
  s.InsecureSkipVerify = insecure;
  s.VerifyPin = true;
  s.Pin = std::move(raw).value();
  return s;
}

base::Status checkPin(SSL* ssl, base::BytesView pin) {
  // The get1 call returns an owned reference, which the guard frees on each return.
  std::unique_ptr<X509, x509Free> leaf(SSL_get1_peer_certificate(ssl));
  if (!leaf) return base::ErrNoServerCertificate;
  X509_PUBKEY* spki = X509_get_X509_PUBKEY(leaf.get());
  unsigned char* der = nullptr;
  // Encodes the whole public key structure, algorithm included, into a buffer that OpenSSL
  // allocates. Hashing the key rather than the certificate keeps a pin valid when the certificate
  // is renewed with the same key.
  int len = spki ? i2d_X509_PUBKEY(spki, &der) : -1;
  if (len <= 0) return base::ErrPinMismatch;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  bool ok = EVP_Digest(der, static_cast<size_t>(len), digest, &dlen, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  // Lengths are tested first, so the comparison sees two 32-byte values.
  if (!ok || pin.size() != 32 || dlen != 32 || !base::ConstantTimeEqual(base::BytesView(digest, dlen), pin)) {
    return base::ErrPinMismatch;
  }
  return base::Status::Ok();
}

base::Result<std::unique_ptr<tlsConn>> tlsConn::Dial(const std::string& addr, const base::TLSSettings& tls,
                                                     std::chrono::milliseconds limit) {
  ignoreSigpipe();
  Clock::time_point deadline = Clock::now() + limit;
  VELMORA_ASSIGN_OR_RETURN(auto hp, splitHostPort(addr));
  VELMORA_ASSIGN_OR_RETURN(ctxPtr ctx, makeContext(tls));
  VELMORA_ASSIGN_OR_RETURN(int rawFd, dialTCP(hp.first, hp.second, deadline, addr));
  fdGuard fd(rawFd);

  // The SSL object holds its own reference to the context, so ctx may go when Dial returns. Being
  // declared after fd, it is freed before the descriptor closes on an early return.
  sslPtr ssl(SSL_new(ctx.get()));
  if (!ssl) return base::Errorf("client: tls: %s", sslErrorText());
  SSL_set_fd(ssl.get(), fd.get());
  const std::string& name = tls.ServerName;
  // Server name indication carries DNS names only, so a literal address is left out.
  if (!name.empty() && !isIP(name)) SSL_set_tlsext_host_name(ssl.get(), name.c_str());
  // Chain verification alone would accept a valid certificate issued for another host. This ties
  // it to the expected name or address.
  if (!tls.InsecureSkipVerify && !name.empty()) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    if (isIP(name)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    } else {
      SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      SSL_set1_host(ssl.get(), name.c_str());
    }
  }
  for (;;) {
    ERR_clear_error();
    int rc = SSL_connect(ssl.get());
    if (rc == 1) break;
    int err = SSL_get_error(ssl.get(), rc);
    // A non-blocking handshake stops whenever it needs the socket; only these two results can be
    // retried, and 0 marks a real failure.
    short want = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (want == 0) {
      // A rejected certificate has a more telling reason here than in the error queue, so it is
      // looked at first.
      long vr = SSL_get_verify_result(ssl.get());
      if (vr != X509_V_OK) {
        ERR_clear_error();
        return base::Errorf("client: tls: certificate verify failed: %s",
                            std::string(X509_verify_cert_error_string(vr)));
      }
      return base::Errorf("client: tls: %s", sslErrorText());
    }
    if (Clock::now() >= deadline || !pollFd(fd.get(), want, remainingMs(deadline))) {
      return dialFailed(addr, "i/o timeout", ErrDialTimedOut);
    }
  }
  // Runs before the connection object exists, so a mismatch frees the SSL object and the socket
  // and no caller can send data.
  if (tls.VerifyPin) VELMORA_TRY(checkPin(ssl.get(), tls.Pin));
  return std::unique_ptr<tlsConn>(new tlsConn(fd.release(), ssl.release()));
}

// No thread may still be inside Read or Write here, because both use the SSL object and the
// descriptor.
tlsConn::~tlsConn() {
  SSL_free(ssl_);
  ::close(fd_);
}

void tlsConn::Close() {
  // Only the first call shuts the socket down. The flag is set before that, so a woken thread sees
  // it and reports errConnClosed.
  if (closed_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
}

bool tlsConn::waitReady(short events, int ms) const { return pollFd(fd_, events, ms); }

base::Result<size_t> tlsConn::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  for (;;) {
    if (closed_.load()) return errConnClosed;
    int err;
    {
      std::lock_guard lock(sslMu_);
      ERR_clear_error();
      size_t n = 0;
      // Tried before any waiting: OpenSSL may already hold decrypted bytes, for which poll would
      // not wake.
      if (SSL_read_ex(ssl_, buf.data(), buf.size(), &n) == 1) return n;
      // Must follow the failed call under the same lock, since another SSL call would change the
      // state it inspects.
      err = SSL_get_error(ssl_, 0);
      ERR_clear_error();
    }
    // The lock is released before waiting: a writer may need the SSL object meanwhile.
    if (err == SSL_ERROR_WANT_READ) {
      waitReady(POLLIN, -1);
    } else if (err == SSL_ERROR_WANT_WRITE) {
      // TLS may have to send before it can read on, for example during a key update.
      waitReady(POLLOUT, -1);
    } else if (err == SSL_ERROR_ZERO_RETURN) {
      return base::ErrEOF;
    } else {
      // Close can make the read fail in between, so the flag is checked again to tell a local
      // close from a lost peer.
      if (closed_.load()) return errConnClosed;
      return base::ErrEOF;
    }
  }
}

// Returns Ok only once all of b is accepted; after an error part of it may have been sent. The
// lock covers one piece, not the whole buffer, so callers need to keep to one Write at a time.
base::Status tlsConn::Write(base::BytesView b) {
  size_t off = 0;
  while (off < b.size()) {
    if (closed_.load()) return errConnClosed;
    int err;
    {
      std::lock_guard lock(sslMu_);
      ERR_clear_error();
      size_t n = 0;
      if (SSL_write_ex(ssl_, b.data() + off, b.size() - off, &n) == 1) {
        off += n;
        continue;
      }
      err = SSL_get_error(ssl_, 0);
      ERR_clear_error();
    }
    if (err == SSL_ERROR_WANT_WRITE) {
      waitReady(POLLOUT, -1);
    } else if (err == SSL_ERROR_WANT_READ) {
      // Only the reader consumes input; give it a moment and retry.
      waitReady(POLLIN, 10);
    } else {
      return closed_.load() ? errConnClosed : base::Error::New("client: write: connection broken");
    }
  }
  return base::Status::Ok();
}

std::string tlsConn::ALPN() const {
  std::lock_guard lock(sslMu_);
  const unsigned char* p = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(ssl_, &p, &len);
  // With no protocol selected p is null and len is 0, and a string must not be built from a null
  // pointer.
  return std::string(reinterpret_cast<const char*>(p ? p : reinterpret_cast<const unsigned char*>("")), len);
}

}  // namespace velmora::client
