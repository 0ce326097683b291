// A bounded first-in first-out queue whose producers never wait: an item that finds the queue full
// is dropped. Consumers wait for the next item or for a stop signal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "client/signal.h"

namespace velmora::call {

template <class T>
class Queue {
 public:
  explicit Queue(size_t cap) : cap_(cap) {}

  // False when the item was dropped.
  bool TryPush(T v) {
    {
      std::lock_guard l(mu_);
      if (q_.size() >= cap_) return false;
      q_.push_back(std::move(v));
    }
    cv_.notify_one();
    return true;
  }
  std::optional<T> TryTake() {
    std::lock_guard l(mu_);
    return popLocked();
  }
  // The oldest item, waiting until one comes or `stop` closes (nullopt then). Whoever closes
  // `stop` calls Wake afterwards.
  std::optional<T> Take(const client::Signal& stop) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return !q_.empty() || stop.IsClosed(); });
    return popLocked();
  }
  // The oldest item, waiting at most `d`.
  template <class Rep, class Period>
  std::optional<T> TakeFor(std::chrono::duration<Rep, Period> d) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, d, [&] { return !q_.empty(); });
    return popLocked();
  }
  // Taken under the lock, so that a waiter between its test and its wait cannot miss it.
  void Wake() {
    std::lock_guard l(mu_);
    cv_.notify_all();
  }
  size_t Size() const {
    std::lock_guard l(mu_);
    return q_.size();
  }

 private:
  std::optional<T> popLocked() {
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }

  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;
};

}  // namespace velmora::call
