/*
 * Sends frames through a server relay and hands out the frames the relay pushes. Send paces a
 * frame, takes one of the free slots, issues the request and leaves a detached task to wait for
 * the answer, which may ask for the same frame again later. Incoming frames pass from deliver
 * through a bounded queue to Recv. Failures go through fail, which keeps the first error and
 * closes the pipe; closing wakes the sleepers and waiters.
 */
#include "xfer/relay_pipe.h"

#include <algorithm>
#include <stop_token>
#include <thread>

namespace velmora::xfer {

// The pipe has to be owned by a shared_ptr, because spawn calls shared_from_this. The constructor
// is private, so make_shared cannot reach it.
std::shared_ptr<relayPipe> relayPipe::make(std::shared_ptr<Net> net, base::Bytes session, uint64_t kbps,
                                           uint64_t callKbps, std::function<bool()> inCall, base::Clock& clock) {
  return std::shared_ptr<relayPipe>(
      new relayPipe(std::move(net), std::move(session), kbps, callKbps, std::move(inCall), clock));
}

relayPipe::relayPipe(std::shared_ptr<Net> net, base::Bytes session, uint64_t kbps, uint64_t callKbps,
                     std::function<bool()> inCall, base::Clock& clock)
    : net_(std::move(net)),
      session_(std::move(session)),
      inCall_(std::move(inCall)),
      clock_(clock),
      kbps_(kbps),
      call_(callKbps) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  life_ = ctx;
  end_ = cancel;
}

relayPipe::~relayPipe() { end_(); }

// The task is counted before its thread starts, so waitIdle cannot see zero in between. The thread
// holds a shared_ptr to the pipe, which is what lets the bodies capture a bare this.
void relayPipe::spawn(std::function<void()> body) {
  {
    std::lock_guard lock(mu_);
    ++tasks_;
  }
  std::thread([self = shared_from_this(), body = std::move(body)] {
    body();
    {
      std::lock_guard lock(self->mu_);
      --self->tasks_;
    }
    self->cv_.notify_all();
  }).detach();
}

void relayPipe::waitIdle() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return tasks_ == 0; });
}

// Keeps next_ as the time by which all frames so far are paid for. At rate 100 a second carries
// 100 × 1024 × 0.95 = 97,280 bytes, so after a long pause the first frame of that size waits 0 s
// and the next one 1 s.
std::chrono::nanoseconds relayPipe::pace(size_t n) {
  std::lock_guard lock(mu_);
  uint64_t rate = kbps_;
  // inCall_ runs with mu_ held, so it must not call back into methods that lock it. A kbps_ of 0
  // wins the minimum and means no pacing, even during a call.
  if (call_ != 0 && inCall_ && inCall_()) rate = std::min(call_, kbps_);
  if (rate == 0) return std::chrono::nanoseconds(0);
  base::TimePoint now = clock_.Now();
  // Limits the credit saved up while idle to one second's worth.
  if (next_ < now - std::chrono::seconds(1)) next_ = now - std::chrono::seconds(1);
  double secs = double(n) / (double(rate) * 1024.0 * 0.95);
  next_ += std::chrono::duration_cast<base::TimePoint::duration>(std::chrono::duration<double>(secs));
  return std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(next_ - now));
}

base::Status relayPipe::Send(const base::Context& ctx, base::BytesView frame) {
  // Checked before closed_, so that a caller learns the cause of a failure and not just that the
  // pipe is closed.
  if (auto e = failed()) return e;
  {
    std::lock_guard lock(mu_);
    if (closed_) return ErrClosed;
  }
  if (auto w = pace(frame.size()); w.count() > 0) {
    auto [sleep, cancel] = base::Context::WithCancel(ctx);
    // The sleep must end with either the caller's context or the pipe, so a child of ctx is also
    // cancelled by the end of life_.
    std::stop_callback onEnd(life_.Token(), [c = cancel] { c(); });
    bool slept = clock_.SleepUntil(sleep, clock_.Now() + std::chrono::duration_cast<base::TimePoint::duration>(w));
    cancel();
    if (!slept) {
      if (life_.Done()) return ErrClosed;
      if (ctx.Done()) return ctx.Err();
      return ErrClosed;
    }
  }
  {
    std::unique_lock lock(mu_);
    if (!waitFor(cv_, lock, ctx, [&] { return free_ > 0 || closed_; })) return ctx.Err();
    if (closed_) return ErrClosed;
    --free_;
  }
  // The frame is only a view, and the bytes must outlive this call because await may send them
  // again.
  base::Bytes body(frame.begin(), frame.end());
  auto p = net_->RelaySend(session_, body);
  if (!p.ok()) {
    release();
    fail(p.error());
    return p.error();
  }
  spawn([this, pending = std::shared_ptr<Pending>(std::move(p).value()), body = std::move(body)] {
    await(pending, body);
  });
  return base::Status::Ok();
}

void relayPipe::release() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  cv_.notify_all();
}

// Keeps the slot through every retry and gives it back once, on whichever way the loop ends. A
// zero wait means the frame was accepted.
void relayPipe::await(std::shared_ptr<Pending> p, const base::Bytes& frame) {
  for (;;) {
    relayAnswer a = p->Wait();
    if (a.err) {
      fail(a.err);
      break;
    }
    if (a.wait.count() == 0) break;
    if (a.rate != 0) {
      std::lock_guard lock(mu_);
      kbps_ = a.rate;
    }
    if (!clock_.SleepUntil(life_, clock_.Now() + a.wait)) break;
    auto again = net_->RelaySend(session_, frame);
    if (!again.ok()) {
      fail(again.error());
      break;
    }
    p = std::shared_ptr<Pending>(std::move(again).value());
  }
  release();
}

base::Result<base::Bytes> relayPipe::Recv(const base::Context& ctx) {
  base::Bytes f;
  switch (in_.pop(ctx, f)) {
    case boundedQueue<base::Bytes>::popped::value:
      return f;
    case boundedQueue<base::Bytes>::popped::ended:
      return ctx.Err();
    case boundedQueue<base::Bytes>::popped::closed:
      break;
  }
  // Reached once the queue reports closed; the stored cause goes before the plain ErrClosed.
  if (auto e = failed()) return e;
  return ErrClosed;
}

void relayPipe::deliver(base::Bytes frame) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
  }
  if (!in_.tryPush(std::move(frame))) fail(ErrIgnoredCredit);
}

void relayPipe::closedRemote() {
  {
    std::lock_guard lock(mu_);
    // Must be set before fail, since Close reads it to decide whether the server still needs a
    // notice.
    remote_ = true;
  }
  fail(ErrClosed);
}

void relayPipe::fail(base::Error e) {
  {
    std::lock_guard lock(mu_);
    if (!err_) err_ = std::move(e);
  }
  // Called after the lock is released, because Close takes mu_ itself.
  Close();
}

base::Error relayPipe::failed() {
  std::lock_guard lock(mu_);
  return err_;
}

void relayPipe::Close() {
  std::call_once(once_, [&] {
    bool remote;
    {
      std::lock_guard lock(mu_);
      // Set before the wake-ups below, so that a woken Send finds the pipe closed and does not
      // take a slot.
      closed_ = true;
      remote = remote_;
    }
    end_();
    cv_.notify_all();
    in_.close();
    if (!remote) {
      // Runs as a task of its own so that Close does not wait for the request.
      spawn([this] { net_->RelayClose(session_, 1).IgnoreError(); });
    }
  });
}

}  // namespace velmora::xfer
