#include "shell/browser_log.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmora::shell {

namespace {

// A line longer than this is no log line worth showing; what is held of one stays bounded.
constexpr size_t kMaxLine = 4096;

}  // namespace

std::optional<std::string> ChromiumError(std::string_view line) {
  if (!line.starts_with('[')) return std::nullopt;
  size_t close = line.find("] ");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view head = line.substr(1, close - 1);
  if (head.find(":ERROR:") == std::string_view::npos && head.find(":FATAL:") == std::string_view::npos) {
    return std::nullopt;
  }
  // The D-Bus client complains at every start on a machine without a system bus, and never
  // stops the browser: its lines would hide the real reason.
  if (head.find(":dbus/") != std::string_view::npos) return std::nullopt;
  std::string_view msg = line.substr(close + 2);
  while (!msg.empty() && (msg.back() == '\r' || msg.back() == ' ')) msg.remove_suffix(1);
  if (msg.empty()) return std::nullopt;
  return std::string(msg);
}

BrowserLog::BrowserLog(int readFd) : fd_(readFd) {
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  reader_ = std::thread([this] { run(); });
}

BrowserLog::~BrowserLog() {
  Finish();
  ::close(fd_);
}

void BrowserLog::Finish() {
  finishing_.store(true);
  if (reader_.joinable()) reader_.join();
}

std::string BrowserLog::FirstError() {
  std::lock_guard lk(mu_);
  return first_;
}

void BrowserLog::run() {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      take(std::string_view(buf, size_t(n)));
      continue;
    }
    if (n == 0) break;  // every writer is gone
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    // The pipe is empty. Once the browser has exited, nothing more of it can come: children it
    // left behind may keep the pipe open, but their lines are not the start-up's reason.
    if (finishing_.load()) break;
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, 100);
  }
  std::lock_guard lk(mu_);
  if (first_.empty()) {
    if (auto e = ChromiumError(partial_)) first_ = *e;
  }
}

void BrowserLog::take(std::string_view chunk) {
  std::lock_guard lk(mu_);
  while (!chunk.empty()) {
    size_t nl = chunk.find('\n');
    std::string_view part = chunk.substr(0, nl);
    if (partial_.size() < kMaxLine) partial_.append(part.substr(0, kMaxLine - partial_.size()));
    if (nl == std::string_view::npos) return;
    chunk.remove_prefix(nl + 1);
    if (first_.empty()) {
      if (auto e = ChromiumError(partial_)) first_ = *e;
    }
    partial_.clear();
  }
}

}  // namespace velmora::shell
