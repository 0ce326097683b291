// How the key records write byte strings and numbers into the account's stored JSON: standard
// base64 with padding, null for an absent byte string, and a missing member read as zero.
// Shared by the records' to_json/from_json; works for both sorted and ordered JSON.
#pragma once

#include <limits>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/json.h"

namespace velmora::e2e::jsonform {

template <class J>
void putBytes(J& j, const char* key, base::BytesView b) {
  if (b.empty()) {
    j[key] = nullptr;
  } else {
    j[key] = base::Base64(b);
  }
}

template <class J>
[[noreturn]] void fail(const J& j, const std::string& what) {
  throw J::other_error::create(501, what, &j);
}

template <class J>
base::Bytes decodeBytes(const J& v, std::string_view key) {
  if (v.is_null()) return {};
  if (!v.is_string()) fail(v, std::string(key) + ": not a base64 string");
  auto b = base::FromBase64(v.template get_ref<const std::string&>());
  if (!b.ok()) fail(v, std::string(key) + ": invalid base64");
  return std::move(b).value();
}

template <class J>
base::Bytes getBytes(const J& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  return decodeBytes(*it, key);
}

template <class T, class J>
T getNumber(const J& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return T{};
  if (!it->is_number_integer()) fail(*it, std::string(key) + ": not an integer");
  if (it->is_number_unsigned()) {
    auto v = it->template get<uint64_t>();
    if (v > std::numeric_limits<T>::max()) fail(*it, std::string(key) + ": out of range");
    return static_cast<T>(v);
  }
  auto v = it->template get<int64_t>();
  if (v < 0) fail(*it, std::string(key) + ": out of range");
  if (static_cast<uint64_t>(v) > std::numeric_limits<T>::max()) fail(*it, std::string(key) + ": out of range");
  return static_cast<T>(v);
}

template <class J>
void requireObject(const J& j, const char* what) {
  if (!j.is_object()) fail(j, std::string(what) + ": not a JSON object");
}

}  // namespace velmora::e2e::jsonform
