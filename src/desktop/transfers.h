// What the page sees of a file moving up or down: the transfer record of the "transfer" event and
// the ids of uploads, which come from one counter for the whole process. The App's side (the
// cancellable context, the throttled progress and the failure texts) lives in transfers.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace velmora::desktop {

struct Transfer {
  std::string ID;
  uint64_t Room = 0;
  uint64_t Line = 0;
  std::string Name;
  int64_t Done = 0;
  int64_t Total = 0;
  std::string State;
  std::string Path;
  std::string Error;
  base::OrderedJson ToJson() const;
};

// The progress events of one transfer come at most this often, besides the first and the last.
inline constexpr std::chrono::milliseconds kProgressEvery{200};

// `prefix` ("up-" or "fwd-") and the next number of the process's one transfer counter (from 1).
std::string nextTransferID(std::string_view prefix);

}  // namespace velmora::desktop
