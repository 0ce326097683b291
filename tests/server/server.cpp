/*
 * Runs a TLS 1.3 server on the loopback address, with one thread that accepts and one for each
 * connection. Start prepares the TLS context and the socket, fills the handler table and only then
 * begins to accept. dispatch records a request's id, applies any injected fault and passes the
 * frame to handle, which finds the handler by type; the reply is queued on the same connection.
 * `mu_` guards the handlers, faults, options and connections, and is released before handlers,
 * pushes and closes run. Stop ends the accept thread first and the connections after it.
 */
#include "server/family_handlers.h"
#include "server/server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/format.h"
#include "base/random.h"
#include "proto/varint.h"
#include "server/admin_handlers.h"
#include "server/agent_gateway.h"
#include "server/conn.h"
#include "server/edge_forwarder.h"
#include "server/call_handlers.h"
#include "server/files_handlers.h"
#include "server/link_handlers.h"
#include "server/outbox_handlers.h"
#include "server/rooms.h"
#include "server/service_handlers.h"
#include "server/transcribe_handlers.h"

namespace velmora::testserver {

struct Server::sslCtx {
  SSL_CTX* ctx = nullptr;
  ~sslCtx() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

Server::Server(Options opts) : opts_(std::move(opts)), ctx_(std::make_unique<sslCtx>()) {}

base::Result<std::unique_ptr<Server>> Server::Start(Options opts) {
  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<Server> s(new Server(std::move(opts)));
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  s->ctx_->ctx = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  // A retried write may come from a buffer at another address and may finish in part, so the
  // writer must keep count of what is left.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // No session tickets: nothing but frames travels after the handshake.
  SSL_CTX_set_num_tickets(ctx, 0);
  {
    const auto& c = s->opts_.Cert;
    BIO* b = BIO_new_mem_buf(c.CertPEM.data(), static_cast<int>(c.CertPEM.size()));
    X509* cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    b = BIO_new_mem_buf(c.KeyPEM.data(), static_cast<int>(c.KeyPEM.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    // The context holds its own references to the certificate and key, so these are released on
    // success and failure alike; both calls accept null.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) return base::Error::New("test server: bad certificate or key");
  }
  SSL_CTX_set_alpn_select_cb(
      ctx,
      [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
         void* arg) -> int {
        auto* self = static_cast<Server*>(arg);
        std::vector<std::string> offered;
        int found = -1, http = -1;
        for (unsigned int k = 0; k < inlen;) {
          unsigned int len = in[k];
          // Stops at an entry whose stated length runs past the end of the list.
          if (k + 1 + len > inlen) break;
          offered.emplace_back(reinterpret_cast<const char*>(in + k + 1), len);
          // Remembers the position of the length byte, not of the name: for an offer of velmora/1
          // and then http/1.1 the positions are 0 and 10.
          if (offered.back() == "velmora/1") found = static_cast<int>(k);
          if (offered.back() == "http/1.1") http = static_cast<int>(k);
          k += 1 + len;
        }
        // The protocol first; a client that speaks only HTTP reaches the server's HTTP table.
        if (found < 0) found = http;
        {
          std::lock_guard lock(self->mu_);
          self->offered_ = offered;
        }
        // With neither protocol offered the handshake fails, but the offer has been recorded by
        // then.
        if (found < 0) return SSL_TLSEXT_ERR_ALERT_FATAL;
        *out = in + found + 1;
        *outlen = in[found];
        return SSL_TLSEXT_ERR_OK;
      },
      s.get());

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Error::New("test server: socket failed");
  s->listenFd_ = fd;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(s->opts_.Port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 64) != 0) {
    return base::Errorf("test server: cannot listen on 127.0.0.1:%d: %s", int(s->opts_.Port), std::strerror(errno));
  }
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // With port 0 the system picks a free one, so the real port is read back from the socket.
  s->port_ = ntohs(a.sin_port);
  s->wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Order matters: a later Handle for the same type replaces the earlier one, and the outbox wraps
  // the send handler that the rooms install.
  s->installDefaults();
  InstallAdminHandlers(*s);
  InstallEdgeHandlers(*s);
  InstallRoomHandlers(*s);
  InstallFamilyHandlers(*s);
  InstallOutboxHandlers(*s);
  InstallFileHandlers(*s);
  InstallCallHandlers(*s);
  InstallLinkHandlers(*s);
  InstallTranscribeHandlers(*s);
  InstallServiceHandlers(*s);
  InstallAgentGateway(*s);
  // Started last, so the first connection already finds the full handler table.
  s->acceptThread_ = std::thread([p = s.get()] { p->acceptLoop(); });
  return s;
}

Server::~Server() { Stop(); }

void Server::Stop() {
  // Makes a second call return at once, so an explicit Stop followed by the destructor closes the
  // descriptors once.
  if (stopping_.exchange(true)) return;
  uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof(one));
  if (acceptThread_.joinable()) acceptThread_.join();
  // Comes after the accept thread has ended, so no new connection can appear behind it.
  CloseAll();
  std::vector<std::thread> ts;
  {
    std::lock_guard lock(mu_);
    // Taken out under the lock but joined without it: each connection thread needs `mu_` to remove
    // itself, and joining under the lock would deadlock.
    ts.swap(threads_);
  }
  for (auto& t : ts) t.join();
  ::close(listenFd_);
  ::close(wakeFd_);
}

void Server::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    ::poll(p, 2, -1);
    // The wake descriptor is never read, so it stays readable and the endless poll returns once
    // Stop has written to it.
    if (stopping_.load()) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    SSL* ssl = SSL_new(ctx_->ctx);
    SSL_set_fd(ssl, fd);
    auto c = std::make_shared<conn>(*this, fd, ssl);
    accepted_.fetch_add(1);
    std::lock_guard lock(mu_);
    conns_.insert(c);
    threads_.emplace_back([this, c] {
      c->run();
      std::vector<std::function<void(uint64_t)>> hooks;
      {
        std::lock_guard lock(mu_);
        conns_.erase(c);
        // Copied so that the hooks run without the lock and may call back into the server.
        hooks = onDisconnect_;
      }
      // A connection that has no device id when it ends calls no hooks.
      if (uint64_t d = c->DeviceID.load(); d != 0) {
        for (auto& h : hooks) h(d);
      }
    });
  }
}

