// A STUN responder on a loopback UDP port, for measuring round trips against a known peer: it
// answers Binding requests after a delay, or misbehaves in one of the ways a probe must survive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"

namespace velmora::testserver {

enum class StunMode {
  kAnswer,     // a Binding success response with the request's transaction id
  kSilent,     // nothing at all
  kErrorType,  // the right transaction id, but type 0x0111 (an error response)
  kWrongID,    // a success response carrying another transaction id
};

class StunResponder {
 public:
  static base::Result<std::unique_ptr<StunResponder>> Start(StunMode mode = StunMode::kAnswer,
                                                            std::chrono::milliseconds delay = {});
  ~StunResponder();
  StunResponder(const StunResponder&) = delete;
  StunResponder& operator=(const StunResponder&) = delete;

  // "127.0.0.1:port"
  std::string Address() const;
  // Binding requests seen so far.
  int Requests() const { return requests_.load(); }

 private:
  StunResponder() = default;
  void loop();

  StunMode mode_ = StunMode::kAnswer;
  std::chrono::milliseconds delay_{0};
  int fd_ = -1;
  int wake_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace velmora::testserver
