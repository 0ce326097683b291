/*
 * Blocks waiters on a shared one-shot signal until the gate opens or their stop token fires. A
 * waiter keeps its own reference to the signal, so closing the gate again cannot take it away.
 */
#include "store/index_gate.h"

namespace velmora::store {

IndexGate::IndexGate() : wake_(std::make_shared<wakeSignal>()) {}

void IndexGate::wakeSignal::fire() {
  {
    std::lock_guard lock(mu);
    fired = true;
  }
  cv.notify_all();
}

bool IndexGate::wakeSignal::wait(std::stop_token closing) {
  std::unique_lock lock(mu);
  // Returns the predicate's value: false when the stop came first.
  return cv.wait(lock, closing, [&] { return fired; });
}

void IndexGate::Set(bool open) {
  std::shared_ptr<wakeSignal> toFire;
  {
    std::lock_guard lock(mu_);
    // Closing a closed gate must not replace the signal: waiters already holding the old one would
    // never wake.
    if (open_ == open) return;
    open_ = open;
    if (open) toFire = wake_;
    else wake_ = std::make_shared<wakeSignal>();
  }
  if (toFire) toFire->fire();
}

bool IndexGate::Open() const {
  std::lock_guard lock(mu_);
  return open_;
}

bool wait(IndexGate* gate, std::stop_token closing) {
  if (gate == nullptr) return true;
  std::shared_ptr<IndexGate::wakeSignal> wake;
  {
    std::lock_guard lock(gate->mu_);
    if (gate->open_) return true;
    // If the gate opens right after this copy, `fired` is already true and the wait returns at
    // once.
    wake = gate->wake_;
  }
  return wake->wait(closing);
}

}  // namespace velmora::store
