// Builders of MP4 boxes for the tests of the movie-header reader and the fragment rewrite.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace velmora::media::mp4test {

using base::Bytes;

// Big-endian, as MP4 stores its numbers; bits above the low 32 are dropped.
inline void be32(Bytes& b, uint64_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void be64(Bytes& b, uint64_t v) {
  be32(b, v >> 32);
  be32(b, v & 0xFFFFFFFFu);
}
// The size field counts its own 8-byte header, so an empty body gives 8. It has 32 bits, so the
// whole box must stay below 4 GiB.
inline Bytes Box(std::string_view type, const Bytes& body) {
  Bytes b(8 + body.size());
  const uint64_t size = b.size();
  for (int i = 0; i < 4; ++i) b[size_t(i)] = uint8_t(size >> (24 - 8 * i));
  for (size_t i = 0; i < 4 && i < type.size(); ++i) b[4 + i] = uint8_t(type[i]);
  std::copy(body.begin(), body.end(), b.begin() + 8);
  return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Version byte, 24 flag bits, then 32-bit words.
inline Bytes Full(uint8_t version, uint32_t flags, std::initializer_list<uint64_t> words) {
  Bytes b = {version, uint8_t(flags >> 16), uint8_t(flags >> 8), uint8_t(flags)};
  for (uint64_t w : words) be32(b, w);
  return b;
}
// Puts the scale at byte 12 and the duration at byte 16 of the body, where MP4Duration reads them
// for version 0; the rest is zero padding.
inline Bytes Mvhd0(uint32_t scale, uint32_t duration) {
  Bytes body = Full(0, 0, {0, 0, scale, duration});
  body.resize(100, 0);
  return Box("mvhd", body);
}
// The two 64-bit times move the scale to byte 20 and the duration to byte 24, the version 1
// places.
inline Bytes Mvhd1(uint32_t scale, uint64_t duration) {
  Bytes body = Full(1, 0, {});
  be64(body, 0);
  be64(body, 0);
  be32(body, scale);
  be64(body, duration);
  body.resize(112, 0);
  return Box("mvhd", body);
}

}  // namespace velmora::media::mp4test

namespace velmora::media::mp4test {

// A fragmented recording as the web view writes one: moov with an empty sample table and
// mvex/trex, then moof/mdat pairs. The knobs make the broken and unusual variants.
struct Recording {
  int fragments = 20;
  int samples = 5;                 // per fragment
  // In units of mdhdScale: by default 20 * 5 * 1024 = 102,400 units at 48,000 per second, about
  // 2.13 s.
  uint32_t dur = 1024;
  uint32_t size = 100;
  bool durInTrun = true;
  bool sizeInTrun = true;
  bool withTrex = true;
  uint32_t trexDur = 1024;
  uint32_t trexSize = 0;
  std::vector<uint64_t> tfdt;      // base decode time per fragment; empty: back to back
  bool withTfdt = true;
  uint32_t compositionOffset = 0;  // non-zero adds the field
  bool twoTracks = false;
  // Added to the correct data offset; a non-zero value makes trun point away from the first sample
  // byte.
  int32_t extraDataOffset = 0;
  uint32_t mvhdScale = 1000;
  uint32_t mdhdScale = 48000;
  uint32_t mdhdOldDuration = 0;
  std::vector<uint32_t> durs;      // per sample, overriding `dur` when given

  // A predictable pattern that wraps at 256: fragment 1, sample 2, byte 3 gives 31 + 14 + 3 = 48.
  // A test can compute it again to check where a sample's bytes ended up.
  uint8_t sampleByte(int fragment, int k, uint32_t i) const {
    return uint8_t(fragment * 31 + k * 7 + i);
  }
  // The index into durs runs over the whole recording: with 5 samples per fragment, fragment 2,
  // sample 3 is entry 13. Samples past the end of durs take dur, and without durations in trun
  // both give way to trexDur.
  uint32_t durOf(int fragment, int k) const {
    const size_t at = size_t(fragment) * size_t(samples) + size_t(k);
    if (!durInTrun) return trexDur;
    return at < durs.size() ? durs[at] : dur;
  }

  // The sample tables hold zero entries, since in a fragmented file the samples are described by
  // the moof boxes.
  Bytes trak(uint32_t id) const {
    Bytes tkhd = Full(0, 3, {0, 0, id, 0, 0});
    tkhd.resize(84, 0);
    Bytes stsd = Cat({Full(0, 0, {1}), Box("mp4a", Bytes(28, 0x11))});
    Bytes stbl = Cat({Box("stsd", stsd), Box("stts", Full(0, 0, {0})), Box("stsc", Full(0, 0, {0})),
                      Box("stsz", Full(0, 0, {0, 0})), Box("stco", Full(0, 0, {0}))});
    Bytes minf = Cat({Box("smhd", Full(0, 0, {0})), Box("dinf", Box("dref", Full(0, 0, {0}))),
                      Box("stbl", stbl)});
    Bytes mdhd = Full(0, 0, {0, 0, mdhdScale, mdhdOldDuration, 0x55C40000u});
    Bytes mdia = Cat({Box("mdhd", mdhd), Box("hdlr", Cat({Full(0, 0, {0}), base::ToBytes("soun"), Bytes(13, 0)})),
                      Box("minf", minf)});
    return Box("trak", Cat({Box("tkhd", tkhd), Box("edts", Box("elst", Full(0, 0, {0}))),
                            Box("mdia", mdia)}));
  }

  Bytes moov() const {
    // The movie duration is zero, so MP4Duration reports ErrNoDuration for such a recording.
    Bytes kids = Cat({Mvhd0(mvhdScale, 0), trak(1)});
    if (twoTracks) kids = Cat({kids, trak(2)});
    if (withTrex) {
      // The defaults name track 1 only; a second track gets no trex, and the fragments carry no
      // samples for it.
      kids = Cat({kids, Box("mvex", Box("trex", Full(0, 0, {1, 1, trexDur, trexSize, 0})))});
    }
    return Box("moov", kids);
  }

  Bytes fragment(int f, uint64_t baseTime) const {
    // Each flag announces a field, so flags and written fields must change together. Within a
    // sample the order is fixed: duration, size, composition offset.
    uint32_t flags = 0x1;
    if (durInTrun) flags |= 0x100;
    if (sizeInTrun) flags |= 0x200;
    if (compositionOffset) flags |= 0x800;
    auto makeMoof = [&](int32_t dataOffset) {
      Bytes trun = Full(0, flags, {uint32_t(samples), uint32_t(dataOffset)});
      for (int k = 0; k < samples; ++k) {
        if (durInTrun) be32(trun, durOf(f, k));
        if (sizeInTrun) be32(trun, size);
        if (compositionOffset) be32(trun, compositionOffset);
      }
      Bytes traf = Box("tfhd", Full(0, 0x20000, {1}));
      if (withTfdt) {
        Bytes tfdtBody = Full(1, 0, {});
        be64(tfdtBody, baseTime);
        traf = Cat({traf, Box("tfdt", tfdtBody)});
      }
      traf = Cat({traf, Box("trun", trun)});
      return Box("moof", Cat({Box("mfhd", Full(0, 0, {uint32_t(f + 1)})), Box("traf", traf)}));
    };
    // The data offset depends on the length of the moof that contains it. A first build with
    // offset 0 gives that length, which stays the same because the field is always four bytes.
    // With the defaults the moof takes 128 bytes, and 8 more for the mdat header make 136.
    const Bytes probe = makeMoof(0);
    const Bytes moof = makeMoof(int32_t(probe.size() + 8) + extraDataOffset);
    const uint32_t dataSize = sizeInTrun ? size : trexSize;
    Bytes data;
    for (int k = 0; k < samples; ++k) {
      for (uint32_t i = 0; i < dataSize; ++i) data.push_back(sampleByte(f, k, i));
    }
    return Cat({moof, Box("mdat", data)});
  }

  Bytes Build() const {
    Bytes out = Box("ftyp", base::ToBytes(std::string("iso5\0\0\2\0iso5iso6mp41", 20)));
    base::Append(out, moov());
    uint64_t t = 0;
    for (int f = 0; f < fragments; ++f) {
      // The running time t adds up sample durations and ignores tfdt overrides, so a fragment
      // beyond the given entries starts where back-to-back samples would put it: by default
      // fragment 1 starts at 5,120.
      const uint64_t base = size_t(f) < tfdt.size() ? tfdt[size_t(f)] : t;
      base::Append(out, fragment(f, base));
      for (int k = 0; k < samples; ++k) t += durOf(f, k);
    }
    return out;
  }
};

}  // namespace velmora::media::mp4test
