/*
 * Runs the encoder and decoder of the varint header against each other, then feeds the decoder
 * hand-written bytes that the encoder does not produce. The first test takes its expected values
 * from the encoder; the second uses a fixed table of accepted and refused forms.
 */
#include "proto/varint.h"

#include <gtest/gtest.h>

namespace velmora::proto {
namespace {

// Around every power of two: the measured length is the written one, and the value reads back
// whole, but not from any shorter prefix of its bytes.
TEST(Varint, LengthsAndReadsAtEveryBoundary) {
  for (int k = 0; k < 64; ++k) {
    // With k = 7 this gives 127, 128, 129 and the largest 57-bit value: 127 fits one byte, while
    // 128 is the first to need two.
    for (uint64_t v : {(uint64_t(1) << k) - 1, uint64_t(1) << k, (uint64_t(1) << k) + 1, ~uint64_t(0) >> k}) {
      SCOPED_TRACE(v);
      uint8_t buf[MaxUvarintLen];
      size_t n = size_t(PutUvarint(buf, v) - buf);
      EXPECT_EQ(UvarintLen(v), n);
      for (size_t cut = 0; cut <= n; ++cut) {
        const uint8_t* p = buf;
        uint64_t got = 0;
        bool ok = GetUvarint(p, buf + cut, got);
        EXPECT_EQ(ok, cut == n);
        if (ok) {
          EXPECT_EQ(got, v);
          EXPECT_EQ(p, buf + n);
        } else {
          EXPECT_EQ(p, buf) << "a failed read consumes nothing";
        }
      }
    }
  }
}

TEST(Varint, OverLongAndOverflowingForms) {
  struct Case {
    base::Bytes in;
    bool ok;
    uint64_t value;
    // How far the pointer moves: 0 for a refused form, and for FF 7F 05 it is 2, the 05 staying
    // unread.
    size_t used;
  } cases[] = {
      {{0x80, 0x00}, true, 0, 2},
      {{0xFF, 0x7F, 0x05}, true, 0x3FFF, 2},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, true, uint64_t(1) << 63, 10},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, false, 0, 0},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, 0, 0},
      {{0x80}, false, 0, 0},
      {{}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::Hex(c.in));
    const uint8_t* p = c.in.data();
    uint64_t v = 0;
    EXPECT_EQ(GetUvarint(p, c.in.data() + c.in.size(), v), c.ok);
    EXPECT_EQ(size_t(p - c.in.data()), c.used);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

}  // namespace
}  // namespace velmora::proto
