// Byte strings and their text forms: hex, standard base64 with padding (the stored JSON form of
// byte strings), and a constant-time comparison for secrets.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmora::base {

using Bytes = std::vector<uint8_t>;
using BytesView = std::span<const uint8_t>;

inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string_view AsString(BytesView b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}
inline BytesView AsBytes(std::string_view s) {
  return BytesView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
inline void Append(Bytes& to, BytesView b) { to.insert(to.end(), b.begin(), b.end()); }

std::string Hex(BytesView b);
Result<Bytes> FromHex(std::string_view s);
std::string Base64(BytesView b);
// Strict standard base64 with padding; anything else is an error.
Result<Bytes> FromBase64(std::string_view s);
bool ConstantTimeEqual(BytesView a, BytesView b);

}  // namespace velmora::base
