// Strict readers for the stored JSON forms: a missing key or null reads as the zero value, a value of
// the wrong kind is an error (the record is then unreadable), unknown keys are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/json.h"
#include "base/result.h"

namespace velmora::store {

base::Status JsonWrongKind(std::string_view key);

base::Status ReadJson(const base::Json& obj, std::string_view key, uint64_t& out);
base::Status ReadJson(const base::Json& obj, std::string_view key, int64_t& out);
base::Status ReadJson(const base::Json& obj, std::string_view key, bool& out);
base::Status ReadJson(const base::Json& obj, std::string_view key, std::string& out);
// Standard base64 with padding.
base::Status ReadJson(const base::Json& obj, std::string_view key, base::Bytes& out);

// The value under key when it is present and not null, else null.
const base::Json* JsonMember(const base::Json& obj, std::string_view key);

// Writers of the omit-when-empty rule.
template <class V>
void PutIf(base::OrderedJson& j, const char* key, const V& v, bool present) {
  if (present) j[key] = v;
}
// A byte string: base64 text, null when empty.
inline base::OrderedJson BytesJson(const base::Bytes& b) {
  if (b.empty()) return nullptr;
  return base::Base64(b);
}

}  // namespace velmora::store
