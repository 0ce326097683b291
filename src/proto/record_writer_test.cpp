// The record writer measures a record before writing it once in place. These tests hold it to a
// reference that writes every nested record into its own buffer first and copies it (the plain
// form of the codec), over records whose nesting, emptiness and length forms vary.
#include <gtest/gtest.h>

#include <random>

#include "proto/record.h"

namespace velmora::proto {
namespace {

using base::Bytes;

enum class Tone : int32_t { Low = -1, None = 0, High = 2 };

struct Leaf {
  uint64_t A = 0;
  int32_t S = 0;
  bool B = false;
  std::string T;
  Bytes D;
  Tone E = Tone::None;
  static constexpr auto fields() {
    return std::tuple{F(1, &Leaf::A), F(2, &Leaf::S), F(3, &Leaf::B), F(4, &Leaf::T), F(5, &Leaf::D), F(6, &Leaf::E)};
  }
  VELMORA_RECORD(Leaf)
};

struct Mid {
  Leaf One;
  std::optional<Leaf> Maybe;
  std::vector<Leaf> Many;
  std::vector<uint64_t> Nums;
  std::vector<std::string> Names;
  static constexpr auto fields() {
    return std::tuple{F(1, &Mid::One), F(2, &Mid::Maybe), F(3, &Mid::Many), F(4, &Mid::Nums), F(5, &Mid::Names)};
  }
  VELMORA_RECORD(Mid)
};

// Field 70 takes a two-byte key; the kept unknown fields go out last.
struct Top {
  std::string Title;
  Mid Body;
  std::vector<Mid> Parts;
  std::optional<Mid> Extra;
  Bytes Rest;
  static constexpr auto fields() {
    return std::tuple{F(1, &Top::Title), F(2, &Top::Body), F(3, &Top::Parts), F(70, &Top::Extra),
                      Unknown(&Top::Rest)};
  }
  VELMORA_RECORD(Top)
};

// The reference: the Encoder's single-field operations, a nested record written to a buffer of
// its own and then copied as a byte string (so an empty one is not written).
Bytes refLeaf(const Leaf& l) {
  Encoder e;
  e.Uint(1, l.A);
  e.Int(2, l.S);
  e.Bool(3, l.B);
  e.String(4, l.T);
  e.Bytes(5, l.D);
  e.Int(6, int64_t(l.E));
  return e.Take();
}
Bytes refMid(const Mid& m) {
  Encoder e;
  e.Bytes(1, refLeaf(m.One));
  if (m.Maybe) e.Bytes(2, refLeaf(*m.Maybe));
  for (const Leaf& l : m.Many) e.Bytes(3, refLeaf(l));
  for (uint64_t v : m.Nums) e.Uint(4, v);
  for (const std::string& s : m.Names) e.String(5, s);
  return e.Take();
}
Bytes refTop(const Top& t) {
  Encoder e;
  e.String(1, t.Title);
  e.Bytes(2, refMid(t.Body));
  for (const Mid& m : t.Parts) e.Bytes(3, refMid(m));
  if (t.Extra) e.Bytes(70, refMid(*t.Extra));
  e.Raw(t.Rest);
  return e.Take();
}

Bytes filled(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + seed);
  return b;
}

// Checks one record every way the writer can be reached.
void expectWrittenLikeReference(const Top& t) {
  const Bytes want = refTop(t);
  EXPECT_EQ(Marshal(t), want);
  EXPECT_EQ(SizeOf(t), want.size());

  // Into an encoder that already holds fields, twice in a row (the size plan is reused).
  Encoder e;
  e.Uint(9, 5);
  t.MarshalTo(e);
  t.MarshalTo(e);
  Bytes twice = {0x12, 0x05};
  base::Append(twice, want);
  base::Append(twice, want);
  EXPECT_EQ(e.Out(), twice);

  // As a nested field: nothing at all when the record is empty.
  Encoder n;
  n.Message(3, t);
  Encoder nref;
  nref.Bytes(3, want);
  EXPECT_EQ(n.Out(), nref.Out());

  // Reading back and writing again gives the same bytes.
  Top back;
  ASSERT_TRUE(back.Unmarshal(want).ok());
  EXPECT_EQ(Marshal(back), want);
}

TEST(RecordWriter, MatchesTheReference) {
  const Leaf full{.A = 300, .S = -7, .B = true, .T = "leaf", .D = {1, 2, 3}, .E = Tone::Low};
  struct Case {
    const char* name;
    Top rec;
  } cases[] = {
      {"empty record", Top{}},
      {"only empty nested records", Top{.Body = Mid{.One = Leaf{}, .Maybe = Leaf{}, .Many = {Leaf{}, Leaf{}}},
                                        .Parts = {Mid{}, Mid{.Many = {Leaf{}}}},
                                        .Extra = Mid{}}},
      {"empty elements between full ones",
       Top{.Parts = {Mid{}, Mid{.One = full}, Mid{.Many = {Leaf{}, full, Leaf{}}}, Mid{}}}},
      {"optional present and absent", Top{.Body = Mid{.Maybe = full}, .Extra = Mid{.Maybe = Leaf{.A = 1}}}},
      {"zero numbers and empty strings in lists",
       Top{.Body = Mid{.Nums = {5, 0, 7, 0}, .Names = {"", "a", ""}}}},
      {"negative numbers take ten bytes", Top{.Body = Mid{.One = Leaf{.S = -1, .E = Tone::Low}}}},
      {"lengths of one, two and three bytes",
       Top{.Parts = {Mid{.One = Leaf{.D = filled(127, 1)}}, Mid{.One = Leaf{.D = filled(128, 2)}},
                     Mid{.One = Leaf{.D = filled(16383, 3)}}, Mid{.One = Leaf{.D = filled(16384, 4)}}}}},
      {"nested length crossing 127 by its children",
       Top{.Body = Mid{.Many = {Leaf{.T = std::string(60, 'x')}, Leaf{.T = std::string(60, 'y')}}}}},
      {"large byte strings deep inside",
       Top{.Title = "t", .Body = Mid{.One = Leaf{.A = 1, .D = filled(5000, 5)}, .Many = {Leaf{.D = filled(200000, 6)}}},
           .Extra = Mid{.Many = {Leaf{.D = filled(4096, 7)}, Leaf{.D = filled(4095, 8)}}}}},
      {"unknown fields written last", Top{.Title = "x", .Body = Mid{.One = full}, .Rest = {0x00, 0x07, 0x0B, 0x01, 'q'}}},
      {"unknown fields alone", Top{.Rest = {0x08, 0x01}}},
      {"hundreds of nested records, some empty", [] {
         Top t;
         for (uint64_t i = 0; i < 300; ++i) {
           Mid m{.One = Leaf{.A = i}};
           if (i % 3 == 0) m.Many = {Leaf{}, Leaf{.T = "m"}, Leaf{}};
           if (i % 7 == 0) m = Mid{.Many = {Leaf{}, Leaf{}}};
           t.Parts.push_back(m);
         }
         return t;
       }()},
      {"large unknown fields", Top{.Rest = [] {
                                     Bytes b = {0x0B, 0xA0, 0x9C, 0x01};  // field 5, 20,000 bytes
                                     base::Append(b, filled(20000, 9));
                                     return b;
                                   }()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectWrittenLikeReference(c.rec);
  }
}

TEST(RecordWriter, ExactBytesOfNestedRecords) {
  struct Case {
    const char* name;
    Top rec;
    Bytes want;
  } cases[] = {
      {"an empty optional and empty list elements vanish", Top{.Parts = {Mid{}}, .Extra = Mid{}}, {}},
      {"embedded record with one number", Top{.Body = Mid{.One = Leaf{.A = 1}}}, {0x05, 0x04, 0x03, 0x02, 0x02, 0x01}},
      {"list: the empty element is dropped",
       Top{.Parts = {Mid{}, Mid{.Nums = {3}}}},
       {0x07, 0x02, 0x08, 0x03}},
      {"two-byte key of field 70", Top{.Extra = Mid{.Nums = {1}}}, {0x8D, 0x01, 0x02, 0x08, 0x01}},
      {"enum and bool", Top{.Body = Mid{.One = Leaf{.B = true, .E = Tone::High}}},
       {0x05, 0x06, 0x03, 0x04, 0x06, 0x01, 0x0C, 0x02}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Marshal(c.rec), c.want);
    EXPECT_EQ(SizeOf(c.rec), c.want.size());
  }
}

// Records of every shape, drawn from a fixed seed: any order in which the size pass and the write
// pass could part shows as a difference from the reference.
TEST(RecordWriter, GeneratedRecordsMatchTheReference) {
  std::mt19937_64 rng(20261227);
  auto pick = [&](uint64_t n) { return rng() % n; };
  auto leaf = [&] {
    Leaf l;
    if (pick(2)) l.A = pick(4) == 0 ? rng() : pick(300);
    if (pick(3) == 0) l.S = int32_t(pick(200)) - 100;
    l.B = pick(2);
    if (pick(2)) l.T = std::string(pick(150), 't');
    static constexpr size_t kLens[] = {0, 1, 32, 127, 128, 4095, 4096, 9000};
    l.D = filled(kLens[pick(8)], uint8_t(pick(256)));
    l.E = Tone(int32_t(pick(3)) - 1);
    return l;
  };
  auto mid = [&] {
    Mid m;
    if (pick(2)) m.One = leaf();
    if (pick(2)) m.Maybe = pick(4) ? leaf() : Leaf{};
    for (uint64_t i = pick(5); i > 0; --i) m.Many.push_back(pick(4) ? leaf() : Leaf{});
    for (uint64_t i = pick(4); i > 0; --i) m.Nums.push_back(pick(3) ? rng() >> pick(64) : 0);
    for (uint64_t i = pick(3); i > 0; --i) m.Names.push_back(std::string(pick(3) * 70, 'n'));
    return m;
  };
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    Top t;
    if (pick(2)) t.Title = "title";
    if (pick(3)) t.Body = mid();
    for (uint64_t k = pick(4); k > 0; --k) t.Parts.push_back(pick(5) ? mid() : Mid{});
    if (pick(2)) t.Extra = mid();
    if (pick(4) == 0) t.Rest = {0x00, uint8_t(pick(128))};
    expectWrittenLikeReference(t);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace velmora::proto
