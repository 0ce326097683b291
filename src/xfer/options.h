// What the owner sets on an engine: direct transfers, serving days, where events and diagnostics
// go, and the seams tests use: the clock, the random source, the LAN address rule and every limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "xfer/lan.h"
#include "xfer/records.h"

namespace velmora::xfer {

using namespace std::chrono_literals;

inline constexpr uint64_t kChunk = 245'760;
inline constexpr size_t kPartSize = 63'488;
inline constexpr int64_t kMaxSize = int64_t(1) << 36;
inline constexpr int64_t kSpaceMargin = int64_t(64) << 20;

// Every time and count of the engine; the defaults are the ones the program runs with.
struct Limits {
  std::chrono::milliseconds tick = 1s;
  std::chrono::milliseconds skew = 300s;        // largest difference between a signal's time and ours
  std::chrono::milliseconds answer = 20s;       // getter: the answer to a get, the hello reply on a relay
  std::chrono::milliseconds lanHello = 5s;      // getter: the hello reply on a LAN pipe; seeder: hello, first credit
  std::chrono::milliseconds lanWindow = 3s;     // getter: making a LAN connection
  std::chrono::milliseconds seedLan = 10s;      // seeder: LAN connections of a session
  std::chrono::milliseconds frame = 60s;        // getter: each frame while receiving
  std::chrono::milliseconds unclaimed = 60s;    // a seed session no pipe claims
  std::chrono::milliseconds member = 30s;       // seeder: re-check of membership
  std::chrono::milliseconds progress = 500ms;   // between progress events of one transfer
  std::chrono::milliseconds hashProgress = 200ms;
  std::chrono::milliseconds closeWait = 5s;     // Close: longest wait for a lock held by a stuck task
  std::vector<std::chrono::seconds> backoff = {15s, 30s, 60s, 120s, 300s};
  std::chrono::seconds busyMin = 5s;
  std::chrono::seconds busyMax = 3600s;
  int running = 2;       // downloads at once
  int perOffer = 3;      // seed sessions of one offer
  int sessions = 4;      // seed sessions in all
  uint64_t lanCredit = 64;
  uint64_t relayCredit = 8;
  uint64_t maxCredit = 4096;
  uint64_t checkpoint = 32;  // chunks between two checkpoints
  uint64_t recheck = 256;    // chunks between two checks of the shared file
  size_t maxPartial = 64;    // chunks partly received at once
  size_t hashBlock = 1 << 20;
};

// (message, key/value texts); every call passes "err" and the error's text.
using LogFunc = std::function<void(const std::string& msg, const std::vector<std::string>& kv)>;

struct Options {
  bool Direct = false;  // direct LAN transfers offered and answered
  int ShareDays = 0;    // days an offer is served; 7 when not above 0
  std::function<void(const Event&)> OnEvent;
  LogFunc Log;

  base::Clock* Clock = nullptr;                       // absent: the system clock
  std::function<void(std::span<uint8_t>)> Random;     // absent: base::RandomBytes
  addrRule Usable;                                    // absent: private IPv4 networks
  xfer::Limits Limits;
};

}  // namespace velmora::xfer
