// A DevTools protocol client over the pipe Chromium opens with --remote-debugging-pipe: commands go
// out as NUL-terminated JSON on one descriptor, replies and events come back on the other. One
// reader thread serves the pipe; it only hands events on and never waits for a reply itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/result.h"

namespace velmora::shell {

inline const base::Error ErrPipeClosed = base::Error::New("shell: the browser closed its DevTools pipe");

class DevTools {
 public:
  using EventHandler =
      std::function<void(const std::string& method, const base::Json& params, const std::string& session)>;

  // Takes ownership of both descriptors. `onEvent` runs on the reader thread; `onClose` once when
  // the pipe ends.
  DevTools(int writeFd, int readFd, EventHandler onEvent, std::function<void()> onClose);
  ~DevTools();
  DevTools(const DevTools&) = delete;
  DevTools& operator=(const DevTools&) = delete;

  // Sends a command and waits for its reply; never call from the reader thread.
  base::Result<base::Json> Call(const std::string& method, base::Json params = base::Json::object(),
                                const std::string& session = "",
                                std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Sends a command without waiting; safe from any thread.
  void Post(const std::string& method, base::Json params = base::Json::object(), const std::string& session = "");
  bool Closed() const { return closed_.load(); }

 private:
  struct Waiter {
    bool done = false;
    base::Json reply;
  };
  int64_t send(const std::string& method, base::Json params, const std::string& session,
               std::shared_ptr<Waiter> waiter);
  void read();

  int writeFd_, readFd_;
  EventHandler onEvent_;
  std::function<void()> onClose_;
  std::mutex writeMu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int64_t, std::shared_ptr<Waiter>> waiting_;
  int64_t nextId_ = 1;
  std::atomic<bool> closed_{false};
  std::thread reader_;
};

}  // namespace velmora::shell
