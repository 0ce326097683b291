#include "proto/record.h"

#include <gtest/gtest.h>

namespace velmora::proto {
namespace {

using base::Bytes;

struct Inner {
  uint64_t A = 0;
  std::vector<std::string> Names;
  static constexpr auto fields() { return std::tuple{F(1, &Inner::A), F(2, &Inner::Names)}; }
  VELMORA_RECORD(Inner)
};

struct Outer {
  uint64_t Num = 0;
  int64_t Signed = 0;
  bool Flag = false;
  std::string Text;
  Bytes Blob;
  Inner Embedded;
  std::optional<Inner> Maybe;
  std::vector<Inner> List;
  std::vector<uint64_t> Nums;
  std::vector<Bytes> Keys;
  static constexpr auto fields() {
    return std::tuple{F(1, &Outer::Num),   F(2, &Outer::Signed),    F(3, &Outer::Flag), F(4, &Outer::Text),
                      F(5, &Outer::Blob),  F(6, &Outer::Embedded),  F(7, &Outer::Maybe), F(8, &Outer::List, 2),
                      F(9, &Outer::Nums),  F(10, &Outer::Keys)};
  }
  VELMORA_RECORD(Outer)
};

struct Keeper {
  uint64_t Known = 0;
  Bytes Rest;
  static constexpr auto fields() { return std::tuple{F(2, &Keeper::Known), Unknown(&Keeper::Rest)}; }
  VELMORA_RECORD(Keeper)
};

TEST(Record, RoundTripAndOmission) {
  Outer o;
  o.Num = 150;
  o.Signed = -1;
  o.Flag = true;
  o.Text = "hi";
  o.Blob = {1, 2};
  o.Embedded.A = 3;
  o.Maybe = Inner{.A = 4};
  o.List = {Inner{.A = 5}, Inner{}, Inner{.A = 6}};
  o.Nums = {5, 0, 7};
  Bytes wire = Marshal(o);
  Outer back;
  ASSERT_TRUE(back.Unmarshal(wire).ok());
  EXPECT_EQ(back.Num, 150u);
  EXPECT_EQ(back.Signed, -1);
  EXPECT_TRUE(back.Flag);
  EXPECT_EQ(back.Text, "hi");
  EXPECT_EQ(back.Blob, (Bytes{1, 2}));
  EXPECT_EQ(back.Embedded.A, 3u);
  ASSERT_TRUE(back.Maybe.has_value());
  EXPECT_EQ(back.Maybe->A, 4u);
  ASSERT_EQ(back.List.size(), 2u) << "the empty element is dropped on the wire";
  EXPECT_EQ(back.Nums, (std::vector<uint64_t>{5, 7}));
  EXPECT_TRUE(Marshal(Outer{}).empty());
  EXPECT_TRUE(Marshal(Outer{.Maybe = Inner{}}).empty()) << "an empty optional record is not written";
}

TEST(Record, ExactBytes) {
  struct Case {
    Outer rec;
    Bytes want;
  } cases[] = {
      {Outer{.Num = 150}, {0x02, 0x96, 0x01}},
      {Outer{.Flag = true}, {0x06, 0x01}},
      {Outer{.Signed = -1}, {0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {Outer{.Text = "ab"}, {0x09, 0x02, 'a', 'b'}},
      {Outer{.Embedded = Inner{.A = 1}}, {0x0D, 0x02, 0x02, 0x01}},
      {Outer{.Nums = {5, 0, 7}}, {0x12, 0x05, 0x12, 0x07}},
  };
  for (const auto& c : cases) EXPECT_EQ(Marshal(c.rec), c.want);
}

TEST(Record, DecodingRules) {
  // Embedded twice merges; optional twice keeps the second; a single field takes the last value.
  Bytes wire = {0x0D, 0x02, 0x02, 0x01, 0x0D, 0x03, 0x05, 0x01, 'x', 0x0F, 0x02, 0x02, 0x01,
                0x0F, 0x03, 0x05, 0x01, 'y', 0x02, 0x01, 0x02, 0x02};
  Outer o;
  ASSERT_TRUE(o.Unmarshal(wire).ok());
  EXPECT_EQ(o.Embedded.A, 1u);
  EXPECT_EQ(o.Embedded.Names, (std::vector<std::string>{"x"}));
  ASSERT_TRUE(o.Maybe);
  EXPECT_EQ(o.Maybe->A, 0u);
  EXPECT_EQ(o.Maybe->Names, (std::vector<std::string>{"y"}));
  EXPECT_EQ(o.Num, 2u);

  // Kinds are not tested: a number sent as bytes reads as 0, a string sent as a number as empty.
  Outer k;
  ASSERT_TRUE(k.Unmarshal(Bytes{0x03, 0x01, 0x41, 0x08, 0x05}).ok());
  EXPECT_EQ(k.Num, 0u);
  EXPECT_EQ(k.Text, "");

  // The cap ignores elements past it.
  Outer c;
  ASSERT_TRUE(c.Unmarshal(Bytes{0x11, 0x02, 0x02, 0x01, 0x11, 0x02, 0x02, 0x02, 0x11, 0x02, 0x02, 0x03}).ok());
  EXPECT_EQ(c.List.size(), 2u);
}

// A list is allocated once, at its first element, for all the elements that follow (interleaved
// with other fields or not), and never past its cap.
TEST(Record, ListsAreSizedOnceAhead) {
  Outer o;
  for (int i = 1; i <= 5; ++i) o.Keys.push_back(Bytes(size_t(i), uint8_t(i)));
  o.Text = "between";
  o.Nums = {1, 2, 3};
  Bytes wire = Marshal(o);
  // Another element of the list after the other fields.
  base::Append(wire, Bytes{0x15, 0x01, 0x09});
  Outer back;
  ASSERT_TRUE(back.Unmarshal(wire).ok());
  ASSERT_EQ(back.Keys.size(), 6u);
  EXPECT_EQ(back.Keys.capacity(), 6u);
  EXPECT_EQ(back.Keys.back(), Bytes{0x09});
  EXPECT_EQ(back.Nums.capacity(), 3u);

  Outer capped;
  ASSERT_TRUE(capped.Unmarshal(Bytes{0x11, 0x02, 0x02, 0x01, 0x11, 0x02, 0x02, 0x02, 0x11, 0x02, 0x02, 0x03}).ok());
  EXPECT_EQ(capped.List.size(), 2u);
  EXPECT_EQ(capped.List.capacity(), 2u);
}

TEST(Record, MalformedStopsAfterTheBadElement) {
  // Field 1 = 9, then a list element whose inner field announces 5 bytes with 1 left, then field 4.
  Bytes wire = {0x02, 0x09, 0x11, 0x04, 0x02, 0x01, 0x05, 0x05, 0x09, 0x01, 'z'};
  Outer o;
  base::Status st = o.Unmarshal(wire);
  EXPECT_TRUE(st.Is(ErrMalformed));
  EXPECT_EQ(o.Num, 9u);
  ASSERT_EQ(o.List.size(), 1u) << "the malformed element is kept with what was read";
  EXPECT_EQ(o.List[0].A, 1u);
  EXPECT_EQ(o.Text, "") << "nothing after it is read";

  for (Bytes bad : {Bytes{0x09, 0x05, 0x01}, Bytes{0x80}, Bytes{0x02},
                    Bytes{0x02, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02},
                    Bytes{0x02, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}}) {
    Outer x;
    EXPECT_TRUE(x.Unmarshal(bad).Is(ErrMalformed));
  }
  Outer big;
  ASSERT_TRUE(big.Unmarshal(Bytes{0x02, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}).ok());
  EXPECT_EQ(big.Num, uint64_t(1) << 63);
}

TEST(Record, UnknownFieldsKeptAndWrittenBack) {
  // Field 0 (key 0x00), field 2 known, field 5 as bytes.
  Bytes wire = {0x00, 0x07, 0x04, 0x03, 0x0B, 0x01, 'q'};
  Keeper k;
  ASSERT_TRUE(k.Unmarshal(wire).ok());
  EXPECT_EQ(k.Known, 3u);
  EXPECT_EQ(k.Rest, (Bytes{0x00, 0x07, 0x0B, 0x01, 'q'}));
  EXPECT_EQ(Marshal(k), (Bytes{0x04, 0x03, 0x00, 0x07, 0x0B, 0x01, 'q'}));
}

TEST(Record, EmptyAcceptsAnything) {
  Empty e;
  EXPECT_TRUE(e.Unmarshal(Bytes{0xFF, 0xFF}).ok());
  EXPECT_TRUE(Marshal(e).empty());
}

TEST(Record, EncoderExactBytes) {
  struct Case {
    const char* name;
    void (*write)(Encoder&);
    Bytes want;
  } cases[] = {
      {"uint 150 in field 1", [](Encoder& e) { e.Uint(1, 150); }, {0x02, 0x96, 0x01}},
      {"two-byte string in field 2", [](Encoder& e) { e.String(2, "ab"); }, {0x05, 0x02, 'a', 'b'}},
      {"true in field 3", [](Encoder& e) { e.Bool(3, true); }, {0x06, 0x01}},
      {"1 in field 64", [](Encoder& e) { e.Uint(64, 1); }, {0x80, 0x01, 0x01}},
      {"-1 in field 1", [](Encoder& e) { e.Int(1, -1); },
       {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"bytes in field 5", [](Encoder& e) { e.Bytes(5, Bytes{9}); }, {0x0B, 0x01, 0x09}},
      {"zero values write nothing",
       [](Encoder& e) {
         e.Uint(1, 0);
         e.Int(2, 0);
         e.Bool(3, false);
         e.String(4, "");
         e.Bytes(5, Bytes{});
         e.Message(6, Empty{});
       },
       {}},
      {"raw goes out verbatim", [](Encoder& e) { e.Raw(Bytes{0x00, 0x07}); }, {0x00, 0x07}},
      {"nested record", [](Encoder& e) { e.Message(7, Inner{.A = 1, .Names = {"x"}}); },
       {0x0F, 0x05, 0x02, 0x01, 0x05, 0x01, 'x'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Encoder e;
    c.write(e);
    EXPECT_EQ(e.Out(), c.want);
  }

  // A nested record longer than 127 bytes needs a two-byte length in front of it.
  Inner longer{.Names = {std::string(200, 'n')}};
  Encoder e;
  e.Uint(1, 1);
  e.Message(2, longer);
  Bytes want = {0x02, 0x01, 0x05, 0xCB, 0x01, 0x05, 0xC8, 0x01};
  want.insert(want.end(), 200, 'n');
  EXPECT_EQ(e.Out(), want);
}

TEST(Record, DecoderWalksInPlace) {
  const Bytes in = {0x02, 0x96, 0x01, 0x05, 0x02, 'a', 'b', 0x01, 0x00, 0x82, 0x00, 0x80, 0x00};
  Decoder d(in);
  struct Step {
    uint64_t field, kind, value;
    size_t bytesAt, bytesLen, rawAt, rawLen;
  } steps[] = {
      {1, 0, 150, 0, 0, 0, 3},
      {2, 1, 0, 5, 2, 3, 4},
      {0, 1, 0, 9, 0, 7, 2},   // field number 0, kind 1, empty
      {1, 0, 0, 0, 0, 9, 4},   // over-long forms of key and value are accepted
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(d.Next());
    EXPECT_EQ(d.Field, s.field);
    EXPECT_EQ(d.Kind, s.kind);
    EXPECT_EQ(d.Value, s.value);
    EXPECT_EQ(d.Bytes.size(), s.bytesLen);
    if (s.bytesLen) {
      EXPECT_EQ(d.Bytes.data(), in.data() + s.bytesAt) << "Bytes shares the input";
    }
    EXPECT_EQ(d.Raw.data(), in.data() + s.rawAt) << "Raw shares the input";
    EXPECT_EQ(d.Raw.size(), s.rawLen);
  }
  EXPECT_FALSE(d.Next());
  EXPECT_TRUE(d.Err.ok()) << "a clean end";

  // Once an error is met it stays, and Next keeps returning false.
  const Bytes bad = {0x02, 0x01, 0x0B, 0x05, 'a', 'b', 'c'};
  Decoder b(bad);
  ASSERT_TRUE(b.Next());
  EXPECT_FALSE(b.Next());
  EXPECT_EQ(b.Err, ErrMalformed);
  b.input = base::BytesView(in);
  EXPECT_FALSE(b.Next());
  EXPECT_EQ(b.Err, ErrMalformed);
}

TEST(Record, ReadingEdgeCases) {
  // A length announcing 5 bytes with 3 left: the field before it stays.
  Outer o;
  EXPECT_TRUE(o.Unmarshal(Bytes{0x02, 0x09, 0x09, 0x05, 'a', 'b', 'c'}).Is(ErrMalformed));
  EXPECT_EQ(o.Num, 9u);

  // Kinds swapped on a bool and on a byte string; an empty byte string is absent.
  Outer k;
  ASSERT_TRUE(k.Unmarshal(Bytes{0x06, 0x01, 0x07, 0x00, 0x0A, 0x05, 0x0B, 0x00}).ok());
  EXPECT_FALSE(k.Flag);
  EXPECT_TRUE(k.Blob.empty());

  // Signed fields reinterpret the 64 bits.
  Outer s;
  ASSERT_TRUE(s.Unmarshal(Bytes{0x04, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}).ok());
  EXPECT_EQ(s.Signed, -2);

  // An empty payload is a zero record; Unmarshal never clears what is already there.
  Outer z;
  ASSERT_TRUE(z.Unmarshal(Bytes{}).ok());
  EXPECT_EQ(z, Outer{});
  Outer acc{.Num = 4, .Nums = {1}};
  ASSERT_TRUE(acc.Unmarshal(Bytes{0x12, 0x02}).ok());
  EXPECT_EQ(acc.Num, 4u);
  EXPECT_EQ(acc.Nums, (std::vector<uint64_t>{1, 2}));

  // A malformed optional record is still set with what was read, and stops the outer record.
  Outer m;
  EXPECT_TRUE(m.Unmarshal(Bytes{0x0F, 0x04, 0x02, 0x03, 0x05, 0x09, 0x02, 0x05}).Is(ErrMalformed));
  ASSERT_TRUE(m.Maybe);
  EXPECT_EQ(m.Maybe->A, 3u);
  EXPECT_EQ(m.Num, 0u);

  // Field 0 in both kinds is skipped by records that do not keep unknown fields.
  Outer u;
  ASSERT_TRUE(u.Unmarshal(Bytes{0x00, 0x05, 0x01, 0x01, 'x', 0x02, 0x01}).ok());
  EXPECT_EQ(u, Outer{.Num = 1});
}

}  // namespace
}  // namespace velmora::proto
