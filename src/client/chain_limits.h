// What one sending device can make this device keep for one room: its current sender key and the
// three before it, and no more skipped message keys over all of them than one chain's window.
// Without these bounds any room member could grow another member's record, and every save of it,
// without limit by handing over key after key and jumping far ahead under each.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/sender_key.h"

namespace velmora::client {

inline constexpr size_t kMaxChainsPerSender = 4;
inline constexpr size_t kMaxSkippedPerSender = e2e::kMaxSkip;

// Brings the chains of `device` in `room` within both bounds, dropping the oldest chains first and
// then the oldest skipped keys (of the oldest chain, lowest iteration first). A chain's age is its
// key's room epoch, then its place in `arrival` (chain key to a number that grows with each chain
// taken in; chains read from the record have none and count as older); dropped chains leave
// `arrival` too. Returns the chain keys dropped.
std::vector<std::string> limitSenderChains(std::map<std::string, e2e::ReceiverChain>& chains,
                                           std::map<std::string, uint64_t>& arrival, uint64_t device, uint64_t room);

// The chain keys dropped in this run, the newest `kRemembered` of them: a distribution of one again
// (a direct delivered twice, or replayed) must not bring back a chain that reads its old messages.
class droppedChains {
 public:
  static constexpr size_t kRemembered = 10000;
  void add(const std::vector<std::string>& keys);
  bool contains(const std::string& key) const { return set_.contains(key); }

 private:
  std::deque<std::string> order_;
  std::set<std::string> set_;
};

}  // namespace velmora::client