std::string Server::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string Server::AddInvite(uint64_t role) {
  std::string code = base::Hex(base::RandomBytes(8));
  model_.Locked([&](World& w) { w.invites[code] = Invite{code, role, false}; });
  return code;
}

void Server::Handle(proto::Type t, Handler h) {
  std::lock_guard lock(mu_);
  handlers_[t] = std::move(h);
}

// Returns a copy, which stays usable after the table entry is replaced; an empty handler means the
// type has none.
Handler Server::HandlerOf(proto::Type t) const {
  std::lock_guard lock(mu_);
  auto it = handlers_.find(t);
  return it == handlers_.end() ? Handler{} : it->second;
}

void Server::SetFault(proto::Type t, FaultSpec f) {
  std::lock_guard lock(mu_);
  faults_[t] = f;
}

void Server::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

// `edit` runs under `mu_`, so it must not call server methods that take the same lock.
void Server::Configure(const std::function<void(Options&)>& edit) {
  std::lock_guard lock(mu_);
  edit(opts_);
}

Options Server::Current() const {
  std::lock_guard lock(mu_);
  return opts_;
}

// Device 0 means every open connection. The connections are held by shared pointers, so one that
// ends meanwhile stays valid until its push is done.
void Server::PushTo(uint64_t device, proto::Type t, base::Bytes payload) {
  std::vector<std::shared_ptr<conn>> to;
  {
    std::lock_guard lock(mu_);
    for (const auto& c : conns_) to.push_back(c);
  }
  for (auto& c : to) {
    if (device == 0 || c->DeviceID == device) c->Push(t, payload);
  }
}

bool Server::Connected(uint64_t device) const {
  std::lock_guard lock(mu_);
  for (const auto& c : conns_) {
    if (c->DeviceID == device) return true;
  }
  return false;
}

