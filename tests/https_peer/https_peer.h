// A local HTTPS peer for tests: an OpenSSL server on 127.0.0.1 (port chosen by the system) with a
// certificate made at test time, answering on its own threads from a table of path -> handler. It
// plays the server's update area here and other HTTPS services elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "base/result.h"
#include "support/certificates.h"

namespace velmora::testpeer {

struct Request {
  std::string Method;
  std::string Target;  // as sent: path and query
  std::string Path;
  std::string Query;
  std::map<std::string, std::string> Header;  // names in lower case
  std::string Body;
};

// The answer to one request. The peer closes the connection after every answer.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Defaults to 200; the reason defaults to the usual one for the code.
  virtual void SetStatus(int code, std::string reason = "") = 0;
  virtual void SetHeader(std::string name, std::string value) = 0;
  // Sends the status line and headers, with Content-Length when a length is given.
  virtual bool WriteHead(std::optional<int64_t> contentLength) = 0;
  // Sends body bytes (the head first, without a length, if not sent yet); false once the client
  // has gone.
  virtual bool Write(std::string_view data) = 0;
  // True once the peer is stopping; slow handlers stop early.
  virtual bool Stopping() const = 0;
};

using Handler = std::function<void(const Request&, ResponseWriter&)>;

// Answers one request on a connection whose TLS handshake is done and whose socket blocks: reads
// it, runs the handler `route` picks for it (404 when none) and ends the connection's TLS. False
// when no whole request came. Servers that speak HTTP beside something else share this.
bool ServeRequest(SSL* ssl, const std::atomic<bool>& stopping, const std::function<Handler(const Request&)>& route);

struct PeerOptions {
  testsupport::Certificate Cert;
  // 0: TLS 1.2 and 1.3. Set to TLS1_2_VERSION to play an old server.
  int MaxProtoVersion = 0;
  // Plain HTTP on the same routes, without TLS (the certificate is still loaded, and unused).
  bool Plain = false;
};

class HttpsPeer {
 public:
  static base::Result<std::unique_ptr<HttpsPeer>> Start(PeerOptions opts);
  ~HttpsPeer();
  HttpsPeer(const HttpsPeer&) = delete;
  HttpsPeer& operator=(const HttpsPeer&) = delete;

  // Routes a path (exact match, query ignored) to a handler; unknown paths get 404.
  void Handle(const std::string& path, Handler h);

  uint16_t Port() const { return port_; }
  // "127.0.0.1:port"
  std::string Address() const;
  // "https://127.0.0.1:port" + path ("http://" when plain)
  std::string URL(const std::string& path) const;
  const testsupport::Certificate& Cert() const { return opts_.Cert; }

  // Requests answered so far for a path.
  int Hits(const std::string& path) const;
  // The application protocols the last client offered, in order.
  std::vector<std::string> LastOfferedProtocols() const;

  void Stop();

 private:
  struct Impl;
  explicit HttpsPeer(PeerOptions opts);
  void acceptLoop();
  void serve(int fd);

  PeerOptions opts_;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::map<std::string, int> hits_;
  std::vector<std::string> offered_;
  std::vector<int> liveFds_;
  std::vector<std::thread> conns_;
  std::thread acceptor_;
};

// Canned handlers and their fault switches.
enum class Fault {
  kNone,
  kNotFound,     // 404 Not Found
  kServerError,  // 500 Internal Server Error
  kRedirect,     // 302 Found to the same path with "?moved"
  kShortByOne,   // the body without its last byte (consistent length)
  kLongByOne,    // the body and one more byte
  kOversize,     // the body padded with spaces to 300,000 bytes
  kSlow,         // the body in small pieces with a pause between them
};

struct ServeOptions {
  Fault fault = Fault::kNone;
  size_t slowChunk = 64;
  std::chrono::milliseconds slowPause{20};
};

Handler ServeBody(std::string body, ServeOptions opts = {});
// `size` bytes of the pattern PatternByte(i), streamed without holding them in memory.
Handler ServeGenerated(int64_t size);
inline uint8_t PatternByte(int64_t i) { return static_cast<uint8_t>((i * 131 + (i >> 12)) & 0xff); }

}  // namespace velmora::testpeer
