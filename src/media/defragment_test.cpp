/*
 * Builds small fragmented recordings with the Recording helper, runs Defragment on them and reads
 * the result back at byte level. parse walks the output with mp4Boxes, the same walker the
 * conversion uses, and beAt reads single fields, so the expected numbers are offsets and values in
 * the written file. Tests change a few Recording fields and leave the rest at their defaults.
 * Conversions that must be refused are checked by an empty result, and the walker has its own test
 * at the end.
 */
#include "media/defragment.h"

#include <gtest/gtest.h>

#include "media/mp4_test_boxes.h"

namespace velmora::media {
namespace {

using namespace mp4test;

uint64_t beAt(const Bytes& b, int64_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[size_t(at + i)];
  return v;
}

// Children of a box, walked the same way the rewrite walks.
std::vector<mp4Box> kids(const Bytes& b, const mp4Box& box) { return *mp4Boxes(b, box.body, box.end); }
// A missing child is recorded as a failure and the parent is returned in its place, so the test
// goes on with a usable box.
mp4Box child(const Bytes& b, const mp4Box& box, std::string_view typ) {
  for (const mp4Box& k : kids(b, box)) {
    if (k.typ == typ) return k;
  }
  ADD_FAILURE() << "no " << typ;
  return box;
}
std::vector<std::string> types(const std::vector<mp4Box>& list) {
  std::vector<std::string> out;
  for (const mp4Box& b : list) out.emplace_back(b.typ);
  return out;
}

// The boxes hold offsets into file, and their types view its bytes, so they belong together.
struct Parsed {
  Bytes file;
  mp4Box moov, mdat, trak, mdia, stbl;
  // stts expanded to one duration per sample
  std::vector<uint32_t> durations() const {
    // After 4 bytes of version and flags comes the entry count, then from offset 8 pairs of count
    // and delta, 8 bytes each. The entries (2, 1024), (1, 960) expand to 1024, 1024, 960.
    const mp4Box stts = child(file, stbl, "stts");
    std::vector<uint32_t> out;
    const uint64_t n = beAt(file, stts.body + 4, 4);
    for (uint64_t e = 0; e < n; ++e) {
      const uint64_t count = beAt(file, stts.body + 8 + 8 * int64_t(e), 4);
      const uint32_t delta = uint32_t(beAt(file, stts.body + 12 + 8 * int64_t(e), 4));
      out.insert(out.end(), count, delta);
    }
    return out;
  }
};

Parsed parse(Bytes file) {
  Parsed p;
  // Stored before the walk, so that the boxes are read from the buffer that is kept.
  p.file = std::move(file);
  auto top = mp4Boxes(p.file, 0, int64_t(p.file.size()));
  EXPECT_TRUE(top);
  EXPECT_EQ(types(*top), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
  p.moov = (*top)[1];
  p.mdat = (*top)[2];
  p.trak = child(p.file, p.moov, "trak");
  p.mdia = child(p.file, p.trak, "mdia");
  p.stbl = child(p.file, child(p.file, p.mdia, "minf"), "stbl");
  return p;
}

TEST(Defragment, TwentyFragmentRecording) {
  Recording rec;
  const Bytes in = rec.Build();
  auto out = Defragment(in);
  ASSERT_TRUE(out);
  const Parsed p = parse(*out);

  const uint8_t ftyp[32] = {0, 0, 0, 32, 'f', 't', 'y', 'p', 'M', '4', 'A', ' ', 0, 0, 2, 0,
                            'M', '4', 'A', ' ', 'i', 's', 'o', 'm', 'i', 's', 'o', '2', 'm', 'p', '4', '1'};
  EXPECT_EQ(Bytes(p.file.begin(), p.file.begin() + 32), Bytes(ftyp, ftyp + 32));

  // Comparing whole lists also catches a box that should have been dropped, such as mvex here or
  // edts in the track.
  EXPECT_EQ(types(kids(p.file, p.moov)), (std::vector<std::string>{"mvhd", "trak"}));
  EXPECT_EQ(types(kids(p.file, p.trak)), (std::vector<std::string>{"tkhd", "mdia"}));
  EXPECT_EQ(types(kids(p.file, p.stbl)),
            (std::vector<std::string>{"stsd", "stts", "stsc", "stsz", "stco"}));

  const mp4Box stts = child(p.file, p.stbl, "stts");
  // All samples last equally long, so the time table shrinks to one entry of 100 samples at 1,024
  // units.
  EXPECT_EQ(beAt(p.file, stts.body + 4, 4), 1u);
  EXPECT_EQ(beAt(p.file, stts.body + 8, 4), 100u);
  EXPECT_EQ(beAt(p.file, stts.body + 12, 4), 1024u);

  const mp4Box stsc = child(p.file, p.stbl, "stsc");
  // Version and flags, then one entry: from chunk 1 on, 100 samples per chunk, sample description
  // 1.
  EXPECT_EQ(Bytes(p.file.begin() + stsc.body, p.file.begin() + stsc.end),
            Full(0, 0, {1, 1, 100, 1}));

  const mp4Box stsz = child(p.file, p.stbl, "stsz");
  // The common size is 0 even though the sizes are equal, so the table of 100 sizes starting at
  // offset 12 must be present.
  EXPECT_EQ(beAt(p.file, stsz.body + 4, 4), 0u);
  ASSERT_EQ(beAt(p.file, stsz.body + 8, 4), 100u);
  for (int k = 0; k < 100; ++k) EXPECT_EQ(beAt(p.file, stsz.body + 12 + 4 * k, 4), 100u);

  const mp4Box stco = child(p.file, p.stbl, "stco");
  EXPECT_EQ(beAt(p.file, stco.body + 4, 4), 1u);
  const uint64_t moovSize = uint64_t(p.moov.end - p.moov.start);
  // 40 is the 32-byte ftyp plus the 8-byte mdat header; the offset must point at the first sample
  // byte, not at the mdat box.
  EXPECT_EQ(beAt(p.file, stco.body + 8, 4), 40 + moovSize);
  EXPECT_EQ(p.mdat.body, int64_t(40 + moovSize));

  // Durations: 102,400 units at 48 kHz is 2,133 ms in the movie's time scale of 1,000.
  const mp4Box mvhd = child(p.file, p.moov, "mvhd");
  EXPECT_EQ(beAt(p.file, mvhd.body + 16, 4), 2133u);
  const mp4Box tkhd = child(p.file, p.trak, "tkhd");
  // The same duration as in mvhd, but 4 bytes further on, because tkhd has one more field ahead of
  // it.
  EXPECT_EQ(beAt(p.file, tkhd.body + 20, 4), 2133u);
  const mp4Box mdhd = child(p.file, p.mdia, "mdhd");
  // The media header counts in the track's own units, so the sum of 100 times 1,024 appears
  // unconverted.
  EXPECT_EQ(beAt(p.file, mdhd.body + 16, 4), 102400u);

  // Every sample's bytes, in order, as one chunk.
  ASSERT_EQ(p.mdat.end - p.mdat.body, 100 * 100);
  size_t at = size_t(p.mdat.body);
  for (int f = 0; f < rec.fragments; ++f) {
    for (int k = 0; k < rec.samples; ++k) {
      for (uint32_t i = 0; i < rec.size; ++i, ++at) {
        ASSERT_EQ(p.file[at], rec.sampleByte(f, k, i)) << f << " " << k << " " << i;
      }
    }
  }
  // Converting the result again is refused: it has no fragments.
  EXPECT_FALSE(Defragment(*out));
}

// The first fragment has samples at 0 and 1024, so it would end at 2048. The second fragment's
// start time decides how long the sample at 1024 lasts: 4096 - 1024 gives 3072 and 1536 - 1024
// gives 512. A start at 1024 or earlier leaves it at 1024. The second fragment's own durations do
// not change in any case.
TEST(Defragment, TimelineBetweenFragments) {
  struct Case { const char* what; uint64_t second; uint32_t lastOfFirst; };
  const Case cases[] = {
      {"back to back", 2048, 1024},
      {"gap of 2048", 4096, 3072},
      {"overlap of 512", 1536, 512},
      {"at the previous sample's start", 1024, 1024},
      {"before it", 100, 1024},
  };
  for (const Case& c : cases) {
    Recording rec;
    rec.fragments = 2;
    rec.samples = 2;
    rec.tfdt = {0, c.second};
    auto out = Defragment(rec.Build());
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(parse(*out).durations(), (std::vector<uint32_t>{1024, c.lastOfFirst, 1024, 1024}))
        << c.what;
  }
}

// With sizes and durations left out of the trun boxes, both must come from trex: 100 samples of 37
// bytes make an mdat body of 3,700.
TEST(Defragment, TrexDefaults) {
  Recording rec;
  rec.sizeInTrun = false;
  rec.trexSize = 37;
  rec.durInTrun = false;
  rec.trexDur = 960;
  auto out = Defragment(rec.Build());
  ASSERT_TRUE(out);
  const Parsed p = parse(*out);
  EXPECT_EQ(p.mdat.end - p.mdat.body, 100 * 37);
  EXPECT_EQ(p.durations(), std::vector<uint32_t>(100, 960));

  Recording noTrex;
  noTrex.sizeInTrun = false;
  noTrex.withTrex = false;
  EXPECT_FALSE(Defragment(noTrex.Build()));  // every sample would be empty
}

TEST(Defragment, VersionZeroMediaHeaderKeepsAnOversizedDuration) {
  Recording rec;
  rec.fragments = 1;
  rec.samples = 2;
  rec.durs = {0xFFFFFFFFu, 0xFFFFFFFFu};
  // A recognisable old value: the total of 8,589,934,590 units does not fit the 32-bit field, so
  // the 7 must still be there afterwards.
  rec.mdhdOldDuration = 7;
  auto out = Defragment(rec.Build());
  ASSERT_TRUE(out);
  const Parsed p = parse(*out);
  EXPECT_EQ(beAt(p.file, child(p.file, p.mdia, "mdhd").body + 16, 4), 7u);
  // The movie duration (ms) fits: 8,589,934,590 / 48 = 178,956,970.
  EXPECT_EQ(beAt(p.file, child(p.file, p.moov, "mvhd").body + 16, 4), 178956970u);
}

TEST(Defragment, MovieDurationBeyond64BitsIsMalformed) {
  // Two samples of 2^32 - 1 units, a movie time scale of 2^32 - 1 and a media time scale of 1:
  // the movie duration needs 65 bits. Wrapping it would write a wrong duration; it is refused.
  Recording rec;
  rec.fragments = 1;
  rec.samples = 2;
  rec.durs = {0xFFFFFFFFu, 0xFFFFFFFFu};
  rec.mvhdScale = 0xFFFFFFFFu;
  rec.mdhdScale = 1;
  EXPECT_FALSE(Defragment(rec.Build()));
  // The total becomes 2^31 units, just low enough for the product to stay within 64 bits, so the
  // same scales are now accepted.
  rec.durs = {0x7FFFFFFFu, 1};  // 2^31 * (2^32 - 1) fits
  EXPECT_TRUE(Defragment(rec.Build()));
}

// Each case changes one field of a recording that otherwise converts, so a failure points to a
// single rule. The recording is reset before each change to keep the changes from adding up.
TEST(Defragment, NotConverted) {
  struct Case { const char* what; Recording rec; };
  std::vector<Case> cases;
  Recording r;
  r.twoTracks = true;
  cases.push_back({"video and audio tracks", r});
  r = Recording{};
  r.compositionOffset = 512;
  cases.push_back({"composition offset", r});
  r = Recording{};
  r.size = 0;
  cases.push_back({"empty sample", r});
  r = Recording{};
  // Moves the data position 1,048,576 bytes forward, beyond the end of the input; the case after
  // it moves it as far back, below zero.
  r.extraDataOffset = 1 << 20;
  cases.push_back({"data offset past the input", r});
  r = Recording{};
  r.extraDataOffset = -(1 << 20);
  cases.push_back({"negative data position", r});
  r = Recording{};
  r.dur = 0;
  cases.push_back({"zero total duration", r});
  r = Recording{};
  r.mdhdScale = 0;
  cases.push_back({"media time scale 0", r});
  for (const Case& c : cases) EXPECT_FALSE(Defragment(c.rec.Build())) << c.what;

  // Has a moov and an mdat but no moof, so there is nothing to join.
  const Bytes progressive = Cat({Box("ftyp", base::ToBytes("M4A \0\0\2\0")), Recording{}.moov(),
                                 Box("mdat", Bytes(100, 1))});
  EXPECT_FALSE(Defragment(progressive));
  // An empty input walks to an empty list, and the search for moov then fails.
  EXPECT_FALSE(Defragment({}));
  const Bytes good = Recording{}.Build();
  // The cuts range from one missing byte down to 7 bytes, which is less than one box header.
  for (size_t cut : {good.size() - 1, good.size() / 2, size_t{40}, size_t{7}}) {
    EXPECT_FALSE(Defragment(Bytes(good.begin(), good.begin() + cut))) << cut;
  }
}

// The first box takes 10 bytes, so the one with the 64-bit size starts at 10: its 16-byte header
// puts the body at 26, and its size of 20 puts the end at 30. The last box has size 0 and must
// reach the end of the input.
TEST(Mp4Boxes, Walk) {
  Bytes wide = {0, 0, 0, 1, 'w', 'i', 'd', 'e'};
  be64(wide, 20);
  wide.resize(20, 0);
  const Bytes ok = Cat({Box("a   ", {1, 2}), wide, Bytes{0, 0, 0, 0, 'r', 'e', 's', 't', 9}});
  auto list = mp4Boxes(ok, 0, int64_t(ok.size()));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1].body, 26);
  EXPECT_EQ((*list)[1].end, 30);
  EXPECT_EQ((*list)[2].end, int64_t(ok.size()));

  const Bytes bad[] = {
      Bytes{0, 0, 0, 8, 'a', 'b', 'c', 'd', 0},          // trailing bytes too few for a header
      Bytes{0, 0, 0, 7, 'a', 'b', 'c', 'd'},             // smaller than its header
      Bytes{0, 0, 0, 9, 'a', 'b', 'c', 'd'},             // past the end
      Bytes{0, 0, 0, 1, 'a', 'b', 'c', 'd', 0, 0, 0, 0},  // 64-bit size without room for it
  };
  for (const Bytes& b : bad) EXPECT_FALSE(mp4Boxes(b, 0, int64_t(b.size())));

  Bytes many;
  // 4,097 boxes are exactly the limit of a list, so the walk passes here and fails after one more.
  for (int k = 0; k < 4097; ++k) base::Append(many, Box("free", {}));
  EXPECT_TRUE(mp4Boxes(many, 0, int64_t(many.size())));
  base::Append(many, Box("free", {}));
  EXPECT_FALSE(mp4Boxes(many, 0, int64_t(many.size())));
}

}  // namespace
}  // namespace velmora::media
