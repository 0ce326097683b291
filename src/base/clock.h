// Time comes from an injectable clock so that every timeout (30 s, 48 h, ...) can be driven by a
// test without sleeping. `SystemClock()` is the real one; `FakeClock` moves only when told.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace velmora::base {

class Context;
using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Blocks until `until` on this clock, or until ctx is cancelled; true when the time came.
  virtual bool SleepUntil(const Context& ctx, TimePoint until) = 0;

  // Milliseconds since 1970-01-01 UTC, the wire's form of a point in time.
  int64_t NowMs() const;
  bool Sleep(const Context& ctx, std::chrono::milliseconds d) { return SleepUntil(ctx, Now() + d); }
};

// The process's real clock.
Clock& SystemClock();

class FakeClock : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::milliseconds(1'700'000'000'000)));
  TimePoint Now() const override;
  bool SleepUntil(const Context& ctx, TimePoint until) override;

  void Advance(std::chrono::milliseconds d);
  void Set(TimePoint t);
  // Number of threads blocked in SleepUntil whose wake time is still ahead; tests wait for it before
  // advancing. One that an advance has woken no longer counts, though it may not have run yet.
  int Sleepers() const;
  // Blocks (really) until at least n threads sleep on this clock or `limit` real time passes.
  bool WaitForSleepers(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  int sleepingLocked() const;

  TimePoint now_;
  std::multiset<TimePoint> wakes_;  // each sleeper's wake time
};

}  // namespace velmora::base
