// One server link: a TLS connection over which requests, each with its own id, wait for their one
// reply while the server pushes frames at any time. The request-id lock and the write lock are
// leaves and are never held together.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/signal.h"
#include "client/tls.h"
#include "proto/frame.h"

namespace velmora::client {

// The one-slot reply queue of a request in flight.
struct replySlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<proto::Frame> frame;
  bool closed = false;  // the link closed while waiting
};

class link {
 public:
  explicit link(std::unique_ptr<netConn> c) : nc(std::move(c)) {}
  link(const link&) = delete;
  link& operator=(const link&) = delete;

  // Closes once: the closed-signal first, then the connection; every waiting request ends.
  void close();

  std::unique_ptr<netConn> nc;
  std::mutex wmu;  // serialises frame writes
  std::mutex reqMu;
  uint64_t nextID = 0;                                        // under reqMu
  std::map<uint64_t, std::shared_ptr<replySlot>> pending;     // under reqMu
  bool shut = false;                                          // under reqMu: no new entries
  Signal closed;
  std::once_flag once;
  // Set once the server accepted the login; until then the link carries only the handshake.
  std::atomic<bool> loggedIn{false};
  // Taken over from the replaced link at installation and written right after the Challenge;
  // written and read under the client's lmu.
  uint64_t features = 0;
  std::chrono::seconds dedup{0};
  std::string version;
  // When the reader last took a frame off the link (steady clock, nanoseconds): a catch-up's
  // pushes keep its request alive.
  std::atomic<int64_t> heardNs{0};
};

// One request in flight.
struct call {
  std::shared_ptr<link> l;
  uint64_t id = 0;
  std::shared_ptr<replySlot> ch;
  proto::Type type = proto::Type(0);
};

}  // namespace velmora::client
