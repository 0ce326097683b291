/*
 * Converts bytes to and from hex and base64 and compares them in constant time. Hex is done by
 * hand; base64 and the comparison go through libsodium, with EnsureSodium called before it is
 * used.
 */
#include "base/bytes.h"

#include <sodium.h>

#include "base/sodium_init.h"

namespace velmora::base {

std::string Hex(BytesView b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (uint8_t c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

Result<Bytes> FromHex(std::string_view s) {
  if (s.size() % 2) return Error::New("base: odd hex length");
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out(s.size() / 2);
  for (size_t k = 0; k < out.size(); ++k) {
    int hi = val(s[2 * k]), lo = val(s[2 * k + 1]);
    if (hi < 0 || lo < 0) return Error::New("base: invalid hex");
    // High digit first: "1f" gives 1 and 15, so 1 * 16 + 15 = 31. Both letter cases are read,
    // though Hex writes lower case.
    out[k] = uint8_t(hi << 4 | lo);
  }
  return out;
}

std::string Base64(BytesView b) {
  if (b.empty()) return {};
  EnsureSodium();
  std::string out(sodium_base64_encoded_len(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the NUL: one byte needs 5, of which 4 are text.
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Result<Bytes> FromBase64(std::string_view s) {
  EnsureSodium();
  if (s.empty()) return Bytes{};
  if (s.size() % 4) return Error::New("base: invalid base64");
  // An upper bound, cut to the real length below: "Zg==" gets room for 3 bytes and fills 1.
  Bytes out(s.size() / 4 * 3);
  size_t len = 0;
  const char* end = nullptr;
  // With an end pointer given, sodium stops at a foreign character without failing, so "Zm9v!!!!"
  // is caught only by comparing end.
  if (sodium_base642bin(out.data(), out.size(), s.data(), s.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != s.data() + s.size()) {
    return Error::New("base: invalid base64");
  }
  out.resize(len);
  return out;
}

bool ConstantTimeEqual(BytesView a, BytesView b) {
  // Unequal lengths return at once; only the contents are compared in constant time.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  EnsureSodium();
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace velmora::base
