// What the engine's tests share: a links table in memory, a log of events to wait on, and a small
// network between engines of one test (signals, membership and a relay that hands frames over at
// once), with switches for faults.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "base/bytes.h"
#include "xfer/engine.h"
#include "xfer/relay_pipe.h"
#include "xfer/sealer.h"
#include "xfer/test_host.h"

namespace velmora::xfer {

using namespace std::chrono_literals;

class memStore final : public Store {
 public:
  base::Result<std::map<std::string, base::Bytes>> LinkLoad(const std::string& kind) override {
    std::lock_guard lock(mu_);
    if (failLoad) return base::Error::New("store: unreadable");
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
    cv_.notify_all();
  }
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
    store::LinkSignal copy = s;
    std::function<bool(uint64_t, uint64_t, store::LinkSignal&)> hook;
    {
      std::lock_guard lock(w_->mu);
      hook = w_->onSignal;
    }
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
    if (hook) hook();
    return t;
  }
  base::Result<proto::LinkInfo> RelayOpen(uint64_t room, uint64_t peer, base::BytesView session) override {
    proto::LinkInfo t;
    {
      std::lock_guard lock(w_->mu);
      if (w_->openErr) return w_->openErr;
      t = w_->terms;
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
    auto to = other(session);
    if (!to) return base::Error::New("client: no such relayed session");
    to->LinkData(session, body);
    return std::unique_ptr<Pending>(new fakePending());
  }
  base::Status RelayClose(base::BytesView session, uint64_t) override {
    ++w_->relayCloses;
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
  std::ifstream f(path, std::ios::binary);
  return base::Bytes(std::istreambuf_iterator<char>(f), {});
}

// Waits (really) until `f` holds.
inline bool eventually(const std::function<bool()>& f, std::chrono::seconds limit = 60s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (f()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return f();
}

// One device of a test: its engine over the shared world, a host on temporary folders, a store.
struct side {
  uint64_t device = 0;
  std::shared_ptr<testHost> host = std::make_shared<testHost>();
  std::shared_ptr<memStore> store = std::make_shared<memStore>();
  std::shared_ptr<fakeNet> net;
  std::shared_ptr<eventLog> events = std::make_shared<eventLog>();
  std::shared_ptr<Engine> e;
  std::vector<std::string> logs;
  std::shared_ptr<std::mutex> logMu = std::make_shared<std::mutex>();

  void open(std::shared_ptr<world> w, uint64_t dev, const std::string& user, Options o = {}) {
    device = dev;
    net = std::make_shared<fakeNet>(w, dev);
    o.OnEvent = [ev = events](const Event& e) { ev->add(e); };
    o.Log = [this](const std::string& msg, const std::vector<std::string>& kv) {
      std::lock_guard lock(*logMu);
      logs.push_back(msg + (kv.size() >= 2 ? " " + kv[1] : ""));
    };
    auto made = Engine::New(net, host, store, std::move(o));
    ASSERT_TRUE(made.ok()) << made.error().Text();
    e = *made;
    w->add(dev, e, user);
    e->Start();
  }
  // Closes the engine and waits until every task that held it is gone.
  void close(world* w = nullptr) {
    if (!e) return;
    if (w) w->remove(device);
    e->Close();
    std::weak_ptr<Engine> weak = e;
    e.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); })) << "a task still holds the engine";
  }
  std::vector<std::string> logLines() {
    std::lock_guard lock(*logMu);
    return logs;
  }
};

}  // namespace velmora::xfer

namespace velmora::xfer {

// A device that speaks the link protocol by hand: it records the signals it gets, answers them
// as a test says, and runs a scripted half of a relayed session.
class rogue final : public linkReceiver, public std::enable_shared_from_this<rogue> {
 public:
  using answerFn = std::function<std::optional<store::LinkSignal>(const store::CallPeer&, const store::LinkSignal&)>;
  // The seeder's half after the hello: the pipe, its sealer, and the getter's first credit.
  using seedFn = std::function<void(relayPipe&, sealer&, const message&)>;

