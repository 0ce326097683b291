/*
 * Implements contexts as a chain of shared states, each with a stop source, an optional deadline
 * and an optional parent. Cancelling travels down the chain through stop callbacks, while err()
 * climbs it to find a passed deadline. Reaching a deadline stops no token; err() notices it by
 * reading the clock.
 */
#include "base/context.h"

#include <algorithm>

#include "base/clock.h"

namespace velmora::base {

struct Context::State {
  std::stop_source src;
  std::shared_ptr<State> parent;
  std::optional<TimePoint> deadline;
  Clock* clock = nullptr;
  mutable std::mutex mu;
  Error reason;
  // Declared last so it is destroyed first: it points back into this state.
  std::optional<std::stop_callback<std::function<void()>>> link;

  // The first reason wins. It is stored before the stop is requested because children's callbacks
  // read it through err(), and mu is released by then because err() locks it too.
  void cancel(const Error& why) {
    {
      std::lock_guard lock(mu);
      if (!reason) reason = why;
    }
    src.request_stop();
  }

  Error err() const {
    if (src.stop_requested()) {
      std::lock_guard lock(mu);
      return reason ? reason : ErrCanceled;
    }
    if (deadline && clock && clock->Now() >= *deadline) return ErrDeadlineExceeded;
    if (parent) return parent->err();
    return Error();
  }
};

Context Context::Background() {
  static const std::shared_ptr<State> root = std::make_shared<State>();
  return Context(root);
}

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  auto s = std::make_shared<State>();
  s->parent = parent.state_;
  s->deadline = parent.state_->deadline;
  s->clock = parent.state_->clock;
  State* raw = s.get();
  std::shared_ptr<State> p = parent.state_;
  // If the parent has already stopped, this runs the callback at once. Capturing p keeps the
  // parent alive; capturing raw avoids a state that owns itself.
  s->link.emplace(p->src.get_token(), std::function<void()>([raw, p] { raw->cancel(p->err()); }));
  std::weak_ptr<State> weak = s;
  CancelFunc cancel = [weak] {
    if (auto st = weak.lock()) st->cancel(ErrCanceled);
  };
  return {Context(std::move(s)), std::move(cancel)};
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent, Clock& clock,
                                                    std::chrono::milliseconds timeout) {
  auto [ctx, cancel] = WithCancel(parent);
  TimePoint at = clock.Now() + timeout;
  State& s = *ctx.state_;
  // Times on different clocks can't be compared, so the new deadline replaces an inherited one
  // there; err() still checks the parent's.
  if (!s.deadline || s.clock != &clock || at < *s.deadline) {
    s.deadline = at;
    s.clock = &clock;
  }
  return {ctx, cancel};
}

bool Context::Done() const { return static_cast<bool>(state_->err()); }
Error Context::Err() const { return state_->err(); }
std::stop_token Context::Token() const { return state_->src.get_token(); }
std::optional<TimePoint> Context::Deadline() const { return state_->deadline; }
Clock* Context::DeadlineClock() const { return state_->clock; }

bool Context::SleepFor(Clock& clock, std::chrono::milliseconds d) const {
  if (Done()) return false;
  TimePoint until = clock.Now() + d;
  bool capped = false;
  // With d at 10 s and 2 s left, the wait ends at the deadline and the result is false although
  // the clock got there.
  if (state_->deadline && state_->clock == &clock && *state_->deadline < until) {
    until = *state_->deadline;
    capped = true;
  }
  bool reached = clock.SleepUntil(*this, until);
  return reached && !capped;
}

}  // namespace velmora::base
