// A small pool for short fire-and-forget jobs (acknowledgements and the like), so that each one
// does not cost a thread. Jobs must not wait for a server reply: they would hold a worker.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::client {

class executor {
 public:
  explicit executor(size_t workers = 2) : want_(workers == 0 ? 1 : workers) {}
  ~executor() { stop(); }
  executor(const executor&) = delete;
  executor& operator=(const executor&) = delete;

  // Queues a job; the workers start with the first one. After stop the job is dropped.
  void submit(std::function<void()> job);
  // Runs what is queued, then ends the workers and joins them. Idempotent.
  void stop();

 private:
  void work();

  const size_t want_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

}  // namespace velmora::client
