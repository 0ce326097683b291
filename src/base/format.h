// Go-style formatting for error and warning texts, whose formats are fixed byte for byte:
// %v %s (text), %d (decimal), %q (quoted, see quote.h), %x %X (hex of numbers and byte strings),
// %w (an Error: its text, and the result wraps it), %% — with optional '0'/'-' flags and a width.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace velmora::base {

// One formatting argument, made implicitly from the usual value types.
struct FmtArg {
  enum class Kind { kError, kString, kInt, kUint, kBool, kDouble, kBytes };
  Kind kind;
  Error err;
  std::string_view str;  // kString and kBytes (bytes are viewed as chars)
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool b = false;

  FmtArg(const Error& e) : kind(Kind::kError), err(e) {}
  FmtArg(std::string_view s) : kind(Kind::kString), str(s) {}
  FmtArg(const std::string& s) : kind(Kind::kString), str(s) {}
  FmtArg(const char* s) : kind(Kind::kString), str(s) {}
  FmtArg(bool v) : kind(Kind::kBool), b(v) {}
  FmtArg(double v) : kind(Kind::kDouble), d(v) {}
  FmtArg(std::span<const uint8_t> v)
      : kind(Kind::kBytes), str(reinterpret_cast<const char*>(v.data()), v.size()) {}
  FmtArg(const std::vector<uint8_t>& v)
      : kind(Kind::kBytes), str(reinterpret_cast<const char*>(v.data()), v.size()) {}
  template <std::signed_integral T>
  FmtArg(T v) : kind(Kind::kInt), i(static_cast<int64_t>(v)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  FmtArg(T v) : kind(Kind::kUint), u(static_cast<uint64_t>(v)) {}
};

std::string SprintfArgs(std::string_view format, std::span<const FmtArg> args);
Error ErrorfArgs(std::string_view format, std::span<const FmtArg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg("")};
  return SprintfArgs(format, std::span<const FmtArg>(list, sizeof...(A)));
}

// Like Sprintf; every Error given to %w becomes a cause of the result.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg("")};
  return ErrorfArgs(format, std::span<const FmtArg>(list, sizeof...(A)));
}

}  // namespace velmora::base
