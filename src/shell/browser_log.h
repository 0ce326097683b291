// What the browser writes to its standard error, read while it runs so that it never blocks on a
// full pipe. Only its first error line is kept: when the browser dies at start (no X server, a
// broken profile), that line is the reason the user needs to see.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::shell {

// The message of one of Chromium's log lines of level ERROR or FATAL
// ("[pid:tid:time:ERROR:file:line] message"), or none for any other line and for the D-Bus
// client's lines, which come without being a reason to stop.
std::optional<std::string> ChromiumError(std::string_view line);

class BrowserLog {
 public:
  // Takes ownership of the read end of the browser's standard error.
  explicit BrowserLog(int readFd);
  ~BrowserLog();
  BrowserLog(const BrowserLog&) = delete;
  BrowserLog& operator=(const BrowserLog&) = delete;

  // Reads what is already in the pipe and stops; call it once the browser has exited, so that
  // every line it wrote is there.
  void Finish();
  // The first error line so far, "" when there was none.
  std::string FirstError();

 private:
  void run();
  void take(std::string_view chunk);

  int fd_;
  std::atomic<bool> finishing_{false};
  std::mutex mu_;
  std::string partial_;
  std::string first_;
  std::thread reader_;
};

}  // namespace velmora::shell
