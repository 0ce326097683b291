// A bounded queue between tasks, as a buffered channel is in Go: pushes that never wait (or that
// wait for room until the queue is cancelled), pops that wait for a value, the queue's closing or
// the caller's context.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace velmora::xfer {

// Waits on `cv` until `pred` holds or the context ends; true when `pred` holds. Cancelling the
// context wakes the wait at once; a deadline is seen within a few milliseconds.
template <class Lock, class Pred>
bool waitFor(std::condition_variable_any& cv, Lock& lock, const base::Context& ctx, Pred pred) {
  std::stop_token tok = ctx.Token();
  while (!pred()) {
    if (ctx.Done()) return false;
    cv.wait_for(lock, tok, std::chrono::milliseconds(20), pred);
  }
  return true;
}

template <class T>
class boundedQueue {
 public:
  explicit boundedQueue(size_t room) : room_(room) {}

  // False (and `v` dropped) when full or closed.
  bool tryPush(T v) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || q_.size() >= room_) return false;
      q_.push_back(std::move(v));
    }
    cv_.notify_all();
    return true;
  }
  // Waits for room; false when the queue is closed or cancelled first.
  bool push(T v) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return closed_ || cancelled_ || q_.size() < room_; });
      if (closed_ || cancelled_) return false;
      q_.push_back(std::move(v));
    }
    cv_.notify_all();
    return true;
  }

  enum class popped { value, closed, ended };
  // A queued value; `closed` once the queue is closed and drained; `ended` when the context ends
  // first.
  popped pop(const base::Context& ctx, T& out) {
    std::unique_lock lock(mu_);
    if (!waitFor(cv_, lock, ctx, [&] { return !q_.empty() || closed_; })) return popped::ended;
    if (q_.empty()) return popped::closed;
    out = std::move(q_.front());
    q_.pop_front();
    lock.unlock();
    cv_.notify_all();
    return popped::value;
  }
  std::optional<T> tryPop() {
    std::lock_guard lock(mu_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    cv_.notify_all();
    return v;
  }

  // No more pushes; pops return what is queued, then `closed`.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // Pushes waiting for room give up.
  void cancel() {
    {
      std::lock_guard lock(mu_);
      cancelled_ = true;
    }
    cv_.notify_all();
  }
  size_t size() const {
    std::lock_guard lock(mu_);
    return q_.size();
  }

 private:
  const size_t room_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> q_;
  bool closed_ = false;
  bool cancelled_ = false;
};

}  // namespace velmora::xfer
