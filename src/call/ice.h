// The ICE servers the page's peer connections use: the server's TURN credentials turned into one
// entry per URL, several servers ordered by their measured STUN round trip, nearest first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"
#include "base/result.h"
#include "proto/call.h"

namespace velmora::call {

inline const base::Error ErrNoSTUNAnswer = base::Error::New("call: no STUN answer");

struct ICEServer {
  std::vector<std::string> URLs;  // exactly one
  std::string Username;
  std::string Credential;
  int64_t RTTMs = 0;  // -1: measured for, no answer; 0: not measured
  base::OrderedJson ToJson() const;
  bool operator==(const ICEServer&) const = default;
};

// Measures the round trip to one STUN "host:port".
using Probe = std::function<base::Result<std::chrono::nanoseconds>(const std::string& addr)>;

// The servers reordered by round trip (stable; unmeasured last) and, in the same order, their
// round trips, -1 for none.
std::pair<std::vector<proto::TurnServer>, std::vector<std::chrono::nanoseconds>> byRTT(
    const std::vector<proto::TurnServer>& servers, const Probe& probe);

// The entries of the credentials; `measured` says whether the round trips apply.
std::vector<ICEServer> iceEntries(const std::vector<proto::TurnServer>& servers,
                                  const std::vector<std::chrono::nanoseconds>& rtts, bool measured);

// The host:port of the first usable "stun:" URL, or "".
std::string stunAddr(const std::vector<std::string>& urls);

// A Binding request: type 0x0001, length 0, the magic cookie, 12 random transaction bytes.
base::Result<base::Bytes> stunRequest();

// How long a measurement waits: in all, and for each answer before the request is sent again.
struct StunTimings {
  std::chrono::milliseconds Total{1500};
  std::chrono::milliseconds Resend{500};
};

base::Result<std::chrono::nanoseconds> stunRTT(const std::string& addr, StunTimings t = {});

}  // namespace velmora::call
