// The messenger client as the transfer engine's network: each operation is the client's own, and
// Attach routes the client's incoming link signals and relay pushes into an engine.
#pragma once

#include <memory>
#include <shared_mutex>

#include "client/client.h"
#include "xfer/net.h"
#include "xfer/store.h"

namespace velmora::xfer {

class ClientNet final : public Net {
 public:
  explicit ClientNet(std::shared_ptr<client::Client> c) : C(std::move(c)) {}

  uint64_t Self() override;
  base::Status Signal(uint64_t device, const store::LinkSignal& s) override;
  bool Member(uint64_t room, uint64_t device) override;
  base::Result<proto::LinkInfo> RelayInfo() override;
  base::Result<proto::LinkInfo> RelayOpen(uint64_t room, uint64_t peer, base::BytesView session) override;
  base::Result<std::unique_ptr<Pending>> RelaySend(base::BytesView session, base::BytesView body) override;
  base::Status RelayClose(base::BytesView session, uint64_t code) override;

  std::shared_ptr<client::Client> C;
};

// The client's links table as the engine's store.
class ClientStore final : public Store {
 public:
  explicit ClientStore(std::shared_ptr<client::Client> c) : C(std::move(c)) {}
  base::Result<std::map<std::string, base::Bytes>> LinkLoad(const std::string& kind) override {
    return C->LinkLoad(kind);
  }
  base::Status LinkSave(const std::string& kind, const std::string& id, base::BytesView v) override {
    return C->LinkSave(kind, id, v);
  }
  base::Status LinkDelete(const std::string& kind, const std::string& id) override { return C->LinkDelete(kind, id); }

  std::shared_ptr<client::Client> C;
};

// What an engine takes from the client: incoming link signals and the relay's pushes.
class linkReceiver : public client::LinkRelay {
 public:
  virtual void OnSignal(const store::CallPeer& from, const store::LinkSignal& s) = 0;
};

// The routing of one client into one engine. Undo clears the client's link handler and relay
// receiver and returns only once no signal or push is still being handed to the engine, so none
// reaches it after it closed.
class attachment {
 public:
  attachment() = default;
  ~attachment() { Undo(); }
  attachment(const attachment&) = delete;
  attachment& operator=(const attachment&) = delete;
  void Undo();

  struct gate;

 private:
  friend std::unique_ptr<attachment> Attach(client::Client& c, std::shared_ptr<linkReceiver> engine);
  client::Client* c_ = nullptr;
  std::shared_ptr<gate> gate_;
};

// Called once per opened account, after the engine is made and before it starts.
std::unique_ptr<attachment> Attach(client::Client& c, std::shared_ptr<linkReceiver> engine);

}  // namespace velmora::xfer