void Server::CloseAll() {
  std::vector<std::shared_ptr<conn>> to;
  {
    std::lock_guard lock(mu_);
    for (const auto& c : conns_) to.push_back(c);
  }
  for (auto& c : to) c->Close();
}

void Server::CloseDevice(uint64_t device) {
  std::vector<std::shared_ptr<conn>> to;
  {
    std::lock_guard lock(mu_);
    for (const auto& c : conns_) {
      if (c->DeviceID == device) to.push_back(c);
    }
  }
  for (auto& c : to) c->Close();
}

void Server::OnDisconnect(std::function<void(uint64_t device)> hook) {
  std::lock_guard lock(mu_);
  onDisconnect_.push_back(std::move(hook));
}

int Server::Open() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(conns_.size());
}

std::vector<uint64_t> Server::RequestIDs(proto::Type t) const {
  std::lock_guard lock(mu_);
  auto it = seen_.find(t);
  return it == seen_.end() ? std::vector<uint64_t>{} : it->second;
}

// Counts requests that a fault left unanswered too, as dispatch records the id before it looks at
// faults.
int Server::Requests(proto::Type t) const { return static_cast<int>(RequestIDs(t).size()); }

std::vector<std::string> Server::LastOfferedProtocols() const {
  std::lock_guard lock(mu_);
  return offered_;
}

std::optional<Reply> Server::handle(Session& s, const proto::Frame& f) {
  Handler h;
  {
    std::lock_guard lock(mu_);
    auto it = handlers_.find(f.Type);
    if (it != handlers_.end()) h = it->second;
  }
  if (!h) return Reply::Fail(proto::CodeBadRequest, "unknown request type");
  return h(s, f);
}

void Server::dispatch(conn& c, const proto::Frame& f) {
  if (f.IsReply()) return;  // a client never replies
  FaultSpec fault;
  {
    std::lock_guard lock(mu_);
    seen_[f.Type].push_back(f.ReqID);
    // Times of 0 turns a fault off, a positive number counts down with each request, and a
    // negative one stays until it is cleared or replaced.
    if (auto it = faults_.find(f.Type); it != faults_.end() && it->second.Times != 0) {
      fault = it->second;
      if (it->second.Times > 0) --it->second.Times;
    }
  }
  using Steady = std::chrono::steady_clock;
  // These faults act before the handler, so the request changes nothing in the model.
  switch (fault.Kind) {
    case Fault::kStall:
      return;
    case Fault::kClose:
      c.Close();
      return;
    case Fault::kOversize: {
      base::Bytes head = {proto::FrameVersion, static_cast<uint8_t>(f.Type), proto::FlagReply};
      proto::AppendUvarint(head, f.ReqID);
      // Announces a payload one byte over the limit and sends none of it, so the client has to
      // judge by the header alone.
      proto::AppendUvarint(head, proto::MaxPayload + 1);
      c.queue(std::move(head));
      return;
    }
    default:
      break;
  }
  std::optional<Reply> r = handle(c, f);
  // The handler has already run: the request took effect, but the client never hears of it.
  if (fault.Kind == Fault::kDrop) return;
  if (fault.Kind == Fault::kCloseAfter) {
    c.Close();
    return;
  }
  if (!r) return;
  proto::Frame out{r->Type, proto::FlagReply, f.ReqID, std::move(r->Payload)};
  switch (fault.Kind) {
    case Fault::kLate:
      c.queueFrame(out, Steady::now() + fault.Delay);
      return;
    case Fault::kDuplicate:
      c.queueFrame(out);
      c.queueFrame(out);
      return;
    case Fault::kUnknownID: {
      proto::Frame stray = out;
      // Sent ahead of the real reply: request 5 first gets an answer numbered 1000005 and then its
      // own.
      stray.ReqID = f.ReqID + 1'000'000;
      c.queueFrame(stray);
      c.queueFrame(out);
      return;
    }
    default:
      c.queueFrame(out);
  }
}

}  // namespace velmora::testserver
