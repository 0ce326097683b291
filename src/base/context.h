// A cancellable context, passed down to long work as Go's context.Context is: a stop source that
// children inherit, and an optional deadline on a given clock. Each opened account owns one;
// locking the account cancels it and so everything started under it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/error.h"

namespace velmora::base {

class Clock;

inline const Error ErrCanceled = Error::New("context canceled");
inline const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

class Context;
using CancelFunc = std::function<void()>;

class Context {
 public:
  // A context that is never cancelled and has no deadline.
  static Context Background();
  // A child cancelled by the returned function or when the parent is.
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // A child whose deadline is `timeout` from now on `clock` (or the parent's, if earlier).
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock& clock,
                                                    std::chrono::milliseconds timeout);

  // True once cancelled or past the deadline.
  bool Done() const;
  // No error while live; ErrCanceled or ErrDeadlineExceeded (or the parent's reason) after.
  Error Err() const;
  // A token that is stopped on cancellation (not at the deadline: waits bound themselves by it).
  std::stop_token Token() const;
  // The deadline and the clock it is measured on, when there is one.
  std::optional<std::chrono::system_clock::time_point> Deadline() const;
  Clock* DeadlineClock() const;

  // Waits until `d` has passed on `clock`, the deadline passes, or the context is cancelled.
  // True when the whole time passed.
  bool SleepFor(Clock& clock, std::chrono::milliseconds d) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace velmora::base
