/*
 * Pins down the message encoding from three sides: values that survive a round trip, exact bytes,
 * and inputs that must be refused. The round trips and refusals use values on and just past the
 * limits, so a shifted bound shows up in one of them. The last test covers what the decoder
 * tolerates and that its result owns its bytes.
 */
#include "xfer/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::xfer {
namespace {

base::Bytes filled(size_t n) { return base::Bytes(n, 0xab); }

TEST(Message, RoundTripsEachType) {
  // Mostly the largest values allowed, along with messages whose fields are all zero or nearly so.
  std::vector<message> ms = {
      {.Type = msgHello, .Offer = filled(16), .Version = 1},
      {.Type = msgCredit, .From = kMaxChunkFrom, .Credit = kMaxCredit},
      {.Type = msgCredit},
      {.Type = msgData, .Index = 279'620, .Part = 7, .Parts = 8, .Bytes = filled(kMaxPartBytes)},
      {.Type = msgDone, .OK = true},
      {.Type = msgDone, .Code = 1},
      {.Type = msgError, .Code = 255},
  };
  for (const auto& m : ms) {
    auto got = decodeMessage(m.encode());
    ASSERT_TRUE(got.ok()) << int(m.Type);
    EXPECT_EQ(*got, m);
  }
}

TEST(Message, FixedBytes) {
  // With every field at its default, only the type byte is written, and that byte alone decodes
  // again.
  EXPECT_EQ(message{.Type = msgDone}.encode(), base::Bytes{4});
  auto d = decodeMessage(base::Bytes{4});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, message{.Type = msgDone});
  // hello: type, field 1 bytes (key 1*2+1), field 2 varint (key 2*2).
  base::Bytes hello = {1, 0x03, 16};
  // The offer's 16 bytes follow the key 0x03 and the length 16; then key 0x04 carries the version.
  hello.insert(hello.end(), 16, 0x11);
  hello.insert(hello.end(), {0x04, 1});
  EXPECT_EQ((message{.Type = msgHello, .Offer = base::Bytes(16, 0x11), .Version = 1}.encode()), hello);
  // data with Index 0 and Part 0 writes neither.
  EXPECT_EQ((message{.Type = msgData, .Parts = 1, .Bytes = {9}}.encode()), (base::Bytes{3, 0x06, 1, 0x09, 1, 9}));
}

TEST(Message, DecodeRefuses) {
  auto enc = [](message m) { return m.encode(); };
  struct Case {
    std::string name;
    base::Bytes in;
  };
  // encode() checks no limits, so it can build most of these bad messages. The last three are
  // written by hand: key 0x08 with no value after it, a length of 20 with one byte left, and
  // credit's field 1 sent as bytes instead of a number.
  std::vector<Case> cases = {
      {"empty input", {}},
      {"type 0", {0}},
      {"type 6", {6}},
      {"too long", base::Bytes(kMaxFrame + 1, 4)},
      {"hello with a 15-byte offer", enc({.Type = msgHello, .Offer = filled(15), .Version = 1})},
      {"hello with version 0", enc({.Type = msgHello, .Offer = filled(16)})},
      {"credit of 4097", enc({.Type = msgCredit, .Credit = 4097})},
      {"credit from 279622", enc({.Type = msgCredit, .From = 279'622})},
      {"data with 0 parts", enc({.Type = msgData, .Parts = 0, .Bytes = filled(1)})},
      {"data with 9 parts", enc({.Type = msgData, .Parts = 9, .Bytes = filled(1)})},
      {"data part equal to parts", enc({.Type = msgData, .Part = 2, .Parts = 2, .Bytes = filled(1)})},
      {"data without bytes", enc({.Type = msgData, .Parts = 1})},
      {"data of 63489 bytes", enc({.Type = msgData, .Parts = 1, .Bytes = filled(kMaxPartBytes + 1)})},
      {"done with code 256", enc({.Type = msgDone, .Code = 256})},
      {"error with code 256", enc({.Type = msgError, .Code = 256})},
      {"truncated field", {2, 0x08}},
      {"length beyond input", {1, 0x03, 20, 1}},
      {"known field of the wrong kind", {2, 0x03, 1, 1}},
  };
  for (const auto& c : cases) {
    auto got = decodeMessage(c.in);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(got.error().Is(ErrBadMessage)) << c.name;
    EXPECT_EQ(got.error().Text(), "xfer: bad session message");
  }
}

TEST(Message, SkipsOtherTypesFieldsAndCopiesBytes) {
  // A credit carrying a bytes field 4 (data's) and an unknown field 9 still reads.
  base::Bytes in = {2, 0x02, 3, 0x09, 2, 7, 7, 0x12, 5};
  // Read in order: key 0x02 is field 1 with the value 3, key 0x09 is field 4 with the two bytes 7
  // 7, and key 0x12 is field 9 with the value 5. Only the first belongs to a credit.
  auto got = decodeMessage(in);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->From, 3u);
  EXPECT_TRUE(got->Bytes.empty());
  base::Bytes data = message{.Type = msgData, .Parts = 1, .Bytes = {1, 2, 3}}.encode();
  auto d = decodeMessage(data);
  ASSERT_TRUE(d.ok());
  // Overwrites the input after decoding; a message that merely pointed into it would now show
  // zeros.
  data.assign(data.size(), 0);
  EXPECT_EQ(d->Bytes, (base::Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace velmora::xfer
