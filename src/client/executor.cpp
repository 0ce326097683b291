/*
 * Runs queued jobs on at most `want_` threads, adding one per submit until that number is reached.
 * Jobs run outside the lock, so a job may submit another.
 */
#include "client/executor.h"

namespace velmora::client {

void executor::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    if (workers_.size() < want_ && jobs_.size() > 0) {
      workers_.emplace_back([this] { work(); });
    }
  }
  cv_.notify_one();
}

void executor::stop() {
  std::vector<std::thread> join;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Swapped out under the lock, so a second stop finds no threads to join.
    join.swap(workers_);
  }
  cv_.notify_all();
  for (auto& t : join) t.join();
}

void executor::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // Stopping alone does not end a worker; it leaves once the queue is empty too.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace velmora::client
