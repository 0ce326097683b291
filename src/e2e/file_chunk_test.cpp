/*
 * Checks chunk sealing from the outside: which positions open a chunk, the exact nonce bytes,
 * damaged input, key lengths and a whole file cut and rejoined. The fixture gives each test a new
 * random key and a short plaintext. Failures are compared with the shared error values, because
 * callers tell them apart that way.
 */
#include "e2e/file_chunk.h"

#include <gtest/gtest.h>

#include "base/random.h"
#include "e2e/errors.h"
#include "e2e/primitives.h"

namespace velmora::e2e {
namespace {

using base::Bytes;

class FileChunkTest : public ::testing::Test {
 protected:
  Bytes key = base::RandomBytes(32);
  Bytes plain = base::ToBytes("one chunk of a file");
};

TEST_F(FileChunkTest, EmptyChunk) {
  auto s = SealChunk(key, 0, 1, {});
  ASSERT_TRUE(s.ok());
  // An empty plaintext still yields the 16-byte tag, so an empty file has one chunk that can be
  // authenticated.
  EXPECT_EQ(s->size(), 16u);
  auto p = OpenChunk(key, 0, 1, *s);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->empty());
}

TEST_F(FileChunkTest, BoundToItsPlace) {
  auto s = SealChunk(key, 3, 10, plain);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->size(), plain.size() + 16);
  // Only the index and the "is last" flag matter, not count itself. Index 3 sealed as 3 of 10
  // opens with count 5, 1000 or even 0, as 3 + 1 equals none of them; count 4 makes it the last
  // chunk and fails. The row with 2^32 added shows that the upper half of the index counts too.
  struct Case {
    uint64_t index, count;
    bool opens;
  } cases[] = {
      {3, 10, true},  {3, 5, true},   {3, 1000, true}, {3, 0, true},
      {4, 10, false}, {3, 4, false},  {2, 10, false},  {3 + (1ull << 32), 10, false},
  };
  for (const auto& c : cases) {
    auto r = OpenChunk(key, c.index, c.count, *s);
    if (c.opens) {
      ASSERT_TRUE(r.ok()) << c.index << "/" << c.count;
      EXPECT_EQ(*r, plain);
    } else {
      EXPECT_EQ(r.ok() ? "opened" : r.error().Text(), "e2e: file chunk is corrupt or out of place")
          << c.index << "/" << c.count;
    }
  }
  EXPECT_TRUE(OpenChunk(base::RandomBytes(32), 3, 10, *s).error().Is(ErrChunk));
}

TEST_F(FileChunkTest, NonceLayout) {
  // Index 0 of 1 is the last chunk: flag 0x01 in byte 0, the index big-endian in bytes 4-11.
  struct Case {
    uint64_t index, count;
    Bytes nonce;
  } cases[] = {
      {0, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0x0102030405060708, 0x0102030405060709, {1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {258, 1000, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}},
  };
  // Sealing is deterministic for a given key, nonce, label and plaintext, so equal output proves
  // the layout. In the last row 258 is 0x0102, hence the final bytes 1 and 2.
  for (const auto& c : cases) {
    auto got = SealChunk(key, c.index, c.count, plain);
    auto want = ChaChaSeal(key, c.nonce, base::ToBytes("velmora-file-v1"), plain);
    ASSERT_TRUE(got.ok() && want.ok());
    EXPECT_EQ(*got, *want) << c.index << "/" << c.count;
  }
}

TEST_F(FileChunkTest, CorruptOrShort) {
  auto s = SealChunk(key, 0, 1, plain);
  ASSERT_TRUE(s.ok());
  // Walks through ciphertext and tag alike, flipping one bit at a time.
  for (size_t at = 0; at < s->size(); ++at) {
    Bytes bad = *s;
    bad[at] ^= 0x01;
    EXPECT_TRUE(OpenChunk(key, 0, 1, bad).error().Is(ErrChunk)) << at;
  }
  // Inputs too short to hold even the 16-byte tag give the same error as a failed tag.
  for (size_t n : {0, 1, 15}) EXPECT_TRUE(OpenChunk(key, 0, 1, Bytes(n)).error().Is(ErrChunk)) << n;
  Bytes longer = *s;
  longer.push_back(0);
  EXPECT_TRUE(OpenChunk(key, 0, 1, longer).error().Is(ErrChunk));
}

TEST_F(FileChunkTest, KeyLengthErrorPassesThrough) {
  for (size_t n : {0, 16, 31, 33}) {
    EXPECT_TRUE(SealChunk(Bytes(n), 0, 1, plain).error().Is(ErrKeySize)) << n;
    // The sealed input is 32 bytes, long enough for a tag, so only the key length can be at fault.
    EXPECT_TRUE(OpenChunk(Bytes(n), 0, 1, Bytes(32)).error().Is(ErrKeySize)) << n;
  }
}

TEST_F(FileChunkTest, WholeFileInFullChunks) {
  Bytes file = base::RandomBytes(kChunkSize * 2 + 100);
  // Rounds up: the file has 491,620 bytes, two full chunks and 100 bytes more, which makes 3.
  const uint64_t count = (file.size() + kChunkSize - 1) / kChunkSize;
  ASSERT_EQ(count, 3u);
  std::vector<Bytes> sealed;
  for (uint64_t i = 0; i < count; ++i) {
    size_t at = i * kChunkSize;
    auto s = SealChunk(key, i, count, base::BytesView(file).subspan(at, std::min(kChunkSize, file.size() - at)));
    ASSERT_TRUE(s.ok());
    sealed.push_back(*s);
  }
  Bytes back;
  for (uint64_t i = 0; i < count; ++i) {
    auto p = OpenChunk(key, i, count, sealed[i]);
    ASSERT_TRUE(p.ok()) << i;
    base::Append(back, *p);
  }
  EXPECT_EQ(back, file);
  // With count 2, index 1 is expected to carry the last-chunk flag, but it was sealed without it.
  // The next check is the reverse: chunk 2 was sealed as last and count 4 says it isn't.
  EXPECT_TRUE(OpenChunk(key, 1, 2, sealed[1]).error().Is(ErrChunk)) << "cut short after a chunk not sealed as last";
  EXPECT_TRUE(OpenChunk(key, 2, 4, sealed[2]).error().Is(ErrChunk)) << "extended after its last chunk";
}

}  // namespace
}  // namespace velmora::e2e
