// JSON through nlohmann-json. Text from other devices may be invalid UTF-8, so dumping always
// replaces bad bytes with U+FFFD instead of throwing. Use ordered_json where key order is fixed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"

namespace velmora::base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline std::string DumpJson(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}
inline std::string DumpJson(const OrderedJson& j) {
  return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Adds a member the object does not have yet. An ordered object's operator[] first searches all its
// members, so building a large one key by key takes quadratic time; callers whose keys are known to
// be new (the keys of a map) append them instead. `obj` must be an object.
inline void AddNewMember(OrderedJson& obj, std::string key, OrderedJson value) {
  auto& members = static_cast<OrderedJson::object_t::Container&>(obj.get_ref<OrderedJson::object_t&>());
  members.emplace_back(std::move(key), std::move(value));
}
inline void AddNewMember(Json& obj, std::string key, Json value) { obj.emplace(std::move(key), std::move(value)); }

// Parses without throwing; the error text is "base: invalid JSON: " and the parser's message.
Result<Json> ParseJson(std::string_view text);
Result<OrderedJson> ParseOrderedJson(std::string_view text);

}  // namespace velmora::base
