/*
 * Turns raw loudness samples into a fixed row of bars: WaveOf caps and clamps them to bytes, then
 * Resample keeps the peak of each slice.
 */
#include "client/voice.h"

#include <algorithm>

namespace velmora::client {

base::Bytes Resample(const std::vector<uint8_t>& s) {
  if (s.empty()) return {};
  const size_t n = s.size();
  base::Bytes bars(kWaveBars);
  for (size_t j = 0; j < kWaveBars; ++j) {
    size_t from = n * j / kWaveBars;
    // With fewer samples than bars a slice could be empty: for 10 samples, bar 0 would be [0, 0),
    // so it becomes [0, 1).
    size_t to = std::max(n * (j + 1) / kWaveBars, from + 1);
    bars[j] = *std::max_element(s.begin() + from, s.begin() + to);
  }
  return bars;
}

base::Bytes WaveOf(const std::vector<int64_t>& samples) {
  std::vector<uint8_t> clamped;
  size_t n = std::min(samples.size(), kMaxWaveSamples);
  clamped.reserve(n);
  for (size_t i = 0; i < n; ++i) clamped.push_back(uint8_t(std::clamp<int64_t>(samples[i], 0, 255)));
  return Resample(clamped);
}

}  // namespace velmora::client
