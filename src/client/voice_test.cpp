/*
 * Checks the bar reduction with fewer and with more samples than bars, on empty input, and at the
 * clamping and length limits.
 */
#include "client/voice.h"

#include <gtest/gtest.h>

namespace velmora::client {
namespace {

TEST(Wave, ResampleToFortyEightBars) {
  std::vector<uint8_t> ten;
  for (int v = 10; v <= 100; v += 10) ten.push_back(uint8_t(v));
  base::Bytes bars = Resample(ten);
  ASSERT_EQ(bars.size(), kWaveBars);
  // 10 samples over 48 bars: bar j is sample 10·j/48, each repeated about five times.
  for (size_t j = 0; j < kWaveBars; ++j) EXPECT_EQ(bars[j], ten[10 * j / 48]) << j;
  // 10·j/48 is 0 for j = 0 to 4, so the first sample fills five bars.
  EXPECT_EQ(std::count(bars.begin(), bars.end(), 10), 5);

  // Each bar covers ten samples, one of them 200 and the rest at most 47, so an average would fail
  // here.
  std::vector<uint8_t> many(480);
  for (size_t i = 0; i < many.size(); ++i) many[i] = uint8_t(i % 10 == 3 ? 200 : i / 10);
  bars = Resample(many);
  for (size_t j = 0; j < kWaveBars; ++j) EXPECT_EQ(bars[j], 200) << "the loudest of each ten";

  EXPECT_TRUE(Resample({}).empty());
  EXPECT_TRUE(WaveOf({}).empty());
}

TEST(Wave, ClampsAndCapsTheSamples) {
  base::Bytes w = WaveOf({-5, 300});
  ASSERT_EQ(w.size(), kWaveBars);
  EXPECT_EQ(w.front(), 0);
  EXPECT_EQ(w.back(), 255);
  std::vector<int64_t> capped(kMaxWaveSamples, 1);
  capped.push_back(250);  // sample 40,001 is ignored
  // Were the extra sample counted, its 250 would be the last bar's peak.
  w = WaveOf(capped);
  EXPECT_EQ(w.back(), 1);
}

}  // namespace
}  // namespace velmora::client
