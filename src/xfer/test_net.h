// What the engine's tests and benchmark share: a links table in memory, a log of events to wait
// on, and a small network between engines of one process (signals, membership and a relay that
// hands frames over at once), with switches for faults; temporary folders and test files.
#pragma once

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "base/bytes.h"
#include "xfer/engine.h"

namespace velmora::xfer {

using namespace std::chrono_literals;

class memStore final : public Store {
 public:
  base::Result<std::map<std::string, base::Bytes>> LinkLoad(const std::string& kind) override {
    std::lock_guard lock(mu_);
    if (failLoad) return base::Error::New("store: unreadable");
    // Indexing adds an empty map for a kind not seen before, so an unknown kind loads as an empty
    // result and not as an error. The caller gets a copy; later saves do not reach it.
    return rows_[kind];
  }
  base::Status LinkSave(const std::string& kind, const std::string& id, base::BytesView v) override {
    std::lock_guard lock(mu_);
    rows_[kind][id] = base::Bytes(v.begin(), v.end());
    ++saves_;
    return base::Status::Ok();
  }
  base::Status LinkDelete(const std::string& kind, const std::string& id) override {
    std::lock_guard lock(mu_);
    rows_[kind].erase(id);
    return base::Status::Ok();
  }
  std::map<std::string, std::map<std::string, base::Bytes>> rows() {
    std::lock_guard lock(mu_);
    return rows_;
  }
  void setRows(std::map<std::string, std::map<std::string, base::Bytes>> r) {
    std::lock_guard lock(mu_);
    rows_ = std::move(r);
  }
  std::optional<base::Json> row(const std::string& kind, const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = rows_[kind].find(id);
    if (it == rows_[kind].end()) return std::nullopt;
    return base::Json::parse(base::AsString(it->second));
  }
  bool failLoad = false;

