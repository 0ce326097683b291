/*
 * Seals messages into frames at one end of a session and opens them at the other, where both ends
 * hold the same key and session id and differ in their direction byte. A frame is that byte, an
 * eight-byte big-endian counter, the encrypted message and a 16-byte tag. Sealing takes the next
 * counter, starting at 1, and opening a frame uses its counter up, so the order of seal and open
 * calls matters in these tests. The replay window of 1024 counters is tried both by itself and
 * through the sealer, and the cipher and nonce layout are checked against a published vector.
 */
#include "xfer/sealer.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::xfer {
namespace {

base::Bytes key() { return base::Bytes(32, 0x42); }
base::Bytes session() { return base::Bytes(16, 0x07); }

struct pair {
  std::unique_ptr<sealer> getter, seeder;
};
pair makePair() {
  auto g = sealer::make(key(), session(), kGetter);
  auto s = sealer::make(key(), session(), kSeeder);
  EXPECT_TRUE(g.ok() && s.ok());
  return {std::move(g).value(), std::move(s).value()};
}

message hello() { return {.Type = msgHello, .Offer = base::Bytes(16, 1), .Version = 1}; }

// Reads bytes 1 to 8 as a big-endian number, most significant first: 0,0,0,0,0,0,1,2 gives 258.
// Byte 0 is the direction and is skipped.
uint64_t counterOf(const base::Bytes& f) {
  uint64_t c = 0;
  for (int i = 1; i < 9; ++i) c = c << 8 | f[i];
  return c;
}

TEST(Sealer, FramesAndTheirOpening) {
  auto p = makePair();
  base::Bytes f1 = p.getter->seal(hello());
  base::Bytes f2 = p.getter->seal(message{.Type = msgCredit, .Credit = 8});
  EXPECT_EQ(f1[0], kGetter);
  EXPECT_EQ(counterOf(f1), 1u);
  EXPECT_EQ(counterOf(f2), 2u);
  // Nine bytes of header and a 16-byte tag surround the encoded message; the cipher adds no
  // padding.
  EXPECT_EQ(f1.size(), 9 + hello().encode().size() + 16);

  auto m = p.seeder->open(f1);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m, hello());
  // Opened twice: refused the second time.
  EXPECT_FALSE(p.seeder->open(f1).ok());
  EXPECT_TRUE(p.seeder->open(f2).ok());
  // The seeder's own first frame also counts from 1, in its own direction.
  base::Bytes back = p.seeder->seal(hello());
  EXPECT_EQ(back[0], kSeeder);
  EXPECT_EQ(counterOf(back), 1u);
  EXPECT_TRUE(p.getter->open(back).ok());
}

TEST(Sealer, RefusedFrames) {
  auto p = makePair();
  base::Bytes good = p.getter->seal(hello());
  // Both of these seal in the getter's direction, so their frames differ from a genuine one in the
  // key or the session alone.
  auto other = sealer::make(base::Bytes(32, 0x43), session(), kGetter);
  auto otherSession = sealer::make(key(), base::Bytes(16, 0x08), kGetter);
  ASSERT_TRUE(other.ok() && otherSession.ok());

  base::Bytes zero = good;
  for (int i = 1; i < 9; ++i) zero[i] = 0;
  base::Bytes flipped = good;
  flipped.back() ^= 1;
  base::Bytes renumbered = good;
  // Byte 8 is the lowest byte of the counter, so the frame now claims counter 5 while its tag was
  // made for counter 1.
  renumbered[8] = 5;
  struct Case {
    std::string name;
    base::Bytes frame;
  };
  std::vector<Case> cases = {
      {"counter 0", zero},
      {"reflected (own direction)", p.seeder->seal(hello())},
      {"24 bytes", base::Bytes(good.begin(), good.begin() + 24)},
      {"65601 bytes", [&] {
         base::Bytes b = good;
         b.resize(65'601);
         return b;
       }()},
      {"tag changed", flipped},
      {"counter changed", renumbered},
      {"another key", (*other)->seal(hello())},
      {"another session", (*otherSession)->seal(hello())},
      {"plaintext not a message", [&] {
         // A genuine seal of bytes that are no message.
         base::Bytes ad = base::ToBytes("velmora-xfer-v1");
         base::Append(ad, session());
         // The header is written by hand: direction, then counter 9. The nonce below must use the
         // same two values, or the frame would fail on its tag instead of on its contents.
         base::Bytes f = {kGetter, 0, 0, 0, 0, 0, 0, 0, 9};
         auto n = frameNonce(kGetter, 9);
         aeadSeal(f, key(), n, ad, base::Bytes(16, 0));
         return f;
       }()},
  };
  for (const auto& c : cases) {
    auto got = p.seeder->open(c.frame);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Text(), "xfer: bad session message") << c.name;
  }
  // None of the refusals moved the window: the genuine frame still opens.
  EXPECT_TRUE(p.seeder->open(good).ok());
}

