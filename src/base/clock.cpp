#include "base/clock.h"

#include <iterator>

#include "base/context.h"

namespace velmora::base {
namespace {

class RealClock : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
  bool SleepUntil(const Context& ctx, TimePoint until) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The wait is measured on the steady clock so that a change of wall time doesn't stretch it.
    auto left = until - Now();
    auto steadyEnd = std::chrono::steady_clock::now() + left;
    std::stop_token token = ctx.Token();
    cv.wait_until(lock, token, steadyEnd, [] { return false; });
    return !token.stop_requested() && Now() >= until;
  }
};

}  // namespace

int64_t Clock::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
}

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

FakeClock::FakeClock(TimePoint start) : now_(start) {}

TimePoint FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

bool FakeClock::SleepUntil(const Context& ctx, TimePoint until) {
  std::unique_lock lock(mu_);
  std::stop_token token = ctx.Token();
  auto mine = wakes_.insert(until);
  cv_.notify_all();
  bool reached = cv_.wait(lock, token, [&] { return now_ >= until; });
  wakes_.erase(mine);
  return reached;
}

void FakeClock::Advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  now_ += d;
  cv_.notify_all();
}

void FakeClock::Set(TimePoint t) {
  std::lock_guard lock(mu_);
  now_ = t;
  cv_.notify_all();
}

int FakeClock::sleepingLocked() const {
  // A sleeper whose time has come is already on its way out even before it runs again.
  return int(std::distance(wakes_.upper_bound(now_), wakes_.end()));
}

int FakeClock::Sleepers() const {
  std::lock_guard lock(mu_);
  return sleepingLocked();
}

bool FakeClock::WaitForSleepers(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return sleepingLocked() >= n; });
}

}  // namespace velmora::base
