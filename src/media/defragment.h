// Turns a single-track fragmented MP4 held in memory (as the web view records sound) into an
// ordinary progressive M4A: one ftyp, a rebuilt moov with full sample tables and durations, and
// one mdat with every sample in order as a single chunk. Sample bytes are copied, never decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace velmora::media {

struct mp4Box {
  std::string_view typ;  // four characters, viewing the input
  int64_t start = 0;
  int64_t end = 0;
  int64_t body = 0;
};

struct mp4Sample {
  int64_t off = 0;
  int64_t size = 0;
  uint32_t dur = 0;
};

inline constexpr size_t kMaxBoxesPerList = 4097;
inline constexpr uint32_t kMaxSamples = 1048576;

// The boxes exactly filling [from, to), or none when the range does not walk cleanly.
std::optional<std::vector<mp4Box>> mp4Boxes(base::BytesView in, int64_t from, int64_t to);

// The progressive form, or none: the caller then keeps the input as it is.
std::optional<base::Bytes> Defragment(base::BytesView in);

}  // namespace velmora::media
