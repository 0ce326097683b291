#include "store/adiantum.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/bytes.h"
#include "base/json.h"

namespace velmora::store {
namespace {

using base::Bytes;

Bytes hex(const std::string& s) {
  auto r = base::FromHex(s);
  EXPECT_TRUE(r.ok()) << s;
  return r.ok() ? *r : Bytes{};
}

Adiantum mustKey(const Bytes& key) {
  auto a = Adiantum::New(key);
  EXPECT_TRUE(a.ok());
  return std::move(a).value();
}

Bytes seq(size_t n, uint8_t start = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(start + i * 7);
  return b;
}

// The construction's published vectors, copied beside the test: every tweak length and block size.
TEST(AdiantumTest, PublishedVectors) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/src/store/testdata/adiantum-xchacha12-aes256.json");
  ASSERT_TRUE(in) << "test vectors missing";
  std::stringstream ss;
  ss << in.rdbuf();
  auto vectors = base::Json::parse(ss.str());
  ASSERT_EQ(vectors.size(), 150u);
  // Each vector path the processor offers must give the same bytes.
  struct restore {
    ~restore() { setAdiantumPathForTests(adiantumPath::best); }
  } restoreAfter;
  for (adiantumPath path : {adiantumPath::best, adiantumPath::avx2, adiantumPath::sse2}) {
    setAdiantumPathForTests(path);
    for (const auto& v : vectors) {
      SCOPED_TRACE(testing::Message() << v["description"].get<std::string>() << " tweak "
                                      << v["tweak"].get<std::string>() << " path " << static_cast<int>(path));
      Adiantum a = mustKey(hex(v["key"]));
      Bytes tweak = hex(v["tweak"]);
      Bytes plain = hex(v["plaintext"]);
      Bytes cipher = hex(v["ciphertext"]);
      Bytes block = plain;
      ASSERT_TRUE(a.Encrypt(block, tweak).ok());
      EXPECT_EQ(base::Hex(block), base::Hex(cipher));
      ASSERT_TRUE(a.Decrypt(block, tweak).ok());
      EXPECT_EQ(base::Hex(block), base::Hex(plain));
    }
  }
}

TEST(AdiantumTest, RoundTripsForTweakAndBlockSizes) {
  Adiantum a = mustKey(seq(32, 3));
  for (size_t tweakLen : {0, 1, 8, 15, 16, 17, 31, 32, 33, 100}) {
    for (size_t n : {16, 17, 31, 32, 63, 64, 255, 256, 257, 1023, 1024, 1040, 1041, 4096, 5000}) {
      SCOPED_TRACE(testing::Message() << "tweak " << tweakLen << " block " << n);
      Bytes tweak = seq(tweakLen, 9);
      Bytes plain = seq(n, 1);
      Bytes block = plain;
      ASSERT_TRUE(a.Encrypt(block, tweak).ok());
      EXPECT_NE(block, plain);
      ASSERT_TRUE(a.Decrypt(block, tweak).ok());
      EXPECT_EQ(block, plain);
    }
  }
}

// A wide-block cipher has no local effects: one changed ciphertext byte, anywhere, spoils the
// whole plaintext block, and another tweak gives another ciphertext.
TEST(AdiantumTest, ChangedByteSpoilsWholeBlock) {
  Adiantum a = mustKey(seq(32, 5));
  Bytes tweak = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes plain(4096, 0);
  Bytes cipher = plain;
  ASSERT_TRUE(a.Encrypt(cipher, tweak).ok());
  for (size_t pos : {size_t{0}, size_t{2000}, size_t{4079}, size_t{4080}, size_t{4095}}) {
    SCOPED_TRACE(pos);
    Bytes bad = cipher;
    bad[pos] ^= 0x01;
    ASSERT_TRUE(a.Decrypt(bad, tweak).ok());
    size_t same = 0;
    for (size_t i = 0; i < bad.size(); i++) same += bad[i] == plain[i];
    // A random block matches about 1/256 of the bytes.
    EXPECT_LT(same, 64u);
    // The first and last 16 bytes are both spoilt, whichever side the change was on.
    EXPECT_NE(Bytes(bad.begin(), bad.begin() + 16), Bytes(16, 0));
    EXPECT_NE(Bytes(bad.end() - 16, bad.end()), Bytes(16, 0));
  }
  Bytes other = plain;
  Bytes tweak2 = tweak;
  tweak2[0] ^= 1;
  ASSERT_TRUE(a.Encrypt(other, tweak2).ok());
  EXPECT_NE(other, cipher);
}

TEST(AdiantumTest, RejectsBadSizes) {
  EXPECT_TRUE(Adiantum::New(Bytes(16, 1)).error().Is(errAdiantumKey));
  EXPECT_TRUE(Adiantum::New(Bytes(33, 1)).error().Is(errAdiantumKey));
  Adiantum a = mustKey(Bytes(32, 1));
  Bytes shortBlock(15, 0);
  EXPECT_TRUE(a.Encrypt(shortBlock, {}).Is(errAdiantumShort));
  EXPECT_TRUE(a.Decrypt(shortBlock, {}).Is(errAdiantumShort));
}

}  // namespace
}  // namespace velmora::store