  rogue(std::shared_ptr<world> w, uint64_t self) : w_(w), net_(std::make_shared<fakeNet>(w, self)), self_(self) {}

  void OnSignal(const store::CallPeer& from, const store::LinkSignal& s) override {
    answerFn a;
    {
      std::lock_guard lock(mu_);
      got_.push_back(s);
      a = answer;
    }
    cv_.notify_all();
    if (!a) return;
    if (auto reply = a(from, s)) {
      reply->Time = s.Time;
      std::thread([net = net_, to = from.Device, r = *reply] { net->Signal(to, r).IgnoreError(); }).detach();
    }
  }
  void LinkOpened(const proto::LinkOpen& o) override {
    auto p = relayPipe::make(net_, o.Session, 0, 0, nullptr);
    seedFn script;
    base::Bytes key;
    {
      std::lock_guard lock(mu_);
      pipes_[o.Session] = p;
      script = seed;
      key = keys_[o.Session];
    }
    cv_.notify_all();
    if (!script) return;
    std::lock_guard lock(mu_);
    threads_.emplace_back([p, script, key, session = o.Session] {
      auto sl = sealer::make(key, session, kSeeder);
      if (!sl.ok()) return;
      auto ctx = base::Context::Background();
      auto f = p->Recv(ctx);
      if (!f.ok()) return;
      auto hello = (*sl)->open(*f);
      if (!hello.ok()) return;
      if (!p->Send(ctx, (*sl)->seal(message{.Type = msgHello, .Offer = hello->Offer, .Version = 1})).ok()) return;
      auto c = p->Recv(ctx);
      if (!c.ok()) return;
      auto credit = (*sl)->open(*c);
      if (!credit.ok()) return;
      script(*p, **sl, *credit);
    });
  }
  void LinkData(base::BytesView session, base::BytesView body) override {
    if (auto p = pipe(base::Bytes(session.begin(), session.end()))) p->deliver(base::Bytes(body.begin(), body.end()));
  }
  void LinkClosed(base::BytesView session, uint64_t) override {
    if (auto p = pipe(base::Bytes(session.begin(), session.end()))) p->closedRemote();
  }

