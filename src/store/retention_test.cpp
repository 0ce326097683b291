#include "store/retention.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::store {
namespace {

TEST(Retention, ExpiredBeforeSaturates) {
  constexpr int64_t now = 1'700'000'000'000;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Milliseconds from the clock's earliest instant to now, and the longest period in whole seconds
  // that still ends at or after that instant.
  constexpr uint64_t past = uint64_t(now) + (uint64_t(1) << 63);
  constexpr uint64_t longest = past / 1000;
  struct Case {
    const char* name;
    uint64_t secs;
    int64_t now;
    std::optional<int64_t> want;
  } cases[] = {
      {"none", 0, now, std::nullopt},
      {"one second", 1, now, now - 1000},
      {"one day", 86400, now, now - 86'400'000},
      {"back to 1970", uint64_t(now / 1000), now, 0},
      {"before 1970", uint64_t(now / 1000) + 1, now, -1000},
      {"longest within the clock's past", longest, now, kMin + int64_t(past % 1000)},
      {"one second longer", longest + 1, now, std::nullopt},
      {"2^63 s", uint64_t(1) << 63, now, std::nullopt},
      {"1e16 s", 10'000'000'000'000'000ull, now, std::nullopt},
      {"2^64-1 s", ~uint64_t(0), now, std::nullopt},
      {"2^64-1 s at the earliest now", ~uint64_t(0), kMin, std::nullopt},
      {"one second at the earliest now", 1, kMin, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpiredBefore(c.secs, c.now), c.want) << c.name;
}

TEST(Retention, ARoomWithoutAnEntryOrWithZeroKeepsEverything) {
  const std::map<uint64_t, uint64_t> retention = {{1, 60}, {2, 0}};
  EXPECT_EQ(ExpiredBefore(retention, 1, 100'000), 40'000);
  EXPECT_EQ(ExpiredBefore(retention, 2, 100'000), std::nullopt);
  EXPECT_EQ(ExpiredBefore(retention, 3, 100'000), std::nullopt);
}

}  // namespace
}  // namespace velmora::store
