// What the test server holds for calls: every carried signal (80) with its ring hint, and the TURN
// credentials that 81 answers (or the refusal it answers instead).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "proto/call.h"
#include "proto/session.h"

namespace velmora::testserver {

struct CarriedSignal {
  uint64_t From = 0;
  uint64_t To = 0;
  uint64_t Ring = 0;
  bool Delivered = false;
};

struct CallsState {
  std::vector<CarriedSignal> carried;
  proto::TurnCreds Turn;
  std::optional<proto::Error> TurnRefusal;
};

}  // namespace velmora::testserver
