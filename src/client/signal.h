// A signal that closes once and stays closed, like a closed Go channel: a link's "closed" notice,
// the client's `Done`, a barrier's `Done` and a caller's cancel. Copies share one state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::client {

class Signal {
 public:
  Signal() : s_(std::make_shared<state>()) {}
  // A signal that is already closed.
  static Signal Closed() {
    Signal s;
    s.Close();
    return s;
  }

  // Closes the signal; later calls do nothing. Callbacks registered with OnClose run here, once,
  // on the closing thread, without the signal's lock.
  void Close() const {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard lock(s_->mu);
      if (s_->closed) return;
      s_->closed = true;
      run.swap(s_->watchers);
    }
    s_->cv.notify_all();
    for (auto& f : run) f();
  }
  bool IsClosed() const {
    std::lock_guard lock(s_->mu);
    return s_->closed;
  }
  void Wait() const {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return s_->closed; });
  }
  // True when the signal closed within `d`.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock lock(s_->mu);
    return s_->cv.wait_for(lock, d, [&] { return s_->closed; });
  }
  // Runs `f` when the signal closes (at once when it is closed already). `f` must be quick and
  // must not close this signal again.
  void OnClose(std::function<void()> f) const {
    {
      std::lock_guard lock(s_->mu);
      if (!s_->closed) {
        s_->watchers.push_back(std::move(f));
        return;
      }
    }
    f();
  }

  bool operator==(const Signal& o) const { return s_ == o.s_; }

 private:
  struct state {
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
    std::vector<std::function<void()>> watchers;
  };
  std::shared_ptr<state> s_;
};

}  // namespace velmora::client
