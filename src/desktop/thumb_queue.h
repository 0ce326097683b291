// The inline thumbnails of arriving messages on their way to the media cache: the client's reader
// thread adds without waiting, and items that find the queue full are dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "store/content.h"

namespace velmora::desktop {

struct InlineThumb {
  uint64_t Room = 0;
  uint64_t Line = 0;
  store::Attachment Att;
};

class ThumbQueue {
 public:
  static constexpr size_t kSlots = 64;
  // False when the queue is full or closed.
  bool TryPush(InlineThumb t) {
    {
      std::lock_guard l(mu_);
      if (closed_ || items_.size() >= kSlots) return false;
      items_.push_back(std::move(t));
    }
    cv_.notify_one();
    return true;
  }
  // The next item; none once closed.
  std::optional<InlineThumb> Pop() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return closed_ || !items_.empty(); });
    if (closed_) return std::nullopt;
    InlineThumb t = std::move(items_.front());
    items_.pop_front();
    return t;
  }
  void Close() {
    {
      std::lock_guard l(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<InlineThumb> items_;  // mu_
  bool closed_ = false;            // mu_
};

}  // namespace velmora::desktop