TEST(Sealer, LargestFrameFitsAndOpens) {
  auto p = makePair();
  message big{.Type = msgData, .Index = kMaxChunkFrom, .Part = 7, .Parts = 8, .Bytes = base::Bytes(kMaxPartBytes, 3)};
  base::Bytes f = p.seeder->seal(big);
  // Below the 65'601 bytes refused above, so the largest part still passes the size check.
  EXPECT_EQ(f.size(), 63'526u);
  auto m = p.getter->open(f);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Bytes.size(), kMaxPartBytes);
}

TEST(Sealer, KeyLength) {
  auto s = sealer::make(base::Bytes(31, 0), session(), kGetter);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "chacha20poly1305: bad key length");
}

TEST(Replay, Window) {
  struct Step {
    uint64_t counter;
    bool fresh;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  std::vector<Case> cases = {
      {"1023 below max once, 1024 never", {{5000, true}, {3977, true}, {3977, false}, {3976, false}, {5000, false}}},
      {"jump clears the ring", {{10, true}, {2000, true}, {1500, true}, {976, false}, {10, false}, {1999, true}}},
      {"out of order inside the window", {{3, true}, {1, true}, {2, true}, {1, false}, {4, true}}},
      {"exactly 1024 ahead", {{1, true}, {1025, true}, {1, false}, {2, true}}},
  };
  for (const auto& c : cases) {
    replay r;
    for (const auto& s : c.steps) {
      EXPECT_EQ(r.fresh(s.counter), s.fresh) << c.name << " at " << s.counter;
      // A counter is marked after fresh accepts it, so the second 3977 above meets the mark left
      // by the first.
      if (r.fresh(s.counter)) r.mark(s.counter);
    }
  }
}

// A forged frame far ahead is refused and does not push genuine frames out of the window.
TEST(Replay, ForgedFrameMovesNothing) {
  auto p = makePair();
  std::vector<base::Bytes> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(p.getter->seal(hello()));
  base::Bytes forged = frames[0];
  // Byte 1 is the top byte of the counter, which becomes 0x7f00000000000001.
  forged[1] = 0x7f;  // counter far ahead, tag no longer fits
  EXPECT_FALSE(p.seeder->open(forged).ok());
  EXPECT_TRUE(p.seeder->open(frames[2]).ok());
  EXPECT_TRUE(p.seeder->open(frames[0]).ok());
  EXPECT_TRUE(p.seeder->open(frames[1]).ok());
}

// RFC 8439 section 2.8.2, with the nonce built the way frames build theirs.
TEST(Sealer, Rfc8439Vector) {
  auto n = frameNonce(7, 0x4041424344454647);
  // The first argument fills one byte, three zero bytes follow, and the counter takes the last
  // eight, big-endian.
  EXPECT_EQ(base::Hex(n), "070000004041424344454647");
  base::Bytes k;
  for (int i = 0x80; i < 0xa0; ++i) k.push_back(uint8_t(i));
  base::Bytes ad = {0x50, 0x51, 0x52, 0x53, 0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7};
  std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  base::Bytes out;
  aeadSeal(out, k, n, ad, base::AsBytes(text));
  EXPECT_EQ(base::Hex(out),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e"
            "060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576"
            "d26586cec64b6116"
            "1ae10b594f09e26a7e902ecbd0600691");
  auto back = aeadOpen(k, n, ad, out);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(base::AsString(*back), text);
}

}  // namespace
}  // namespace velmora::xfer
