// The engine's inside, shared by its files: the in-memory form of a download, a seed session, an
// attempt's waiter, a context cancelled with a cause, and the engine's internal operations.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "xfer/engine.h"
#include "xfer/meter.h"
#include "xfer/queue.h"
#include "xfer/relay_pipe.h"
#include "xfer/sealer.h"

namespace velmora::xfer {

// Whole chunks waiting for a download's opening stage, and opened ones waiting for its writing and
// hashing stage. A few are enough to ride out a slow write or a sync; a full queue holds back the
// credit.
inline constexpr size_t kOpenQueue = 4;
inline constexpr size_t kFileQueue = 8;

// The answers an attempt waits for, from the seeder's device only.
struct waiter {
  explicit waiter(uint64_t d) : device(d) {}
  const uint64_t device;
  boundedQueue<store::LinkSignal> q{4};
};

// A child context whose cancelling may give a cause, found again with causeOr.
class causeCtx {
 public:
  explicit causeCtx(const base::Context& parent);
  const base::Context& ctx() const { return ctx_; }
  void cancel(base::Error why = {});
  // The cause when the context ended with one, else `e`.
  base::Error causeOr(base::Error e);

 private:
  base::Context ctx_{base::Context::Background()};
  base::CancelFunc cancel_;
  std::mutex mu_;
  base::Error cause_;  // mu_
};

struct getRun {
  explicit getRun(base::Clock& c) : rate(c) {}
  Get g;
  bool running = false;
  std::string phase;
  int64_t retryAt = 0;  // Unix ms; 0: at once
  size_t tries = 0;
  base::CancelFunc cancel;
  std::atomic<uint64_t> done{0};
  meter rate;
  bool direct = false;
  bool slow = false;
  std::string code;
  std::map<uint64_t, int> corrupt;
  int64_t evAt = 0;
};

struct seedSess {
  explicit seedSess(base::Clock& c) : rate(c) {}
  Offer offer;  // without Served
  uint64_t device = 0;
  std::string user;
  uint64_t room = 0;
  base::Bytes session;
  base::Bytes key;
  uint64_t callKbps = 0;
  base::Context ctx{base::Context::Background()};
  base::CancelFunc cancel;
  std::mutex mu;  // claiming
  std::atomic<bool> claimed{false};
  std::atomic<bool> direct{false};
  std::atomic<uint64_t> sent{0};
  meter rate;
};

using events = std::vector<Event>;

enum class getChange { pause, resume, cancel };

struct engineImpl {
  // Tasks. Every task holds the engine, so nothing it touches goes away under it; `counted` ones
  // are the long tasks Close waits for.
  static void go(Engine& e, bool counted, std::function<void()> body);
  // Runs a call that may wait on the server in a task of its own; ctx's end stops the waiting
  // (the call then finishes on its own), so no counted task waits on a reply past Close.
  template <class T>
  static base::Result<T> outside(Engine& e, const base::Context& ctx, std::function<base::Result<T>()> call);
  static base::Status outsideStatus(Engine& e, const base::Context& ctx, std::function<base::Status()> call);

  static int64_t now(Engine& e) { return e.clock_->NowMs(); }
  static base::Bytes random(Engine& e, size_t n);
  static lanOptions lan(Engine& e, std::chrono::milliseconds life);
  static void log(Engine& e, const std::string& msg, const base::Error& err);
  static void emit(Engine& e, const events& evs);
  static base::Status signal(Engine& e, const base::Context& ctx, uint64_t device, store::LinkSignal s);
  static void signalLater(Engine& e, uint64_t device, store::LinkSignal s);
  // Like signal, but when ctx ends while `s` is still on its way, `recall` follows it once it has
  // gone: the peer may have `s` already and must hear that it no longer stands.
  static base::Status signalOrRecall(Engine& e, const base::Context& ctx, uint64_t device, store::LinkSignal s,
                                     store::LinkSignal recall);

  // Under mu_.
  static void saveOfferLocked(Engine& e, const Offer& o);
  static void saveGetLocked(Engine& e, const getRun& r);
  static Event offerEventLocked(Engine& e, const Offer& o);
  static Event getEventLocked(Engine& e, getRun& r);
  static void dropRelay(Engine& e, const std::shared_ptr<relayPipe>& p);
  static std::shared_ptr<relayPipe> makeRelay(Engine& e, base::Bytes session, uint64_t kbps, uint64_t callKbps);

  static void loop(Engine& e, base::TimePoint first);

  // Seeding.
  static void answer(Engine& e, store::CallPeer from, store::LinkSignal s);
  static bool fileIntact(Engine& e, const Offer& o);
  static void breakOffer(Engine& e, const std::string& id);
  static void denyLocked(Engine& e, const std::shared_ptr<seedSess>& s, uint64_t reason);
  static void run(Engine& e, std::shared_ptr<seedSess> s);
  static void offerPipe(Engine& e, std::shared_ptr<seedSess> s, std::shared_ptr<Pipe> p);
  static void serve(Engine& e, std::shared_ptr<seedSess> s, std::shared_ptr<Pipe> p, std::shared_ptr<sealer> sl);

  // Downloading.
  static base::Status setGet(Engine& e, const std::string& id, getChange c);
  static void kick(Engine& e);
  static void runGet(Engine& e, std::shared_ptr<getRun> r, base::Context ctx);
  static base::Status attempt(Engine& e, const base::Context& ctx, std::shared_ptr<getRun> r);
  static std::shared_ptr<Pipe> lanConnect(Engine& e, causeCtx& tc, std::shared_ptr<sealer> sl, const base::Bytes& offer,
                                          std::shared_ptr<lanListener> l, const std::vector<std::string>& addrs);
  static base::Status receive(Engine& e, causeCtx& tc, const std::shared_ptr<getRun>& r, Pipe& p, sealer& sl);
};

template <class T>
base::Result<T> engineImpl::outside(Engine& e, const base::Context& ctx, std::function<base::Result<T>()> call) {
  struct slot {
    std::mutex mu;
    std::condition_variable_any cv;
    std::optional<base::Result<T>> r;
  };
  if (ctx.Done()) return ctx.Err();
  auto s = std::make_shared<slot>();
  go(e, false, [s, call = std::move(call)] {
    auto r = call();
    {
      std::lock_guard lock(s->mu);
      s->r.emplace(std::move(r));
    }
    s->cv.notify_all();
  });
  std::unique_lock lock(s->mu);
  if (!waitFor(s->cv, lock, ctx, [&] { return s->r.has_value(); })) return ctx.Err();
  return std::move(*s->r);
}

}  // namespace velmora::xfer
