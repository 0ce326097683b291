/*
 * Checks the zone functions against the machine's real time-zone database, at one winter and one
 * summer moment. The two moments make summer time visible both in the labels and in the order of
 * the list. The helpers look zones up by id, so most checks don't depend on exact positions.
 */
#include "desktop/time_zones.h"

#include <gtest/gtest.h>

namespace velmora::desktop {
namespace {

// 2026-01-15 12:00 UTC and 2026-07-15 12:00 UTC.
constexpr int64_t kWinter = 1768478400000;
// At this moment London is at 3600, and at kWinter it is at 0.
constexpr int64_t kSummer = 1784116800000;

// An absent id gives an empty text, which matches no expected label, so the check fails with a
// readable message.
std::string labelOf(const std::vector<TimeZone>& zones, const std::string& id) {
  for (const auto& z : zones) {
    if (z.ID == id) return z.Label;
  }
  return "";
}
// An absent id gives the list's size, one past the last valid index.
size_t indexOf(const std::vector<TimeZone>& zones, const std::string& id) {
  for (size_t i = 0; i < zones.size(); ++i) {
    if (zones[i].ID == id) return i;
  }
  return zones.size();
}

TEST(TimeZones, UTCLabels) {
  // The last two offsets are not whole minutes: 3659 loses its 59 seconds, and -59 keeps its sign
  // before a zero hour.
  struct {
    int64_t off;
    const char* want;
  } cases[] = {
      {0, "UTC"},          {3600, "UTC+1"},        {10800, "UTC+3"},         {19800, "UTC+5:30"},
      {-12600, "UTC\u22123:30"}, {-36000, "UTC\u221210"}, {20700, "UTC+5:45"}, {3659, "UTC+1"},
      {-59, "UTC\u22120"},
  };
  for (const auto& c : cases) EXPECT_EQ(utcLabel(c.off), c.want) << c.off;
}

TEST(TimeZones, LoadingNames) {
  EXPECT_TRUE(loadZone("UTC").ok());
  EXPECT_TRUE(loadZone("Europe/Moscow").ok());
  for (const char* bad : {"Local", "", "Mars/Olympus", "../etc/passwd", "Europe/Moscow/"}) {
    auto z = loadZone(bad);
    ASSERT_FALSE(z.ok()) << bad;
    EXPECT_EQ(z.error().Text(), "неизвестный часовой пояс");
  }
  EXPECT_EQ(zoneNow("Asia/Kolkata", kWinter), (std::pair<std::string, int64_t>{"Asia/Kolkata", 19800}));
  EXPECT_EQ(zoneNow("Europe/London", kSummer).second, 3600);
  EXPECT_EQ(zoneNow("", kWinter), (std::pair<std::string, int64_t>{"", 0}));
  EXPECT_EQ(zoneNow("Nowhere/Land", kWinter), (std::pair<std::string, int64_t>{"", 0}));
}

TEST(TimeZones, TheListFollowsOffsetsAndTheTableOrder) {
  auto winter = listZones({}, kWinter);
  // The table has 51 zones, and a zone missing from the database would be left out, so this also
  // proves that each of them loads.
  ASSERT_EQ(winter.size(), 51u);
  EXPECT_EQ(winter.front().ID, "Pacific/Honolulu");
  EXPECT_EQ(winter.back().ID, "Pacific/Auckland");
  // UTC, London and Lisbon all stand at 0 in winter, so only the table order separates them.
  EXPECT_LT(indexOf(winter, "UTC"), indexOf(winter, "Europe/London"));
  EXPECT_LT(indexOf(winter, "Europe/London"), indexOf(winter, "Europe/Lisbon"));
  EXPECT_EQ(labelOf(winter, "Europe/London"), "Лондон (UTC)");
  EXPECT_EQ(labelOf(winter, "Asia/Kolkata"), "Индия (UTC+5:30)");
  EXPECT_EQ(labelOf(winter, "Europe/Moscow"), "Москва (UTC+3)");
  EXPECT_EQ(labelOf(winter, "America/New_York"), "Нью-Йорк (UTC\u22125)");

  auto summer = listZones({}, kSummer);
  EXPECT_EQ(labelOf(summer, "Europe/London"), "Лондон (UTC+1)");
  // London has moved to +1, so now the offset decides.
  EXPECT_LT(indexOf(summer, "UTC"), indexOf(summer, "Europe/London"));

  // Of five extras only one adds a row, 51 + 1 = 52: Moscow is built in and keeps its Russian
  // label, two names don't load, and the second Caracas is a repeat.
  auto extra = listZones({"Europe/Moscow", "Local", "bad zone", "America/Caracas", "America/Caracas"}, kWinter);
  ASSERT_EQ(extra.size(), 52u);
  EXPECT_EQ(labelOf(extra, "Europe/Moscow"), "Москва (UTC+3)");
  EXPECT_EQ(labelOf(extra, "America/Caracas"), "America/Caracas (UTC\u22124)");
  EXPECT_EQ(indexOf(extra, "Local"), extra.size());
}

// The rows cover the device zone winning in mode 1, the current zone standing in when the device
// names none, the requested zone in mode 2, and mode 0 clearing the zone.
TEST(TimeZones, TheChoiceOnSave) {
  struct {
    uint64_t mode;
    std::string requested, current, device;
    uint64_t wantMode;
    std::string wantZone;
  } cases[] = {
      {1, "Asia/Tokyo", "Europe/Berlin", "Europe/Moscow", 1, "Europe/Moscow"},
      {1, "", "Europe/Berlin", "", 1, "Europe/Berlin"},
      {2, "Asia/Tokyo", "Europe/Berlin", "Europe/Moscow", 2, "Asia/Tokyo"},
      {0, "Asia/Tokyo", "Europe/Berlin", "Europe/Moscow", 0, ""},
  };
  for (const auto& c : cases) {
    auto got = chooseTimeZone(c.mode, c.requested, c.current, c.device);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->Mode, c.wantMode);
    EXPECT_EQ(got->Zone, c.wantZone);
  }
  EXPECT_EQ(chooseTimeZone(2, "Local", "", "").error().Text(), "неизвестный часовой пояс");
}

}  // namespace
}  // namespace velmora::desktop
