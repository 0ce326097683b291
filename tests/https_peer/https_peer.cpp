/*
 * Runs a small HTTP/1.1 server on loopback, over TLS or plain sockets, with one request per
 * connection. Start loads the certificate, binds a port and launches the accept thread, which
 * gives each accepted connection a thread of its own. That thread reads the request, looks up a
 * handler by path and lets it answer through a writer on the same stream. Routes, hit counts,
 * offered protocols, live sockets and connection threads share one mutex, and an atomic flag tells
 * the threads to stop.
 */
#include "https_peer/https_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace velmora::testpeer {
namespace {

// Codes not listed here, such as 429, go out with the word "Status" unless the handler gives a
// reason.
std::string reasonFor(int code) {
  switch (code) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// Bytes in and out of one connection: through TLS, or plain on the socket.
struct stream {
  // When ssl is set, fd is ignored. The struct is copied by value and owns neither of them.
  SSL* ssl = nullptr;
  int fd = -1;
  int read(char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : int(::recv(fd, buf, size_t(n), 0)); }
  int write(const char* buf, int n) {
    return ssl ? SSL_write(ssl, buf, n) : int(::send(fd, buf, size_t(n), MSG_NOSIGNAL));
  }
};

class sslWriter : public ResponseWriter {
 public:
  sslWriter(stream ssl, const std::atomic<bool>& stopping) : ssl_(ssl), stopping_(stopping) {}

  void SetStatus(int code, std::string reason) override {
    code_ = code;
    reason_ = reason.empty() ? reasonFor(code) : std::move(reason);
  }
  void SetHeader(std::string name, std::string value) override {
    headers_.emplace_back(std::move(name), std::move(value));
  }
  bool WriteHead(std::optional<int64_t> length) override {
    // A second call sends nothing and reports whether the connection still works.
    if (headSent_) return ok_;
    headSent_ = true;
    std::string head = "HTTP/1.1 " + std::to_string(code_) + " " + reason_ + "\r\n";
    for (const auto& [k, v] : headers_) head += k + ": " + v + "\r\n";
    if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return send(head);
  }
  bool Write(std::string_view data) override {
    // Without a length the client finds the end of the body by the close of the connection.
    if (!headSent_ && !WriteHead(std::nullopt)) return false;
    return send(data);
  }
  bool Stopping() const override { return stopping_.load(); }
  bool headSent() const { return headSent_; }

 private:
  bool send(std::string_view data) {
    // A partial write moves the start forward and the loop goes on. The first failure clears ok_
    // for good, so later sends return false without touching the connection.
    while (ok_ && !data.empty()) {
      int n = ssl_.write(data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
      if (n <= 0) {
        ok_ = false;
        break;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return ok_;
  }

  stream ssl_;
  const std::atomic<bool>& stopping_;
  int code_ = 200;
  std::string reason_ = "OK";
  std::vector<std::pair<std::string, std::string>> headers_;
  bool headSent_ = false;
  bool ok_ = true;
};

// Reads one request: head up to the blank line, then a body of Content-Length bytes.
bool readRequest(stream ssl, Request& req) {
  std::string data;
  char buf[4096];
  size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    // Checked before each read, so the buffer passes 64 KiB by at most one read of 4096 bytes.
    if (data.size() > 64 * 1024) return false;
    int n = ssl.read(buf, sizeof(buf));
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  std::string head = data.substr(0, headEnd);
  // Bytes that came along with the head already belong to the body; without them the loop below
  // would wait for data that has arrived.
  std::string rest = data.substr(headEnd + 4);
  size_t lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  // The target lies between the first and the last space: "GET /a?b=1 HTTP/1.1" gives Target
  // "/a?b=1", Path "/a" and Query "b=1". A line with fewer than two spaces is refused.
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  req.Method = first.substr(0, sp1);
  req.Target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = req.Target.find('?');
  req.Path = req.Target.substr(0, q);
  req.Query = q == std::string::npos ? "" : req.Target.substr(q + 1);
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    if (size_t c = line.find(':'); c != std::string::npos) {
      req.Header[lower(line.substr(0, c))] = trim(line.substr(c + 1));
    }
    pos = e + 2;
  }
  size_t want = 0;
  if (auto it = req.Header.find("content-length"); it != req.Header.end()) {
    want = static_cast<size_t>(std::stoull(it->second));
  }
  while (rest.size() < want) {
    int n = ssl.read(buf, sizeof(buf));
    if (n <= 0) return false;
    rest.append(buf, static_cast<size_t>(n));
  }
  req.Body = rest.substr(0, want);
  return true;
}

}  // namespace

namespace {

bool serveOn(stream conn, const std::atomic<bool>& stopping, const std::function<Handler(const Request&)>& route) {
  Request req;
  if (!readRequest(conn, req)) return false;
  Handler h = route(req);
  sslWriter w(conn, stopping);
  if (h) {
    h(req, w);
  } else {
    w.SetStatus(404, "");
  }
  // Covers the 404 above and handlers that set only a status: the client still gets a head, with
  // length 0.
  if (!w.headSent()) w.WriteHead(0);
  if (conn.ssl) SSL_shutdown(conn.ssl);
  return true;
}

}  // namespace

bool ServeRequest(SSL* ssl, const std::atomic<bool>& stopping, const std::function<Handler(const Request&)>& route) {
  return serveOn(stream{ssl, -1}, stopping, route);
}

struct HttpsPeer::Impl {
  SSL_CTX* ctx = nullptr;
  ~Impl() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

HttpsPeer::HttpsPeer(PeerOptions opts) : opts_(std::move(opts)), impl_(std::make_unique<Impl>()) {}

base::Result<std::unique_ptr<HttpsPeer>> HttpsPeer::Start(PeerOptions opts) {
  // A client that hangs up mid-body must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<HttpsPeer> p(new HttpsPeer(std::move(opts)));
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // Impl owns the context from here on, so the error returns below free it along with the peer.
  p->impl_->ctx = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (p->opts_.MaxProtoVersion) SSL_CTX_set_max_proto_version(ctx, p->opts_.MaxProtoVersion);
  {
    BIO* b = BIO_new_mem_buf(p->opts_.Cert.CertPEM.data(), static_cast<int>(p->opts_.Cert.CertPEM.size()));
    X509* cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    b = BIO_new_mem_buf(p->opts_.Cert.KeyPEM.data(), static_cast<int>(p->opts_.Cert.KeyPEM.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 &&
              SSL_CTX_use_PrivateKey(ctx, key) == 1;
    // The context holds its own references by now, so these are dropped on success and failure
    // alike; both calls accept null.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) return base::Error::New("https peer: bad certificate or key");
  }
  SSL_CTX_set_alpn_select_cb(
      ctx,
      [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
         unsigned int inlen, void* arg) -> int {
        auto* self = static_cast<HttpsPeer*>(arg);
        std::vector<std::string> offered;
        // The list is a run of entries, each a length byte followed by that many name bytes. For
        // "h2" and "http/1.1" the entries start at 0 and 3, and the list is 12 bytes long.
        for (unsigned int k = 0; k < inlen;) {
          unsigned int len = in[k];
          offered.emplace_back(reinterpret_cast<const char*>(in + k + 1), len);
          k += 1 + len;
        }
        {
          std::lock_guard lock(self->mu_);
          self->offered_ = offered;
        }
        for (unsigned int k = 0; k < inlen;) {
          unsigned int len = in[k];
          if (std::string_view(reinterpret_cast<const char*>(in + k + 1), len) == "http/1.1") {
            *out = in + k + 1;
            *outlen = static_cast<unsigned char>(len);
            return SSL_TLSEXT_ERR_OK;
          }
          k += 1 + len;
        }
        // The handshake goes on without a chosen protocol, so a client that offers only others can
        // still connect.
        return SSL_TLSEXT_ERR_NOACK;
      },
      p.get());

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Error::New("https peer: socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With port 0 the system picks one, and getsockname below writes it back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return base::Error::New("https peer: cannot listen on 127.0.0.1");
  }
  p->listenFd_ = fd;
  p->port_ = ntohs(addr.sin_port);
  // Started last, because the loop polls listenFd_ at once. The raw pointer outlives the thread,
  // as the destructor joins it through Stop.
  p->acceptor_ = std::thread([raw = p.get()] { raw->acceptLoop(); });
  return p;
}

HttpsPeer::~HttpsPeer() { Stop(); }

void HttpsPeer::Stop() {
  // A second call, such as the destructor's after an explicit Stop, returns here.
  if (stopping_.exchange(true)) return;
  // Joined first, so that no connection can be added while the ones below are shut down and
  // collected.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mu_);
    // Wakes threads blocked on their sockets. Closing is left to serve, which takes its descriptor
    // off the list first, so a number the system has reused is not shut down here.
    for (int fd : liveFds_) ::shutdown(fd, SHUT_RDWR);
  }
  std::vector<std::thread> conns;
  {
    std::lock_guard lock(mu_);
    conns.swap(conns_);
  }
  // Joined without the lock, since each thread takes it at the end of serve and would otherwise
  // wait for it forever.
  for (std::thread& t : conns) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

void HttpsPeer::Handle(const std::string& path, Handler h) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(h);
}

std::string HttpsPeer::Address() const { return "127.0.0.1:" + std::to_string(port_); }
std::string HttpsPeer::URL(const std::string& path) const {
  return (opts_.Plain ? "http://" : "https://") + Address() + path;
}

int HttpsPeer::Hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::vector<std::string> HttpsPeer::LastOfferedProtocols() const {
  std::lock_guard lock(mu_);
  return offered_;
}

void HttpsPeer::acceptLoop() {
  while (!stopping_) {
    pollfd pfd{listenFd_, POLLIN, 0};
    // The 50 ms timeout bounds how long the loop takes to notice the stop flag when nobody
    // connects.
    if (::poll(&pfd, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    liveFds_.push_back(fd);
    conns_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpsPeer::serve(int fd) {
  auto route = [this](const Request& req) {
    std::lock_guard lock(mu_);
    // Counted before the lookup, so paths that end in a 404 count too.
    hits_[req.Path]++;
    auto it = routes_.find(req.Path);
    // The handler is returned as a copy and runs after the lock is released, so a slow one does
    // not hold up other requests.
    return it == routes_.end() ? Handler{} : it->second;
  };
  if (opts_.Plain) {
    serveOn(stream{nullptr, fd}, stopping_, route);
  } else {
    SSL* ssl = SSL_new(impl_->ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) serveOn(stream{ssl, -1}, stopping_, route);
    SSL_free(ssl);
  }
  {
    std::lock_guard lock(mu_);
    liveFds_.erase(std::remove(liveFds_.begin(), liveFds_.end(), fd), liveFds_.end());
  }
  ::close(fd);
}

}  // namespace velmora::testpeer
