// The tray icon: a StatusNotifierItem with a com.canonical.dbusmenu menu on the session bus, served
// from a thread of its own with its own main context. It shows the account state in its tooltip,
// opens the window on activation and offers a small menu; a StatusNotifierWatcher that comes back
// (the panel restarted) gets the item again. The workstation lock is heard by `SessionWatch`.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::native {

struct Callbacks {
  // A command word: "open", "lock" or "quit". Called on a new thread, never on the bus thread.
  std::function<void(const std::string& word)> Command;
};

// "Velmora — " and the summary, cut to at most 127 UTF-16 units without splitting a character.
std::string trayTooltip(const std::string& summary);

class Tray {
 public:
  Tray();
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Starts the bus thread and waits for its answer: true only when a StatusNotifierWatcher took
  // the item and reports a host that shows it. On false the thread has ended.
  bool Start(Callbacks cb);
  // Stores the state and tells the host that the tooltip and the menu changed.
  void Indicate(const std::string& summary, bool unlocked);
  // Removes the item from the bus and ends the thread; nothing when it is not running.
  void Stop();

  struct State;

 private:
  std::shared_ptr<State> s_;
  std::thread thread_;
  std::mutex mu_;
};

}  // namespace velmora::native
