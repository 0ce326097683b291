// One accepted connection of the test server: a single thread owns the SSL object, reads and
// answers frames, and sends what other threads queue for it (pushes, late replies).
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <atomic>
#include <deque>
#include <mutex>

#include "server/server.h"

namespace velmora::testserver {

class conn final : public Session, public std::enable_shared_from_this<conn> {
 public:
  conn(Server& srv, int fd, SSL* ssl);
  ~conn() override;

  Server& server() override { return srv_; }
  void Push(proto::Type t, base::Bytes payload) override;
  void Flush() override;
  void Close() override;

  // Sends raw bytes once `due` has come.
  void queue(base::Bytes bytes, std::chrono::steady_clock::time_point due = {});
  void queueFrame(const proto::Frame& f, std::chrono::steady_clock::time_point due = {});
  // Handshake, then frames until the peer leaves or the connection is closed.
  void run();

 private:
  bool handshake();
  // Answers the one HTTP request of a connection that chose "http/1.1".
  void serveHTTP();
  // Writes every due item; false when the connection broke.
  bool flush(std::chrono::steady_clock::time_point now, int& waitMs);
  bool writeAll(base::BytesView b);
  void wake();

  Server& srv_;
  const int fd_;
  SSL* const ssl_;
  const int wakeFd_;
  struct item {
    std::chrono::steady_clock::time_point due;
    base::Bytes bytes;
  };
  std::mutex mu_;
  std::deque<item> out_;  // mu_
  bool closing_ = false;  // mu_
  std::atomic<bool> http_{false};
};

}  // namespace velmora::testserver