 private:
  std::mutex mu_;
  std::map<std::string, std::map<std::string, base::Bytes>> rows_;
  int saves_ = 0;
};

// Events as they came, and waits for one that fits.
class eventLog {
 public:
  void add(const Event& e) {
    {
      std::lock_guard lock(mu_);
      all_.push_back(e);
    }
    // Notified after mu_ is released, so a woken waiter can take it at once; all are woken because
    // each waits with a test of its own.
    cv_.notify_all();
  }
  // Searches the whole log on every wake-up, oldest first, so an event logged before the call
  // counts too and a repeated call finds the same one until clear(). The predicate runs under mu_
  // and must not call back into the log. Empty after the limit.
  std::optional<Event> waitFor(const std::function<bool(const Event&)>& fits, std::chrono::seconds limit = 60s) {
    std::unique_lock lock(mu_);
    std::optional<Event> found;
    cv_.wait_for(lock, limit, [&] {
      for (const Event& e : all_) {
        if (fits(e)) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<Event> waitState(const std::string& id, const std::string& state, std::chrono::seconds limit = 60s) {
    return waitFor([&](const Event& e) { return e.Offer == id && e.State == state; }, limit);
  }
  std::vector<Event> all() {
    std::lock_guard lock(mu_);
    return all_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    all_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> all_;
};

// Engines (or stand-ins) of one test by device id.
class world {
 public:
  struct device {
    // Weak, so the table does not keep an engine alive: after its last owner lets go, find()
    // returns null as for a device never added.
    std::weak_ptr<linkReceiver> r;
    std::string user;
  };
  void add(uint64_t dev, std::shared_ptr<linkReceiver> r, std::string user) {
    std::lock_guard lock(mu);
    devices[dev] = {r, std::move(user)};
  }
  void remove(uint64_t dev) {
    std::lock_guard lock(mu);
    devices.erase(dev);
  }
  std::shared_ptr<linkReceiver> find(uint64_t dev, std::string* user = nullptr) {
    std::lock_guard lock(mu);
    auto it = devices.find(dev);
    if (it == devices.end()) return nullptr;
    if (user) *user = it->second.user;
    return it->second.r.lock();
  }

  // Guards the maps, the set, terms, openErr and the hooks. fakeNet copies what it needs and lets
  // go before it calls a hook or a receiver: those may come back into this world on the same
  // thread, and the mutex is not recursive.
  std::mutex mu;
  std::map<uint64_t, device> devices;
  std::map<base::Bytes, std::pair<uint64_t, uint64_t>> sessions;  // relayed: opener, peer
  std::set<uint64_t> outsiders;                                  // devices that are no members
  proto::LinkInfo terms{.Allowed = true, .Kbps = 0, .CallKbps = 0};
  base::Error openErr;
  std::function<void()> onRelayInfo;  // runs inside RelayInfo, e.g. to hold it
  std::function<bool(uint64_t from, uint64_t to, store::LinkSignal&)> onSignal;  // false: dropped
  std::atomic<int> relayCloses{0};
  std::atomic<int> relayOpens{0};
};

class fakePending final : public Pending {
 public:
  relayAnswer Wait() override { return {}; }
};

class fakeNet final : public Net {
 public:
  fakeNet(std::shared_ptr<world> w, uint64_t self) : w_(std::move(w)), self_(self) {}
  uint64_t Self() override { return self_; }
  base::Status Signal(uint64_t device, const store::LinkSignal& s) override {
    // The hook gets a copy it may alter; the receiver then sees the altered signal, while the
    // sender's own stays as it was.
    store::LinkSignal copy = s;
    std::function<bool(uint64_t, uint64_t, store::LinkSignal&)> hook;
    {
      std::lock_guard lock(w_->mu);
      hook = w_->onSignal;
    }
    // A dropped signal still reports Ok, so to the sender it looks delivered. The hook comes
    // before the offline check and so also sees signals to absent devices.
    if (hook && !hook(self_, device, copy)) return base::Status::Ok();
    std::string user;
    auto to = w_->find(device);
    auto me = w_->find(self_, &user);
    if (!to) return base::Error::New("client: device offline");
    to->OnSignal(store::CallPeer{.Device = self_, .UserID = self_, .User = user}, copy);
    return base::Status::Ok();
  }
  bool Member(uint64_t, uint64_t device) override {
    std::lock_guard lock(w_->mu);
    return !w_->outsiders.contains(device);
  }
  base::Result<proto::LinkInfo> RelayInfo() override {
    std::function<void()> hook;
    proto::LinkInfo t;
    {
      std::lock_guard lock(w_->mu);
      hook = w_->onRelayInfo;
      t = w_->terms;
    }
    // The terms were copied first: what the hook changes in them shows in the next call, not in
    // this one.
    if (hook) hook();
    return t;
  }
  base::Result<proto::LinkInfo> RelayOpen(uint64_t room, uint64_t peer, base::BytesView session) override {
    proto::LinkInfo t;
    {
      std::lock_guard lock(w_->mu);
      if (w_->openErr) return w_->openErr;
      t = w_->terms;
      // Recorded before the peer hears of it, since its LinkOpened may send at once and other()
      // must find the session by then.
      w_->sessions[base::Bytes(session.begin(), session.end())] = {self_, peer};
    }
    ++w_->relayOpens;
    auto to = w_->find(peer);
    if (!to) return base::Error::New("client: device offline");
    to->LinkOpened(proto::LinkOpen{.Room = room, .Peer = self_, .Session = base::Bytes(session.begin(), session.end()),
                                   .Kbps = t.Kbps});
    return t;
  }
  base::Result<std::unique_ptr<Pending>> RelaySend(base::BytesView session, base::BytesView body) override {
    // The peer's LinkData runs on the sender's thread before this returns, which is why the
    // Pending handed back has nothing left to wait for.
    auto to = other(session);
    if (!to) return base::Error::New("client: no such relayed session");
    to->LinkData(session, body);
    return std::unique_ptr<Pending>(new fakePending());
  }
  base::Status RelayClose(base::BytesView session, uint64_t) override {
    ++w_->relayCloses;
    // The other end is looked up before the erase, as other() reads the entry. LinkClosed comes
    // after it, so a RelayClose sent in reply finds no session and the exchange ends there, though
    // relayCloses counts both.
    auto to = other(session);
    {
      std::lock_guard lock(w_->mu);
      w_->sessions.erase(base::Bytes(session.begin(), session.end()));
    }
    if (to) to->LinkClosed(session, 1);
    return base::Status::Ok();
  }

 private:
  std::shared_ptr<linkReceiver> other(base::BytesView session) {
    uint64_t peer = 0;
    {
      std::lock_guard lock(w_->mu);
      auto it = w_->sessions.find(base::Bytes(session.begin(), session.end()));
      if (it == w_->sessions.end()) return nullptr;
      // For a session stored as {1, 2}, device 1 gets 2 and device 2 gets 1.
      peer = it->second.first == self_ ? it->second.second : it->second.first;
    }
    return w_->find(peer);
  }
  std::shared_ptr<world> w_;
  uint64_t self_;
};

// Files of a test in a folder of their own.
class tempDir {
 public:
  tempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "xfer-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~tempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }
  std::string path_;
};

inline base::Bytes pseudoRandom(size_t n, uint32_t seed) {
  base::Bytes b(n);
  std::mt19937 g(seed);
  // Each 32-bit draw fills four bytes, lowest first, and the inner bound cuts the last one: for n
  // = 6 the second draw gives only bytes 4 and 5. Equal n and seed give equal bytes.
  for (size_t i = 0; i < n; i += 4) {
    uint32_t v = g();
    for (size_t k = 0; k < 4 && i + k < n; ++k) b[i + k] = uint8_t(v >> (8 * k));
  }
  return b;
}
inline void writeFile(const std::string& path, base::BytesView b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
inline base::Bytes readFile(const std::string& path) {
  // A file that cannot be opened reads as empty bytes, the same as an empty file.
  std::ifstream f(path, std::ios::binary);
  return base::Bytes(std::istreambuf_iterator<char>(f), {});
}

// Waits (really) until `f` holds.
inline bool eventually(const std::function<bool()>& f, std::chrono::seconds limit = 60s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (f()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last check, for a condition that came true during the final sleep; with a limit of zero it
  // is the only one.
  return f();
}

}  // namespace velmora::xfer