  // An accept with a fresh key, remembered for the session's relay.
  store::LinkSignal accept(const store::LinkSignal& get, std::vector<std::string> lan = {}) {
    base::Bytes key(32, uint8_t(get.Session[0] ^ 0x5a));
    std::lock_guard lock(mu_);
    keys_[get.Session] = key;
    return store::LinkSignal{.Offer = get.Offer, .Session = get.Session, .Kind = store::kLinkAccept, .Key = key,
                             .Lan = std::move(lan)};
  }
  std::shared_ptr<relayPipe> pipe(const base::Bytes& session) {
    std::lock_guard lock(mu_);
    auto it = pipes_.find(session);
    return it == pipes_.end() ? nullptr : it->second;
  }
  std::optional<store::LinkSignal> waitSignal(const std::function<bool(const store::LinkSignal&)>& fits,
                                              std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mu_);
    std::optional<store::LinkSignal> found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& s : got_) {
        if (fits(s)) {
          found = s;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<store::LinkSignal> signals() {
    std::lock_guard lock(mu_);
    return got_;
  }
  base::Status send(uint64_t to, store::LinkSignal s, int64_t time) {
    s.Time = time;
    return net_->Signal(to, s);
  }
  std::shared_ptr<fakeNet> net() { return net_; }
  uint64_t self() const { return self_; }
  // Ends the scripts and the pipes.
  void stop() {
    std::map<base::Bytes, std::shared_ptr<relayPipe>> ps;
    {
      std::lock_guard lock(mu_);
      ps = pipes_;
    }
    for (auto& [s, p] : ps) p->closedRemote();
    std::vector<std::thread> ts;
    {
      std::lock_guard lock(mu_);
      ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
    for (auto& [s, p] : ps) p->waitIdle();
  }

  answerFn answer;  // set before use
  seedFn seed;

 private:
  std::shared_ptr<world> w_;
  std::shared_ptr<fakeNet> net_;
  uint64_t self_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<store::LinkSignal> got_;
  std::map<base::Bytes, std::shared_ptr<relayPipe>> pipes_;
  std::map<base::Bytes, base::Bytes> keys_;
  std::vector<std::thread> threads_;
};

}  // namespace velmora::xfer

#include "client/upload.h"
#include "e2e/file_chunk.h"

namespace velmora::xfer {

// How a scripted seeder serves: which chunks, in what order, changed how.
struct seedPlan {
  base::Bytes data;
  base::Bytes key;
  uint64_t stopAt = UINT64_MAX;   // chunks from here on are not sent
  std::vector<uint64_t> order;    // chunks to send in this order; empty: from the first credit's From on
  // May change, add or drop the data messages of one chunk before they go.
  std::function<std::vector<message>(uint64_t index, std::vector<message>)> mangle;
  // Extra frames sent before anything else (already sealed or not).
  std::function<void(relayPipe&, sealer&)> before;
  bool ignoreCredit = false;
  std::atomic<uint64_t> firstFrom{UINT64_MAX};
  std::atomic<int> sent{0};
  std::atomic<int> dones{0};
  std::atomic<bool> doneOK{false};
};

inline std::vector<message> chunkMessages(const seedPlan& plan, uint64_t i) {
  uint64_t size = plan.data.size();
  uint64_t n = client::chunkCount(size);
  size_t len = size_t(client::chunkLen(size, n, i));
  auto sealed = e2e::SealChunk(plan.key, i, n, base::BytesView(plan.data).subspan(size_t(i * kChunk), len));
  std::vector<message> out;
  uint64_t parts = (sealed->size() + kPartSize - 1) / kPartSize;
  for (uint64_t k = 0; k < parts; ++k) {
    size_t from = size_t(k) * kPartSize;
    size_t to = std::min(sealed->size(), from + kPartSize);
    out.push_back(message{.Type = msgData, .Index = i, .Part = k, .Parts = parts,
                          .Bytes = base::Bytes(sealed->begin() + long(from), sealed->begin() + long(to))});
  }
  return out;
}

inline rogue::seedFn scripted(std::shared_ptr<seedPlan> plan) {
  return [plan](relayPipe& p, sealer& sl, const message& first) {
    auto ctx = base::Context::Background();
    plan->firstFrom = first.From;
    uint64_t credit = first.Credit;
    auto read = [&]() -> bool {
      auto f = p.Recv(ctx);
      if (!f.ok()) return false;
      auto m = sl.open(*f);
      if (!m.ok()) return true;
      if (m->Type == msgCredit) credit += m->Credit;
      if (m->Type == msgDone) {
        plan->doneOK = m->OK;
        ++plan->dones;
      }
      return true;
    };
    if (plan->before) plan->before(p, sl);
    uint64_t n = client::chunkCount(plan->data.size());
    std::vector<uint64_t> order = plan->order;
    if (order.empty()) {
      for (uint64_t i = first.From; i < n && i < plan->stopAt; ++i) order.push_back(i);
    }
    for (uint64_t i : order) {
      auto msgs = chunkMessages(*plan, i);
      if (plan->mangle) msgs = plan->mangle(i, std::move(msgs));
      for (const message& m : msgs) {
        while (credit == 0 && !plan->ignoreCredit) {
          if (!read()) return;
        }
        if (!p.Send(ctx, sl.seal(m)).ok()) return;
        ++plan->sent;
        if (credit > 0) --credit;
      }
    }
    while (read()) {
    }
  };
}

}  // namespace velmora::xfer
