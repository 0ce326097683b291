// Keeping the machine from sleeping while large files move. Every wish goes through one queue of
// four to one thread, which holds a logind sleep inhibitor while the last wish was "on"; the wishes
// do not count (two "on" and one "off" leave the machine free to sleep).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora::native {

class Awake {
 public:
  // `inhibit` takes the inhibitor and gives a descriptor (or -1); closing it releases the hold.
  explicit Awake(std::function<int()> inhibit);
  ~Awake();
  // Queues the wish; waits only while four wishes are already waiting.
  void Set(bool on);
  // Test aid: waits until every queued wish has been applied.
  void Drain();

 private:
  void run();
  std::function<int()> inhibit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<bool> queue_;
  bool busy_ = false;
  bool stop_ = false;
  int fd_ = -1;
  std::thread thread_;
};

// The process's keep-awake, started on first use.
void KeepAwake(bool on);

}  // namespace velmora::native
