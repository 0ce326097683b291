// A pool of worker threads for bound calls and served requests: many of them block for seconds, so
// none may run on the thread that serves the DevTools pipe.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::shell {

class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();  // finishes queued work, then joins
  void Submit(std::function<void()> job);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// One thread that runs jobs strictly in the order they were queued (events to the page).
class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();
  void Submit(std::function<void()> job);

 private:
  WorkerPool pool_{1};
};

}  // namespace velmora::shell
