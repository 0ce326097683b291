// Results of operations that can fail: `Status` for those with no value, `Result<T>` for those that
// return one. Both are [[nodiscard]]; a failure is an Error (see error.h).
#pragma once

#include <cassert>
#include <optional>
#include <utility>

#include "base/error.h"

namespace velmora::base {

class [[nodiscard]] Status : public Error {
 public:
  Status() = default;
  Status(Error e) : Error(std::move(e)) {}
  static Status Ok() { return Status(); }
  const Error& error() const { return *this; }
  void IgnoreError() const {}
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error err) : err_(std::move(err)) { assert(err_ && "Result made from no error"); }
  Result(Status st) : err_(std::move(st)) { assert(err_ && "Result made from an ok Status"); }
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_base_of_v<Error, std::decay_t<U>>)
  Result(U&& v) : value_(T(std::forward<U>(v))) {}

  bool ok() const { return !err_; }
  const Error& error() const { return err_; }
  Status status() const { return Status(err_); }

  T& value() & { assert(ok()); return *value_; }
  const T& value() const& { assert(ok()); return *value_; }
  T&& value() && { assert(ok()); return std::move(*value_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T value_or(T other) const& { return ok() ? *value_ : std::move(other); }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace velmora::base

#define VELMORA_CONCAT_INNER(a, b) a##b
#define VELMORA_CONCAT(a, b) VELMORA_CONCAT_INNER(a, b)

// Returns the failure of a Status or Result expression from the enclosing function.
#define VELMORA_TRY(expr)                                         \
  do {                                                            \
    if (auto velmora_try_ = (expr); !velmora_try_.ok()) {         \
      return ::velmora::base::Error(velmora_try_.error());        \
    }                                                             \
  } while (0)

// `VELMORA_ASSIGN_OR_RETURN(auto x, f());` declares x from a Result or returns its failure.
#define VELMORA_ASSIGN_OR_RETURN(lhs, expr) \
  VELMORA_ASSIGN_OR_RETURN_IMPL(VELMORA_CONCAT(velmora_result_, __LINE__), lhs, expr)
#define VELMORA_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)        \
  auto tmp = (expr);                                         \
  if (!tmp.ok()) return ::velmora::base::Error(tmp.error()); \
  lhs = std::move(tmp).value()
