// The loudness outline of a voice message: the page's samples clamped to 0..255 and reduced to 48
// bars for drawing.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"

namespace velmora::client {

inline constexpr size_t kWaveBars = 48;
inline constexpr size_t kMaxWaveSamples = 40000;

// Bar j is the largest sample in [n·j/48, max(n·(j+1)/48, n·j/48 + 1)); empty for no samples.
base::Bytes Resample(const std::vector<uint8_t>& samples);
// The first 40,000 samples, each clamped to 0..255, resampled.
base::Bytes WaveOf(const std::vector<int64_t>& samples);

}  // namespace velmora::client
