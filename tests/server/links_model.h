// What the test server holds of relayed file-link sessions: the relay's terms, each open session
// with its two ends and its token bucket, and switches that make the relay misbehave.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "proto/relay.h"

namespace velmora::testserver {

struct LinkSession {
  uint64_t Room = 0;
  uint64_t Opener = 0;  // the device that sent 241
  uint64_t Peer = 0;
  uint64_t Kbps = 0;  // 0: no limit
  // The token bucket of the session, in bytes, holding at most one second's worth.
  double Tokens = 0;
  std::chrono::steady_clock::time_point Filled{};
  // A frame held back by the reorder switch: its receiver and body.
  std::optional<std::pair<uint64_t, base::Bytes>> Held;
};

struct LinksState {
  // The answer to 240 and to every 241; Kbps is also the rate of each new session.
  proto::LinkInfo Terms{.Allowed = true};
  std::map<std::string, LinkSession> sessions;  // by the session id in hex

  // Every 242 is answered with a wait of WaitMs and rate WaitKbps and not taken.
  bool ForceWait = false;
  uint64_t WaitMs = 20;
  uint64_t WaitKbps = 0;
  // The next DropNext frames are acknowledged but never pushed on.
  int DropNext = 0;
  // Each frame is pushed on (and acknowledged) only after this long.
  std::chrono::milliseconds Delay{0};
  // Frames are pushed on in swapped pairs.
  bool Reorder = false;
  // Counters for tests: 242s taken, answered with a wait, 244s pushed.
  int Taken = 0;
  int Waited = 0;
  int ClosesPushed = 0;
};

}  // namespace velmora::testserver
