/*
 * Trims the receiver chains kept for one device in one room, editing the caller's maps in place,
 * and keeps a bounded memory of chain keys already dropped. The trimming returns names in the form
 * the memory takes in, so a later hand-over of one can be recognised. Nothing here locks, so
 * callers must keep other threads off the maps.
 */
#include "client/chain_limits.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace velmora::client {

std::vector<std::string> limitSenderChains(std::map<std::string, e2e::ReceiverChain>& chains,
                                           std::map<std::string, uint64_t>& arrival, uint64_t device, uint64_t room) {
  using entry = std::map<std::string, e2e::ReceiverChain>::iterator;
  // The chain keys "device/keyid" of one device sort together.
  const std::string prefix = std::to_string(device) + "/";
  std::vector<entry> mine;
  // The slash in the prefix keeps device 1 from also taking the chains of device 12.
  for (auto it = chains.lower_bound(prefix); it != chains.end() && it->first.starts_with(prefix); ++it) {
    if (it->second.Dist.RoomID == room) mine.push_back(it);
  }
  auto order = [&](entry it) {
    auto a = arrival.find(it->first);
    return std::tuple<uint64_t, uint64_t, const std::string&>(it->second.Dist.Epoch,
                                                             a == arrival.end() ? 0 : a->second, it->first);
  };
  std::sort(mine.begin(), mine.end(), [&](entry a, entry b) { return order(a) < order(b); });

  size_t drop = mine.size() > kMaxChainsPerSender ? mine.size() - kMaxChainsPerSender : 0;
  std::vector<std::string> dropped;
  for (size_t i = 0; i < drop; ++i) {
    e2e::ReceiverChain& c = mine[i]->second;
    e2e::wipe(c.Dist.Chain);
    for (auto& [n, key] : c.Skipped) e2e::wipe(key);
    // Copied before the erasures below, since the name lives in the map entry that goes.
    dropped.push_back(mine[i]->first);
    arrival.erase(mine[i]->first);
    chains.erase(mine[i]);
  }
  mine.erase(mine.begin(), mine.begin() + ptrdiff_t(drop));

  size_t skipped = 0;
  for (entry it : mine) skipped += it->second.Skipped.size();
  // Chains with 1,500 and 1,000 skipped keys exceed a bound of 2,000 by 500, all taken from the
  // older one.
  for (entry it : mine) {
    auto& keys = it->second.Skipped;
    while (skipped > kMaxSkippedPerSender && !keys.empty()) {
      e2e::wipe(keys.begin()->second);
      keys.erase(keys.begin());
      --skipped;
    }
  }
  return dropped;
}

void droppedChains::add(const std::vector<std::string>& keys) {
  for (const std::string& k : keys) {
    // A repeat keeps its first place, so queue and set hold the same keys.
    if (!set_.insert(k).second) continue;
    order_.push_back(k);
    if (order_.size() > kRemembered) {
      set_.erase(order_.front());
      order_.pop_front();
    }
  }
}

}  // namespace velmora::client
