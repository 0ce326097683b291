/*
 * Checks the text forms of bytes against known values, then the replaceable random source and the
 * JSON helpers' handling of bad input.
 */
#include "base/bytes.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/random.h"

namespace velmora::base {
namespace {

TEST(Bytes, Base64IsStandardWithPadding) {
  struct Case {
    // Lengths 0 to 3 cover each padding case, and the last pair yields "+" and "/", which the
    // URL-safe alphabet lacks.
    std::string raw, b64;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64(AsBytes(c.raw)), c.b64);
    auto back = FromBase64(c.b64);
    ASSERT_TRUE(back.ok()) << c.b64;
    EXPECT_EQ(AsString(*back), c.raw);
  }
  // Three of these fail on length alone; "Z===" and "-_8=" have four characters and must be
  // refused by the decoder.
  for (const char* bad : {"Zg", "Zg=", "Z===", "-_8=", "Zm9v!"}) EXPECT_FALSE(FromBase64(bad).ok()) << bad;
}

TEST(Bytes, HexAndConstantTimeEqual) {
  EXPECT_EQ(Hex(ToBytes("\x01\xab")), "01ab");
  EXPECT_EQ(*FromHex("01AB"), ToBytes("\x01\xab"));
  EXPECT_FALSE(FromHex("0g").ok());
  EXPECT_TRUE(ConstantTimeEqual(ToBytes("abc"), ToBytes("abc")));
  EXPECT_FALSE(ConstantTimeEqual(ToBytes("abc"), ToBytes("abd")));
  EXPECT_FALSE(ConstantTimeEqual(ToBytes("abc"), ToBytes("ab")));
}

TEST(Random, ScopedSourceIsUsedAndRestored) {
  {
    ScopedRandomSource fixed([](std::span<uint8_t> out) { std::fill(out.begin(), out.end(), 7); });
    EXPECT_EQ(RandomBytes(3), (Bytes{7, 7, 7}));
  }
  // The block has ended, so the fixed source must be gone; 32 sevens by chance are out of the
  // question.
  EXPECT_NE(RandomBytes(32), Bytes(32, 7));
}

TEST(Json, InvalidUTF8IsReplacedNotThrown) {
  // The byte 0xFF never occurs in UTF-8; it is written as U+FFFD, the bytes EF BF BD.
  Json j = {{"t", std::string("ok\xff")}};
  EXPECT_EQ(DumpJson(j), "{\"t\":\"ok\xef\xbf\xbd\"}");
  EXPECT_FALSE(ParseJson("{").ok());
}

}  // namespace
}  // namespace velmora::base
