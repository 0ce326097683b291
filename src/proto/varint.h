// The unsigned LEB128 varint shared by frames and the field codec: 7 bits a byte, least significant
// group first. Readers accept over-long forms but refuse an 11th byte or a value beyond 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace velmora::proto {

inline void AppendUvarint(base::Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v) | 0x80);
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

inline size_t UvarintLen(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

enum class VarintStatus { kOk, kTruncated, kOverflow };

// Reads a varint at in[pos]; on success advances pos.
inline VarintStatus ReadUvarint(base::BytesView in, size_t& pos, uint64_t& value) {
  uint64_t v = 0;
  for (size_t k = 0; k < 10; ++k) {
    if (pos + k >= in.size()) return VarintStatus::kTruncated;
    uint8_t b = in[pos + k];
    if (k == 9 && b > 0x01) return VarintStatus::kOverflow;
    v |= uint64_t(b & 0x7F) << (7 * k);
    if (b < 0x80) {
      pos += k + 1;
      value = v;
      return VarintStatus::kOk;
    }
  }
  return VarintStatus::kOverflow;
}

}  // namespace velmora::proto
