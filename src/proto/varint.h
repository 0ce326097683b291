// The unsigned LEB128 varint shared by frames and the field codec: 7 bits a byte, least significant
// group first. Readers accept over-long forms but refuse an 11th byte or a value beyond 64 bits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace velmora::proto {

// At most 10 bytes for any 64-bit value.
inline constexpr size_t MaxUvarintLen = 10;

// ceil(bits / 7) without a division: exact for every bit width from 1 to 64.
inline constexpr size_t UvarintLen(uint64_t v) { return (size_t(std::bit_width(v | 1) - 1) * 9 + 73) / 64; }

// Writes v at p, which has room for UvarintLen(v) bytes, and returns the byte after it.
inline uint8_t* PutUvarint(uint8_t* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v) | 0x80;
    v >>= 7;
  }
  *p++ = static_cast<uint8_t>(v);
  return p;
}

inline void AppendUvarint(base::Bytes& out, uint64_t v) {
  uint8_t tmp[MaxUvarintLen];
  out.insert(out.end(), tmp, PutUvarint(tmp, v));
}

namespace detail {

// Any varint form: p[0] has its high bit set or the input is short. The bounds are checked once
// when ten bytes remain, byte by byte only near the end of the input.
[[gnu::noinline]] inline bool getUvarintSlow(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
  size_t avail = size_t(end - p);
  size_t limit = avail < MaxUvarintLen ? avail : MaxUvarintLen;
  uint64_t v = 0;
  for (size_t k = 0; k < limit; ++k) {
    uint8_t b = p[k];
    if (k == 9 && b > 0x01) return false;
    v |= uint64_t(b & 0x7F) << (7 * k);
    if (b < 0x80) {
      p += k + 1;
      value = v;
      return true;
    }
  }
  return false;  // ran off the end, or would need an 11th byte
}

}  // namespace detail

// Reads a varint at p, below end; on success advances p. One- and two-byte forms (every key and
// every length below 16 KiB) take the inline path.
inline bool GetUvarint(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
  if (p < end && p[0] < 0x80) {
    value = p[0];
    ++p;
    return true;
  }
  if (end - p >= 2 && p[1] < 0x80) {
    value = uint64_t(p[0] & 0x7F) | uint64_t(p[1]) << 7;
    p += 2;
    return true;
  }
  return detail::getUvarintSlow(p, end, value);
}

}  // namespace velmora::proto
