// The speed of one transfer: bytes counted per wall-clock second over the last five seconds. The
// reading averages the running second with the four before it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "base/clock.h"

namespace velmora::xfer {

class meter {
 public:
  explicit meter(base::Clock& clock = base::SystemClock()) : clock_(&clock) {}

  void add(uint64_t n);
  // Bytes per second, rounded down.
  uint64_t bps();

 private:
  int64_t second() const;
  // Brings the slots up to `now`, clearing the seconds that passed. Under mu_.
  void roll(int64_t now);

  base::Clock* clock_;
  std::mutex mu_;
  std::array<uint64_t, 5> slots_{};  // mu_
  int64_t at_ = 0;                   // mu_: the second the slots are brought up to; 0 before use
};

}  // namespace velmora::xfer
