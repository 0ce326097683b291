/*
 * Runs submitted jobs on a fixed number of threads fed from one locked queue, which the destructor
 * lets them drain.
 */
#include "shell/pool.h"

namespace velmora::shell {

WorkerPool::WorkerPool(int threads) {
  for (int i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      std::unique_lock lk(mu_);
      while (true) {
        cv_.wait(lk, [this] { return stop_ || !jobs_.empty(); });
        // Awake with an empty queue means stop_ is set; while jobs remain, stopping does not end
        // the worker.
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // Jobs run unlocked, so other workers and Submit are not held up.
        lk.unlock();
        job();
        lk.lock();
      }
    });
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Submit(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

SerialQueue::SerialQueue() = default;
SerialQueue::~SerialQueue() = default;
void SerialQueue::Submit(std::function<void()> job) { pool_.Submit(std::move(job)); }

}  // namespace velmora::shell
