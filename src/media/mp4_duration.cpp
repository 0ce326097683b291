/*
 * Computes a movie's playing time by walking box headers: findBox looks for moov at the top level,
 * then for mvhd inside the range it returned, and MP4Duration divides the duration found there by
 * its time scale. Read errors, malformed sizes and implausible values all end in ErrNoDuration.
 */
#include "media/mp4_duration.h"

#include <cstring>

#include "media/errors.h"

namespace velmora::media {
namespace {

uint64_t be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

foundBox findBox(ReaderAt& r, int64_t start, int64_t end, std::string_view type) {
  int64_t at = start;
  for (int k = 0; k < 4096; ++k) {
    if (at < 0 || end - at < 8) return {};
    uint8_t hdr[16];
    auto got = r.ReadAt(hdr, at);
    if (!got.ok() || *got < 8) return {};
    const int64_t left = end - at;
    uint64_t size = be(hdr, 4);
    int64_t header = 8;
    // Size 0 means the box runs to the end of the range; size 1 means a 64-bit size follows the
    // type.
    if (size == 0) {
      size = static_cast<uint64_t>(left);
    } else if (size == 1) {
      // The read may have gone past the range, so both the range and the bytes received must cover
      // the longer header.
      if (left < 16 || *got < 16) return {};
      size = be(hdr + 8, 8);
      header = 16;
      if (size > static_cast<uint64_t>(left)) return {};
    }
    if (size < static_cast<uint64_t>(header) || size > static_cast<uint64_t>(left)) return {};
    // The size is at least the header and at most what is left, so the walk moves forward and
    // cannot overflow.
    const int64_t boxEnd = at + static_cast<int64_t>(size);
    // Compares four bytes, so type must hold at least four.
    if (std::memcmp(hdr + 4, type.data(), 4) == 0) return {at + header, boxEnd, true};
    at = boxEnd;
  }
  return {};
}

base::Result<uint64_t> MP4Duration(ReaderAt& r, int64_t size) {
  const foundBox moov = findBox(r, 0, size, "moov");
  if (!moov.found) return ErrNoDuration;
  const foundBox mvhd = findBox(r, moov.body, moov.end, "mvhd");
  if (!mvhd.found) return ErrNoDuration;
  uint8_t body[32];
  const int64_t avail = mvhd.end - mvhd.body;
  const size_t want = avail < 32 ? static_cast<size_t>(avail) : 32;
  auto got = r.ReadAt(std::span<uint8_t>(body, want), mvhd.body);
  // Version 0 ends its duration at byte 20, version 1 at byte 32.
  if (!got.ok() || *got < 20) return ErrNoDuration;
  uint64_t scale, duration, allOnes;
  if (body[0] == 0) {
    scale = be(body + 12, 4);
    duration = be(body + 16, 4);
    allOnes = 0xFFFFFFFFu;
  } else if (body[0] == 1) {
    if (*got < 32) return ErrNoDuration;
    scale = be(body + 20, 4);
    duration = be(body + 24, 8);
    allOnes = ~uint64_t{0};
  } else {
    return ErrNoDuration;
  }
  if (scale == 0 || duration == 0 || duration == allOnes) return ErrNoDuration;
  if (duration / scale > 4294967296ull) return ErrNoDuration;
  // duration * 1000 can pass 64 bits for a 64-bit duration; the quotient cannot after the check
  // above, but it is computed wide and checked all the same.
  const unsigned __int128 ms = static_cast<unsigned __int128>(duration) * 1000u / scale;
  if (ms > ~uint64_t{0}) return ErrNoDuration;
  return static_cast<uint64_t>(ms);
}

}  // namespace velmora::media
