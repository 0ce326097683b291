/*
 * Sorts the two keys bytewise, hashes a fixed label followed by both, and prints the digest as
 * twelve decimal groups.
 */
#include "e2e/safety_number.h"

#include <algorithm>
#include <cstdio>

#include "e2e/primitives.h"

namespace velmora::e2e {

std::string SafetyNumber(base::BytesView a, base::BytesView b) {
  // Unsigned bytewise order, a prefix first; equal keys keep the argument order.
  bool swap = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
  base::BytesView first = swap ? b : a, second = swap ? a : b;
  base::Bytes in = base::ToBytes("velmora-safety-v1");
  base::Append(in, first);
  base::Append(in, second);
  Key32 d = Sha256(in);
  std::string out;
  out.reserve(71);
  for (int i = 0; i < 12; ++i) {
    // Each group takes its own two bytes plus one of the last eight: i = 9 reads bytes 18, 19 and
    // 25.
    uint32_t v = uint32_t(d[2 * i]) << 16 | uint32_t(d[2 * i + 1]) << 8 | d[24 + i % 8];
    char group[8];
    std::snprintf(group, sizeof group, "%05u", v % 100000);
    if (i) out.push_back(' ');
    out += group;
  }
  return out;
}

}  // namespace velmora::e2e
