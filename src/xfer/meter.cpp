#include "xfer/meter.h"

#include <chrono>

namespace velmora::xfer {

namespace {
size_t slotOf(int64_t s) { return static_cast<size_t>(((s % 5) + 5) % 5); }
}  // namespace

int64_t meter::second() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_->Now().time_since_epoch()).count();
}

void meter::roll(int64_t now) {
  if (at_ == 0) at_ = now;
  if (now - at_ >= 5) {
    // A long pause clears everything in one step; the reading is the same as clearing each second.
    slots_.fill(0);
    at_ = now;
    return;
  }
  while (at_ < now) {
    ++at_;
    slots_[slotOf(at_)] = 0;
  }
}

void meter::add(uint64_t n) {
  std::lock_guard lock(mu_);
  int64_t now = second();
  roll(now);
  slots_[slotOf(now)] += n;
}

uint64_t meter::bps() {
  std::lock_guard lock(mu_);
  roll(second());
  uint64_t sum = 0;
  for (uint64_t s : slots_) sum += s;
  return sum / 5;
}

}  // namespace velmora::xfer
