// The pipe over the server's relay: each frame rides in a request of its own, at most 8 await the
// server's answer at once, sending is paced at 95 % of the rate the server allows (a lower one
// while a call runs), and frames pushed by the server queue without ever blocking the client's
// reader.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/context.h"
#include "xfer/net.h"
#include "xfer/pipe.h"
#include "xfer/queue.h"

namespace velmora::xfer {

inline const base::Error ErrIgnoredCredit = base::Error::New("xfer: the other end ignored its credit");

inline constexpr size_t kRelayQueue = 256;
inline constexpr int kRelaySlots = 8;

class relayPipe final : public Pipe, public std::enable_shared_from_this<relayPipe> {
 public:
  // `kbps` and `callKbps` in units of 1024 bytes per second, 0 for no limit; `inCall` tells
  // whether a call runs on this device.
  static std::shared_ptr<relayPipe> make(std::shared_ptr<Net> net, base::Bytes session, uint64_t kbps,
                                         uint64_t callKbps, std::function<bool()> inCall,
                                         base::Clock& clock = base::SystemClock());
  ~relayPipe() override;

  base::Status Send(const base::Context& ctx, base::BytesView frame) override;
  base::Result<base::Bytes> Recv(const base::Context& ctx) override;
  bool Direct() const override { return false; }
  // Once: tells the server (code 1) unless the other end closed first.
  void Close() override;

  // A frame the server pushed for this session; never waits.
  void deliver(base::Bytes frame);
  // The other end or the server closed the session.
  void closedRemote();
  void fail(base::Error e);
  base::Error failed();
  const base::Bytes& session() const { return session_; }
  // The rate while a call runs, 0 for none.
  uint64_t callRate() const { return call_; }

  // Advances the pacing clock for a frame of n bytes and gives how long to wait before it goes.
  std::chrono::nanoseconds pace(size_t n);
  // Blocks until no answer or close task of this pipe runs (for an orderly end in tests).
  void waitIdle();

 private:
  relayPipe(std::shared_ptr<Net> net, base::Bytes session, uint64_t kbps, uint64_t callKbps,
            std::function<bool()> inCall, base::Clock& clock);
  void await(std::shared_ptr<Pending> p, const base::Bytes& frame);
  void release();
  void spawn(std::function<void()> body);

  std::shared_ptr<Net> net_;
  const base::Bytes session_;
  std::function<bool()> inCall_;
  base::Clock& clock_;
  boundedQueue<base::Bytes> in_{kRelayQueue};
  base::Context life_{base::Context::Background()};
  base::CancelFunc end_;
  std::once_flag once_;

  std::mutex mu_;
  std::condition_variable_any cv_;
  bool closed_ = false;   // mu_
  bool remote_ = false;   // mu_
  base::Error err_;       // mu_
  uint64_t kbps_ = 0;     // mu_
  const uint64_t call_;
  base::TimePoint next_{};  // mu_
  int free_ = kRelaySlots;  // mu_
  int tasks_ = 0;           // mu_
};

}  // namespace velmora::xfer
