// What the engine's tests share beyond test_net.h: a device with its engine, a seeder driven by
// hand and the plans it serves by.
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
#include "xfer/test_net.h"

namespace velmora::xfer {

using namespace std::chrono_literals;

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
