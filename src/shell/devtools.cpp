/*
 * Numbers each outgoing command and uses that number to bring its reply back to the caller waiting
 * for it. Call leaves a Waiter in a map and sleeps; the reader thread fills it in and wakes the
 * sleepers, while messages without an id go to the event handler. When the pipe ends, every
 * sleeper is woken to find the connection closed. One mutex guards the map and the waiters,
 * another the writing end.
 */
#include "shell/devtools.h"

#include <cerrno>
#include <unistd.h>

namespace velmora::shell {

DevTools::DevTools(int writeFd, int readFd, EventHandler onEvent, std::function<void()> onClose)
    : writeFd_(writeFd), readFd_(readFd), onEvent_(std::move(onEvent)), onClose_(std::move(onClose)) {
  reader_ = std::thread([this] { read(); });
}

DevTools::~DevTools() {
  {
    std::lock_guard lk(writeMu_);
    if (writeFd_ >= 0) ::close(writeFd_);
    // A send that gets the lock later sees -1 and writes nothing, instead of using a closed
    // descriptor number.
    writeFd_ = -1;
  }
  // The browser closes its end when it exits; the owner waits for that before destroying us.
  reader_.join();
  ::close(readFd_);
}

int64_t DevTools::send(const std::string& method, base::Json params, const std::string& session,
                       std::shared_ptr<Waiter> waiter) {
  int64_t id;
  {
    std::lock_guard lk(mu_);
    id = nextId_++;
    // Registered before the command is written; a fast reply would otherwise find no waiter and be
    // dropped.
    if (waiter) waiting_[id] = waiter;
  }
  base::Json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) msg["sessionId"] = session;
  std::string text = base::DumpJson(msg);
  text.push_back('\0');
  // Held until the whole message is out, since a write may take only part of it and another
  // thread's bytes must not land in between.
  std::lock_guard lk(writeMu_);
  size_t off = 0;
  while (off < text.size() && writeFd_ >= 0) {
    ssize_t n = ::write(writeFd_, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    off += size_t(n);
  }
  return id;
}

void DevTools::Post(const std::string& method, base::Json params, const std::string& session) {
  if (closed_) return;
  send(method, std::move(params), session, nullptr);
}

base::Result<base::Json> DevTools::Call(const std::string& method, base::Json params, const std::string& session,
                                        std::chrono::milliseconds timeout) {
  if (closed_) return ErrPipeClosed;
  auto w = std::make_shared<Waiter>();
  int64_t id = send(method, std::move(params), session, w);
  std::unique_lock lk(mu_);
  bool got = cv_.wait_for(lk, timeout, [&] { return w->done || closed_.load(); });
  // After a timeout this makes the reader ignore a late reply.
  waiting_.erase(id);
  // A reply that came in just before the pipe closed still counts, because done is tested first.
  if (!w->done) return got ? ErrPipeClosed : base::Error::New("shell: DevTools " + method + " timed out");
  if (auto e = w->reply.find("error"); e != w->reply.end()) {
    return base::Error::New("shell: DevTools " + method + ": " + e->value("message", std::string("error")));
  }
  return w->reply.value("result", base::Json::object());
}

void DevTools::read() {
  std::string buf;
  char chunk[65536];
  while (true) {
    ssize_t n = ::read(readFd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, size_t(n));
    size_t start = 0;
    while (true) {
      size_t nul = buf.find('\0', start);
      if (nul == std::string::npos) break;
      auto msg = base::ParseJson(std::string_view(buf).substr(start, nul - start));
      start = nul + 1;
      if (!msg.ok() || !msg->is_object()) continue;
      if (auto id = msg->find("id"); id != msg->end() && id->is_number_integer()) {
        std::lock_guard lk(mu_);
        if (auto it = waiting_.find(id->get<int64_t>()); it != waiting_.end()) {
          it->second->done = true;
          it->second->reply = std::move(*msg);
          cv_.notify_all();
        }
        continue;
      }
      std::string method = msg->value("method", std::string());
      if (method.empty()) continue;
      if (onEvent_) {
        // Called with no lock held, so the handler may Post; a Call from here would wait for a
        // reply that only this thread can read.
        onEvent_(method, msg->value("params", base::Json::object()), msg->value("sessionId", std::string()));
      }
    }
    // Keeps the unfinished tail: of "{a}\0{b" the first four bytes go and "{b" waits for the next
    // read.
    buf.erase(0, start);
  }
  closed_ = true;
  {
    // Taking the lock after setting closed_ means that a Call which has just found it false is
    // already asleep when the notification comes, and so cannot miss it.
    std::lock_guard lk(mu_);
    cv_.notify_all();
  }
  if (onClose_) onClose_();
}

}  // namespace velmora::shell
