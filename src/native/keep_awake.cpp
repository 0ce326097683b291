/*
 * Applies sleep wishes in order on one worker thread, so a slow inhibit call does not hold up the
 * caller of Set until the queue is full. The mutex guards the queue and the flags; fd_ is touched
 * by the worker alone until it is joined.
 */
#include "native/keep_awake.h"

#include <unistd.h>

#include "native/logind.h"

namespace velmora::native {

Awake::Awake(std::function<int()> inhibit) : inhibit_(std::move(inhibit)) {
  thread_ = std::thread([this] { run(); });
}

Awake::~Awake() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void Awake::Set(bool on) {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [this] { return queue_.size() < 4 || stop_; });
  queue_.push_back(on);
  cv_.notify_all();
}

void Awake::Drain() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [this] { return queue_.empty() && !busy_; });
}

void Awake::run() {
  std::unique_lock lk(mu_);
  while (true) {
    cv_.wait(lk, [this] { return !queue_.empty() || stop_; });
    // stop_ alone does not end the loop: wishes still queued are applied first.
    if (queue_.empty()) return;
    bool on = queue_.front();
    queue_.pop_front();
    busy_ = true;
    cv_.notify_all();
    lk.unlock();
    // A failed inhibit leaves fd_ at -1, so the next "on" tries again.
    if (on && fd_ < 0) fd_ = inhibit_();
    if (!on && fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    lk.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

void KeepAwake(bool on) {
  static Awake* awake = new Awake(InhibitSleep);  // lives for the rest of the process
  awake->Set(on);
}

}  // namespace velmora::native
