// Reading records out of JSON that other programs wrote: a member that is absent or null leaves the
// field as it was, so a record's defaults stand for what an older writer never sent. A member of the
// wrong type throws nlohmann's type error; `GuardJson` turns that into the package's error value.
#pragma once

#include <exception>
#include <optional>

#include "base/format.h"
#include "base/json.h"

namespace velmora::base {

template <class T>
void TakeJson(const Json& j, const char* key, T& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<T>();
}

template <class T>
void TakeJsonOptional(const Json& j, const char* key, std::optional<T>& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<T>();
}

// Runs a reader that may throw on a mistyped member; the error reads "<pkg>: " and nlohmann's text.
template <class F>
auto GuardJson(const char* pkg, F f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return Errorf("%s: %s", pkg, e.what());
  }
}

}  // namespace velmora::base
