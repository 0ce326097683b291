// What the test server remembers of sends by client id: the stored message each id stands for,
// ids that a cancelling query withdrew, and switches that make the send-status query answer wrong.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>

#include "base/bytes.h"

namespace velmora::testserver {

struct SentID {
  uint64_t Room = 0;
  uint64_t ID = 0;  // the stored message; 0 for a withdrawn id
  int64_t Time = 0;
  base::Bytes Body;
  std::chrono::steady_clock::time_point At;  // when it was first stored or withdrawn
  bool Withdrawn = false;
};

struct OutboxState {
  std::map<base::Bytes, SentID> ids;
  // Switches of request 128: results added (positive) or left out (negative) at the end, and
  // the results given in reverse order.
  int QueryExtra = 0;
  bool QueryReversed = false;
};

}  // namespace velmora::testserver
