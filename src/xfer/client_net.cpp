/*
 * Passes the engine's network calls straight to the messenger client, and brings the client's
 * signals and relay pushes back through a shared gate. Attach installs a signal handler and a
 * relay receiver that both hold the gate; each takes it shared, checks that it is open and calls
 * the engine while still holding it. Undo unhooks both, then takes the gate exclusively to shut it
 * and let go of the engine.
 */
#include "xfer/client_net.h"

namespace velmora::xfer {

namespace {

class linkPending final : public Pending {
 public:
  linkPending(std::shared_ptr<client::Client> c, client::LinkCall call) : c_(std::move(c)), call_(std::move(call)) {}
  relayAnswer Wait() override {
    auto a = call_.Wait();
    return {.wait = a.wait, .rate = a.rate, .err = a.err};
  }

 private:
  std::shared_ptr<client::Client> c_;  // keeps the client for the call in flight
  client::LinkCall call_;
};

}  // namespace

uint64_t ClientNet::Self() {
  std::lock_guard lock(C->mu);
  return C->State().DeviceID;
}

base::Status ClientNet::Signal(uint64_t device, const store::LinkSignal& s) { return C->SendLinkSignal(device, s); }
bool ClientNet::Member(uint64_t room, uint64_t device) { return C->LinkMember(room, device); }
base::Result<proto::LinkInfo> ClientNet::RelayInfo() { return C->LinkInfo(); }
base::Result<proto::LinkInfo> ClientNet::RelayOpen(uint64_t room, uint64_t peer, base::BytesView session) {
  return C->LinkOpen(room, peer, session);
}

base::Result<std::unique_ptr<Pending>> ClientNet::RelaySend(base::BytesView session, base::BytesView body) {
  VELMORA_ASSIGN_OR_RETURN(client::LinkCall call, C->LinkSend(session, body));
  return std::unique_ptr<Pending>(new linkPending(C, std::move(call)));
}

base::Status ClientNet::RelayClose(base::BytesView session, uint64_t code) { return C->LinkClose(session, code); }

// Every hand-over to the engine holds the gate shared; Undo closes it exclusively.
struct attachment::gate {
  std::shared_mutex mu;
  bool open = true;  // mu
  // Released by Undo, so a handler that still holds the gate does not keep the engine alive.
  std::shared_ptr<linkReceiver> engine;
};

namespace {

// Holds the gate rather than the attachment, so a push already under way may outlive the
// attachment. The engine must not call Undo from inside one of these calls: the exclusive lock
// would wait for the caller's own shared one.
class gatedRelay final : public client::LinkRelay {
 public:
  explicit gatedRelay(std::shared_ptr<attachment::gate> g) : g_(std::move(g)) {}
  void LinkOpened(const proto::LinkOpen& o) override {
    std::shared_lock lock(g_->mu);
    if (g_->open) g_->engine->LinkOpened(o);
  }
  void LinkData(base::BytesView session, base::BytesView body) override {
    std::shared_lock lock(g_->mu);
    if (g_->open) g_->engine->LinkData(session, body);
  }
  void LinkClosed(base::BytesView session, uint64_t code) override {
    std::shared_lock lock(g_->mu);
    if (g_->open) g_->engine->LinkClosed(session, code);
  }

 private:
  std::shared_ptr<attachment::gate> g_;
};

}  // namespace

std::unique_ptr<attachment> Attach(client::Client& c, std::shared_ptr<linkReceiver> engine) {
  std::unique_ptr<attachment> a(new attachment());
  // A plain pointer, so the client must live until Undo has run.
  a->c_ = &c;
  a->gate_ = std::make_shared<attachment::gate>();
  a->gate_->engine = std::move(engine);
  c.SetLinkHandler([g = a->gate_](const store::CallPeer& from, const store::LinkSignal& s) {
    std::shared_lock lock(g->mu);
    if (g->open) g->engine->OnSignal(from, s);
  });
  c.SetLinkRelay(std::make_shared<gatedRelay>(a->gate_));
  return a;
}

void attachment::Undo() {
  // Makes a second call harmless, as when the destructor follows an explicit Undo.
  if (!gate_) return;
  c_->SetLinkHandler(nullptr);
  c_->SetLinkRelay(nullptr);
  {
    // Waits for hand-overs already inside the gate; one that arrives later finds it closed.
    std::unique_lock lock(gate_->mu);
    gate_->open = false;
    gate_->engine.reset();
  }
  gate_.reset();
}

}  // namespace velmora::xfer
