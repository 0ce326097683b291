// `IndexGate`: lets the program's host hold the search backfill back (while it is busy, on battery,
// ...). A gate starts closed; opening it releases every waiting indexer at once, closing arms a fresh
// one-shot wake signal for the next wait.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace velmora::store {

class IndexGate {
 public:
  IndexGate();

  void Set(bool open);
  bool Open() const;

  // No gate, or an open one: go on (true). A closed one: wait until it opens (true) or `closing`
  // stops (false), whichever comes first.
  friend bool wait(IndexGate* gate, std::stop_token closing);

 private:
  // Fired once; every waiter that took it before the firing sees it.
  struct wakeSignal {
    std::mutex mu;
    std::condition_variable_any cv;
    bool fired = false;
    void fire();
    bool wait(std::stop_token closing);
  };

  mutable std::mutex mu_;
  bool open_ = false;
  std::shared_ptr<wakeSignal> wake_;
};

bool wait(IndexGate* gate, std::stop_token closing);

}  // namespace velmora::store
