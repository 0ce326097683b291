// The test server: a protocol peer on 127.0.0.1 (TLS 1.3, ALPN "velmora/1", a certificate made per
// test) that answers requests from a table of handlers keyed by message type, keeps an in-memory
// model, relays only sealed bytes, and can be told to misbehave: late, duplicate and unknown-id
// replies, a close in mid-request, an oversize frame, a stalled reply.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "proto/codec.h"
#include "proto/frame.h"
#include "proto/session.h"
#include "server/http_table.h"
#include "server/model.h"
#include "support/certificates.h"

namespace velmora::testserver {

struct Options {
  testsupport::Certificate Cert;
  // The loopback port to listen on; 0 takes a free one.
  uint16_t Port = 0;
  // What the Challenge carries.
  uint64_t Features = 0;
  uint64_t DedupSecs = 0;
  std::string Version;
  base::Bytes Wipe;
  size_t NonceSize = proto::kNonceSize;
  // The owners' keys announced in AuthOK.
  std::vector<base::Bytes> OwnerKeys;
  // The frame type answering a probe (226); 0 leaves it unanswered.
  uint8_t ProbeReply = proto::TypeProbeReply;
};

enum class Fault {
  kNone,
  kLate,       // the reply goes out after `Delay`
  kDuplicate,  // the reply goes out twice
  kUnknownID,  // a reply with an id never used goes out first
  kClose,      // the connection closes instead of replying
  kOversize,   // a frame header announcing a payload over the limit goes out instead
  kStall,      // no reply at all
  kDrop,       // handled (a send is stored), but the reply is dropped
  kCloseAfter, // handled (a send is stored), then the connection closes instead of replying
};

struct FaultSpec {
  Fault Kind = Fault::kNone;
  std::chrono::milliseconds Delay{0};
  int Times = -1;  // how many requests it hits; -1 for every one
};

// One reply to send: the frame type (the request's, or 1 for an error) and the payload.
struct Reply {
  proto::Type Type{};
  base::Bytes Payload;

  template <proto::Marshaler M>
  static Reply Of(proto::Type t, const M& m) {
    return Reply{t, proto::Marshal(m)};
  }
  static Reply Fail(uint64_t code, std::string text) {
    return Of(proto::TypeError, proto::Error{code, std::move(text)});
  }
};

class Server;

// One client connection as the handlers see it.
class Session {
 public:
  virtual ~Session() = default;
  virtual Server& server() = 0;
  // Queues a push (flags 0, request id 0) to this connection.
  virtual void Push(proto::Type t, base::Bytes payload) = 0;
  // Writes what is queued and due now, before the handler goes on; only from a handler running
  // for this session.
  virtual void Flush() {}
  virtual void Close() = 0;

  // Set by the built-in handlers.
  base::Bytes Nonce;
  std::string HelloClient;
  uint64_t Caps = 0;
  // Read by other threads (pushes), so atomic.
  std::atomic<uint64_t> UserID{0};
  std::atomic<uint64_t> DeviceID{0};
  bool Authed() const { return DeviceID.load() != 0; }
};

// Returns the reply, or nullopt to send none.
using Handler = std::function<std::optional<Reply>(Session&, const proto::Frame&)>;

class Server {
 public:
  static base::Result<std::unique_ptr<Server>> Start(Options opts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "127.0.0.1:port"
  std::string Address() const;
  uint16_t Port() const { return port_; }
  const testsupport::Certificate& Cert() const { return opts_.Cert; }

  // A fresh unused invite code for the given role.
  std::string AddInvite(uint64_t role = 0);
  // Replaces (or adds) the handler of one request type.
  void Handle(proto::Type t, Handler h);
  // The handler of one request type, or none; for handlers that wrap another.
  Handler HandlerOf(proto::Type t) const;
  void SetFault(proto::Type t, FaultSpec f);
  void ClearFaults();
  // Changes what later Challenges carry.
  void Configure(const std::function<void(Options&)>& edit);
  Options Current() const;

  Model& model() { return model_; }
  // What connections that chose ALPN "http/1.1" are answered from.
  HTTPTable& HTTP() { return http_; }

  // Pushes to every open session logged in as `device` (every open session when 0).
  void PushTo(uint64_t device, proto::Type t, base::Bytes payload);
  // Closes every open connection.
  void CloseAll();
  // Closes every open connection logged in as `device`.
  void CloseDevice(uint64_t device);
  // Connections accepted so far and open right now.
  int Accepted() const { return accepted_.load(); }
  int Open() const;
  // Request ids of the given type in arrival order, over all connections.
  std::vector<uint64_t> RequestIDs(proto::Type t) const;
  int Requests(proto::Type t) const;
  // The application protocols the last client offered.
  std::vector<std::string> LastOfferedProtocols() const;

  void Stop();

 private:
  friend class conn;
  explicit Server(Options opts);
  void acceptLoop();
  void installDefaults();
  // Runs one request through the faults and the handler table; called on the session's thread.
  void dispatch(class conn& c, const proto::Frame& f);
  std::optional<Reply> handle(Session& s, const proto::Frame& f);

  Options opts_;
  mutable std::mutex mu_;  // guards opts_ after start, handlers_, faults_, conns_, seen_, offered_
  std::map<uint8_t, Handler> handlers_;
  std::map<uint8_t, FaultSpec> faults_;
  std::map<uint8_t, std::vector<uint64_t>> seen_;
  std::vector<std::string> offered_;
  std::set<std::shared_ptr<class conn>> conns_;
  std::vector<std::thread> threads_;
  Model model_;
  HTTPTable http_;

  struct sslCtx;
  std::unique_ptr<sslCtx> ctx_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptThread_;
};

}  // namespace velmora::testserver
