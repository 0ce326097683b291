/*
 * Gathers the samples described by the moof boxes into one list, then writes a new file whose moov
 * describes that list as a single chunk. Defragment drives the work: mp4Boxes splits a byte range
 * into boxes, trafSamples turns a traf into sample positions and durations, and rebuildMoov copies
 * the old moov around the tables from sampleTables. The chunk offset depends on the size of the
 * finished moov, so it is written as zero and patched at the end. Boxes and samples refer to the
 * input by position, so the input has to outlive them. A failed step gives up the whole
 * conversion.
 */
#include "media/defragment.h"

#include <algorithm>
#include <cstring>

namespace velmora::media {
namespace {

using base::Bytes;
using base::BytesView;
using int128 = __int128;

// Reads n bytes, highest first; n may be at most 8. There is no bounds check here, so callers
// compare lengths before they call.
uint64_t be(BytesView in, int64_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | in[static_cast<size_t>(at + i)];
  return v;
}
void put32(Bytes& out, uint64_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void put32At(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put64At(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}
void putType(Bytes& out, std::string_view t) {
  for (char c : t) out.push_back(static_cast<uint8_t>(c));
}
void copyBox(Bytes& out, BytesView in, const mp4Box& b) {
  out.insert(out.end(), in.begin() + b.start, in.begin() + b.end);
}

// The result points into list, so the list must outlive it. When a type occurs twice, the earlier
// box wins.
const mp4Box* first(const std::vector<mp4Box>& list, std::string_view typ) {
  for (const mp4Box& b : list) {
    if (b.typ == typ) return &b;
  }
  return nullptr;
}

// A box assembled from children: the 32-bit size is filled in when it is closed.
struct boxWriter {
  Bytes& out;
  // An index and not a pointer, because out may reallocate while the children are appended.
  size_t at;
  boxWriter(Bytes& o, std::string_view typ) : out(o), at(o.size()) {
    put32(out, 0);
    putType(out, typ);
  }
  // The size runs from the header to the current end of out, so a box must be closed before
  // anything that follows it is appended. An empty box gives 8.
  bool close() {
    const uint64_t size = out.size() - at;
    if (size > 0xFFFFFFFFu) return false;
    put32At(out.data() + at, size);
    return true;
  }
};

// The version byte sets the width of the two times before the scale: 4 + 4 + 4 puts it at 12 in
// version 0, and 4 + 8 + 8 puts it at 20 in version 1. Works for mvhd and mdhd, which share this
// start.
std::optional<uint64_t> timeScale(BytesView in, const mp4Box& b) {
  const int64_t len = b.end - b.body;
  if (len >= 20 && in[b.body] == 0) return be(in, b.body + 12, 4);
  if (len >= 32 && in[b.body] == 1) return be(in, b.body + 20, 4);
  return std::nullopt;
}

// Copies a header box and overwrites its duration. extra is the number of additional 4-byte fields
// ahead of the duration: 0 for mvhd and mdhd, 1 for tkhd, so version 0 has it at 16 or 20 and
// version 1 at 24 or 28. If the box is too short, or d needs more than 32 bits in version 0, the
// copied duration stays.
void withDuration(Bytes& out, BytesView in, const mp4Box& b, int extra, uint64_t d) {
  const size_t at = out.size();
  copyBox(out, in, b);
  const int64_t len = b.end - b.body;
  if (len < 1) return;
  uint8_t* body = out.data() + at + (b.body - b.start);
  if (body[0] == 0 && len >= 24 + 4 * extra && d < (uint64_t{1} << 32)) {
    put32At(body + 16 + 4 * extra, d);
  } else if (body[0] == 1 && len >= 36 + 4 * extra) {
    put64At(body + 24 + 4 * extra, d);
  }
}

struct trafResult {
  std::vector<mp4Sample> samples;
  uint64_t baseTime = 0;
  // Tells a start time of 0 from a traf without a usable tfdt.
  bool hasTime = false;
};

// `room` is how many more samples the file may take.
std::optional<trafResult> trafSamples(BytesView in, const mp4Box& moof, uint32_t defaultDur,
                                      const mp4Box& traf, uint32_t defaultSize, size_t room) {
  auto kids = mp4Boxes(in, traf.body, traf.end);
  if (!kids) return std::nullopt;
  trafResult r;
  if (const mp4Box* tfdt = first(*kids, "tfdt")) {
    const int64_t len = tfdt->end - tfdt->body;
    if (len >= 1 && in[tfdt->body] == 1 && len >= 12) {
      r.baseTime = be(in, tfdt->body + 4, 8);
      r.hasTime = true;
    } else if (len >= 1 && in[tfdt->body] == 0 && len >= 8) {
      r.baseTime = be(in, tfdt->body + 4, 4);
      r.hasTime = true;
    }
  }
  const mp4Box* tfhd = first(*kids, "tfhd");
  if (!tfhd || tfhd->end - tfhd->body < 8) return std::nullopt;
  // The flags are the three bytes after the version. They say which optional fields are present,
  // in a fixed order, so p has to step over the unused ones as well.
  const uint64_t hflags = be(in, tfhd->body + 1, 3);
  int64_t p = tfhd->body + 8;
  // Positions count from the start of the moof unless flag 0x1 supplies an absolute base. The
  // 128-bit type keeps later additions from overflowing, whatever the file says.
  int128 baseOffset = moof.start;
  if (hflags & 0x1) {
    if (tfhd->end - p < 8) return std::nullopt;
    baseOffset = static_cast<int64_t>(be(in, p, 8));
    p += 8;
  }
  // Skipped without a length test: if p passes the end, the difference in the tests below turns
  // negative and they refuse the box.
  if (hflags & 0x2) p += 4;
  if (hflags & 0x8) {
    if (tfhd->end - p < 4) return std::nullopt;
    defaultDur = static_cast<uint32_t>(be(in, p, 4));
    p += 4;
  }
  if (hflags & 0x10) {
    if (tfhd->end - p < 4) return std::nullopt;
    defaultSize = static_cast<uint32_t>(be(in, p, 4));
    p += 4;
  }

  // Kept across trun boxes: one without its own data offset continues where the previous one's
  // samples ended.
  int128 pos = baseOffset;
  for (const mp4Box& trun : *kids) {
    if (trun.typ != "trun") continue;
    if (trun.end - trun.body < 8) return std::nullopt;
    const uint64_t flags = be(in, trun.body + 1, 3);
    const uint64_t count = be(in, trun.body + 4, 4);
    int64_t q = trun.body + 8;
    if (flags & 0x1) {
      if (trun.end - trun.body < 12) return std::nullopt;
      pos = baseOffset + static_cast<int32_t>(be(in, q, 4));
      q += 4;
    }
    if (flags & 0x4) q += 4;
    int per = 0;
    for (uint64_t bit : {0x100u, 0x200u, 0x400u, 0x800u}) per += (flags & bit) ? 4 : 0;
    // One test covers all the per-sample fields, so the loop below can read without further
    // checks. With flags 0x100 and 0x200 each sample takes 8 bytes, and 5 samples need 40.
    if (count > kMaxSamples || q > trun.end ||
        static_cast<uint64_t>(trun.end - q) < count * static_cast<uint64_t>(per)) {
      return std::nullopt;
    }
    // The subtraction cannot wrap, because each earlier trun passed this same test before adding
    // its samples.
    if (count > room - r.samples.size()) return std::nullopt;
    for (uint64_t k = 0; k < count; ++k) {
      uint32_t dur = defaultDur;
      uint64_t size = defaultSize;
      if (flags & 0x100) dur = static_cast<uint32_t>(be(in, q, 4)), q += 4;
      if (flags & 0x200) size = be(in, q, 4), q += 4;
      if (flags & 0x400) q += 4;
      // A composition offset other than zero is refused, since the rebuilt tables have no box to
      // carry it.
      if (flags & 0x800) {
        if (be(in, q, 4) != 0) return std::nullopt;
        q += 4;
      }
      // Each sample must be non-empty and lie wholly inside the input, because Defragment later
      // copies the range without checking it again.
      if (pos < 0 || size == 0 || pos + size > static_cast<int128>(in.size())) return std::nullopt;
      r.samples.push_back({static_cast<int64_t>(pos), static_cast<int64_t>(size), dur});
      pos += size;
    }
  }
  return r;
}

struct builtTables {
  Bytes stbl;
  size_t chunkOffsetAt = 0;  // inside stbl
};

// Keeps just the sample description (stsd) from the old stbl and writes the other tables from the
// collected samples.
std::optional<builtTables> sampleTables(BytesView in, const std::vector<mp4Box>& mdiaKids,
                                        const std::vector<mp4Sample>& samples) {
  const mp4Box* minf = first(mdiaKids, "minf");
  if (!minf) return std::nullopt;
  auto minfKids = mp4Boxes(in, minf->body, minf->end);
  if (!minfKids) return std::nullopt;
  const mp4Box* stbl = first(*minfKids, "stbl");
  if (!stbl) return std::nullopt;
  auto stblKids = mp4Boxes(in, stbl->body, stbl->end);
  if (!stblKids) return std::nullopt;
  const mp4Box* stsd = first(*stblKids, "stsd");
  if (!stsd) return std::nullopt;

  builtTables t;
  Bytes& out = t.stbl;
  boxWriter box(out, "stbl");
  copyBox(out, in, *stsd);

  std::vector<std::pair<uint32_t, uint32_t>> runs;  // count, delta
  // Neighbouring samples of equal duration share an entry: 1024, 1024, 960 becomes (2, 1024), (1,
  // 960).
  for (const mp4Sample& s : samples) {
    if (!runs.empty() && runs.back().second == s.dur) {
      ++runs.back().first;
    } else {
      runs.push_back({1, s.dur});
    }
  }
  {
    boxWriter stts(out, "stts");
    put32(out, 0);
    put32(out, runs.size());
    for (const auto& [count, delta] : runs) {
      put32(out, count);
      put32(out, delta);
    }
    if (!stts.close()) return std::nullopt;
  }
  {
    boxWriter stsc(out, "stsc");
    put32(out, 0);
    // A single entry: from chunk 1 on, each chunk holds all the samples and uses sample
    // description 1.
    put32(out, 1);
    put32(out, 1);
    put32(out, samples.size());
    put32(out, 1);
    if (!stsc.close()) return std::nullopt;
  }
  {
    boxWriter stsz(out, "stsz");
    put32(out, 0);
    // A common size of zero means that a size for each sample follows.
    put32(out, 0);
    put32(out, samples.size());
    for (const mp4Sample& s : samples) put32(out, static_cast<uint64_t>(s.size));
    if (!stsz.close()) return std::nullopt;
  }
  {
    boxWriter stco(out, "stco");
    put32(out, 0);
    put32(out, 1);
    // Remembers where the offset goes, counted from the start of this stbl; rebuildMoov turns it
    // into a position inside moov.
    t.chunkOffsetAt = out.size();
    put32(out, 0);
    if (!stco.close()) return std::nullopt;
  }
  if (!box.close()) return std::nullopt;
  return t;
}

struct builtMoov {
  Bytes moov;
  std::vector<size_t> chunkOffsetsAt;  // inside moov; one per rebuilt stbl
};

// Copies moov box by box and descends just along trak, mdia, minf and stbl, where something
// changes. total is in media time units; the movie and track headers need it converted to the
// movie's scale.
std::optional<builtMoov> rebuildMoov(BytesView in, uint64_t total,
                                     const std::vector<mp4Box>& moovKids, const mp4Box& trak,
                                     const std::vector<mp4Sample>& samples) {
  const mp4Box* mvhd = first(moovKids, "mvhd");
  if (!mvhd) return std::nullopt;
  const auto movieScale = timeScale(in, *mvhd);
  if (!movieScale) return std::nullopt;
  auto trakKids = mp4Boxes(in, trak.body, trak.end);
  if (!trakKids) return std::nullopt;
  const mp4Box* mdia = first(*trakKids, "mdia");
  if (!mdia) return std::nullopt;
  auto mdiaKids = mp4Boxes(in, mdia->body, mdia->end);
  if (!mdiaKids) return std::nullopt;
  const mp4Box* mdhd = first(*mdiaKids, "mdhd");
  if (!mdhd) return std::nullopt;
  const auto mediaScale = timeScale(in, *mdhd);
  if (!mediaScale || *mediaScale == 0) return std::nullopt;
  auto tables = sampleTables(in, *mdiaKids, samples);
  if (!tables) return std::nullopt;

  // Durations and time scales come from the file: the product is taken wide, and a movie
  // duration that does not fit 64 bits marks the file as malformed.
  const unsigned __int128 movieDur128 =
      static_cast<unsigned __int128>(total) * *movieScale / *mediaScale;
  if (movieDur128 > ~uint64_t{0}) return std::nullopt;
  const uint64_t movieDur = static_cast<uint64_t>(movieDur128);

  builtMoov m;
  Bytes& out = m.moov;
  boxWriter moovBox(out, "moov");
  for (const mp4Box& kid : moovKids) {
    // mvex announces fragments, and the result has none.
    if (kid.typ == "mvex") continue;
    if (kid.typ == "mvhd") {
      withDuration(out, in, kid, 0, movieDur);
      continue;
    }
    // The track to rebuild is recognised by its position in the input.
    if (kid.start != trak.start) {
      copyBox(out, in, kid);
      continue;
    }
    boxWriter trakBox(out, "trak");
    for (const mp4Box& tk : *trakKids) {
      // Without an edit list the track plays from its first sample to its last.
      if (tk.typ == "edts") continue;
      if (tk.typ == "tkhd") {
        withDuration(out, in, tk, 1, movieDur);
        continue;
      }
      if (tk.start != mdia->start) {
        copyBox(out, in, tk);
        continue;
      }
      boxWriter mdiaBox(out, "mdia");
      bool sawMinf = false;
      for (const mp4Box& md : *mdiaKids) {
        if (md.typ == "mdhd") {
          // The media header keeps media units, so it takes total and not movieDur.
          withDuration(out, in, md, 0, total);
          continue;
        }
        if (md.typ != "minf") {
          copyBox(out, in, md);
          continue;
        }
        sawMinf = true;
        auto minfKids = mp4Boxes(in, md.body, md.end);
        if (!minfKids) return std::nullopt;
        boxWriter minfBox(out, "minf");
        bool sawStbl = false;
        for (const mp4Box& mk : *minfKids) {
          if (mk.typ != "stbl") {
            copyBox(out, in, mk);
            continue;
          }
          sawStbl = true;
          // Must be taken before the insert, while out.size() is still where the stbl will begin:
          // at 400, with chunkOffsetAt 300, the field lands at 700.
          m.chunkOffsetsAt.push_back(out.size() + tables->chunkOffsetAt);
          out.insert(out.end(), tables->stbl.begin(), tables->stbl.end());
        }
        if (!sawStbl || !minfBox.close()) return std::nullopt;
      }
      if (!sawMinf || !mdiaBox.close()) return std::nullopt;
    }
    if (!trakBox.close()) return std::nullopt;
  }
  if (!moovBox.close()) return std::nullopt;
  return m;
}

}  // namespace

std::optional<std::vector<mp4Box>> mp4Boxes(BytesView in, int64_t from, int64_t to) {
  std::vector<mp4Box> list;
  int64_t pos = from;
  while (pos < to) {
    // A list of exactly kMaxBoxesPerList boxes passes; one more is refused.
    if (list.size() == kMaxBoxesPerList) return std::nullopt;
    const int64_t left = to - pos;
    if (left < 8) return std::nullopt;
    uint64_t size = be(in, pos, 4);
    int64_t header = 8;
    // Size 0 means the box runs to the end of the range, and size 1 means a 64-bit size follows
    // the type, which makes the header 16 bytes.
    if (size == 0) {
      size = static_cast<uint64_t>(left);
    } else if (size == 1) {
      if (left < 16) return std::nullopt;
      size = be(in, pos + 8, 8);
      header = 16;
    }
    // Comparing with left, not adding to pos, keeps a huge 64-bit size from overflowing. The lower
    // bound makes pos advance by at least 8, so the loop ends.
    if (size < static_cast<uint64_t>(header) || size > static_cast<uint64_t>(left)) {
      return std::nullopt;
    }
    list.push_back({std::string_view(reinterpret_cast<const char*>(in.data()) + pos + 4, 4), pos,
                    pos + static_cast<int64_t>(size), pos + header});
    pos += static_cast<int64_t>(size);
  }
  return list;
}

std::optional<Bytes> Defragment(BytesView in) {
  auto top = mp4Boxes(in, 0, static_cast<int64_t>(in.size()));
  if (!top) return std::nullopt;
  const mp4Box* moov = first(*top, "moov");
  if (!moov || !first(*top, "moof")) return std::nullopt;
  auto moovKids = mp4Boxes(in, moov->body, moov->end);
  if (!moovKids) return std::nullopt;
  const mp4Box* trak = nullptr;
  for (const mp4Box& b : *moovKids) {
    if (b.typ != "trak") continue;
    // A second track is refused, since the samples go into one list.
    if (trak) return std::nullopt;
    trak = &b;
  }
  if (!trak) return std::nullopt;

  // Fallbacks for fields that neither tfhd nor trun gives. Without a trex they stay 0, and a
  // sample left with size 0 is then refused.
  uint32_t defaultDur = 0, defaultSize = 0;
  if (const mp4Box* mvex = first(*moovKids, "mvex")) {
    if (auto mvexKids = mp4Boxes(in, mvex->body, mvex->end)) {
      const mp4Box* trex = first(*mvexKids, "trex");
      if (trex && trex->end - trex->body >= 24) {
        defaultDur = static_cast<uint32_t>(be(in, trex->body + 12, 4));
        defaultSize = static_cast<uint32_t>(be(in, trex->body + 16, 4));
      }
    }
  }

  std::vector<mp4Sample> samples;
  int128 endTime = 0;  // E: t (64-bit) plus durations may pass 64 bits
  for (const mp4Box& moof : *top) {
    if (moof.typ != "moof") continue;
    auto moofKids = mp4Boxes(in, moof.body, moof.end);
    if (!moofKids) return std::nullopt;
    for (const mp4Box& traf : *moofKids) {
      if (traf.typ != "traf") continue;
      auto r = trafSamples(in, moof, defaultDur, traf, defaultSize, kMaxSamples - samples.size());
      if (!r) return std::nullopt;
      bool adjusted = false;
      int128 lastStart = 0;
      // Fits the previous sample to the new fragment's start time. With two samples of 1024 from
      // 0, the last starts at 1024: a fragment at 4096 stretches it to 3072, and one at 1536 cuts
      // it to 512. A start at or before 1024 leaves it alone, as the duration would be zero or
      // negative.
      if (r->hasTime && !samples.empty()) {
        mp4Sample& last = samples.back();
        lastStart = endTime - last.dur;
        const int128 t = r->baseTime;
        if (t > lastStart) {
          last.dur = static_cast<uint32_t>(std::min<int128>(t - lastStart, 0xFFFFFFFFu));
          adjusted = true;
        }
      }
      if (!r->samples.empty()) {
        int128 sum = 0;
        for (const mp4Sample& s : r->samples) sum += s.dur;
        endTime = (r->hasTime ? int128(r->baseTime) : int128(0)) + sum;
        samples.insert(samples.end(), r->samples.begin(), r->samples.end());
      } else if (adjusted) {
        endTime = lastStart;
      }
    }
  }
  if (samples.empty()) return std::nullopt;
  // At most 1,048,576 samples with 32-bit values are added, so neither sum can reach 2^53.
  uint64_t total = 0, bytes = 0;
  for (const mp4Sample& s : samples) {
    total += s.dur;
    bytes += static_cast<uint64_t>(s.size);
  }
  // The mdat header has a 32-bit size, which must cover its own 8 bytes as well.
  if (total == 0 || 8 + bytes > 0xFFFFFFFFu) return std::nullopt;

  auto built = rebuildMoov(in, total, *moovKids, *trak, samples);
  if (!built) return std::nullopt;
  // The samples begin after the 32-byte ftyp, the moov and the 8-byte mdat header; a moov of 700
  // bytes gives 740. Patching the offset in place does not change the size of moov, so the value
  // stays right.
  const uint64_t firstSample = 32 + built->moov.size() + 8;
  if (firstSample > 0xFFFFFFFFu) return std::nullopt;
  for (size_t at : built->chunkOffsetsAt) put32At(built->moov.data() + at, firstSample);

  Bytes out;
  out.reserve(firstSample + bytes);
  static constexpr uint8_t kFtyp[32] = {0, 0, 0, 32, 'f', 't', 'y', 'p', 'M', '4', 'A', ' ',
                                        0, 0, 2, 0,  'M', '4', 'A', ' ', 'i', 's', 'o', 'm',
                                        'i', 's', 'o', '2', 'm', 'p', '4', '1'};
  out.insert(out.end(), kFtyp, kFtyp + 32);
  out.insert(out.end(), built->moov.begin(), built->moov.end());
  put32(out, 8 + bytes);
  putType(out, "mdat");
  // The copy follows the order of the stsz table; with one chunk, a reader finds each sample by
  // adding up the sizes before it.
  for (const mp4Sample& s : samples) {
    out.insert(out.end(), in.begin() + s.off, in.begin() + s.off + s.size);
  }
  return out;
}

}  // namespace velmora::media
