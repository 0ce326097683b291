/*
 * Checks the administration records against hand-written wire bytes, so a change made alike to
 * encoding and decoding still shows up here. A key byte is the field number times 2 plus the kind:
 * 0x12 is field 9 holding a number, 0x29 is field 20 holding bytes. The tests decode such bytes,
 * look at the members and, for the settings, encode again to see what survives.
 */
#include "proto/admin.h"

#include <gtest/gtest.h>

namespace velmora::proto {
namespace {

using base::Bytes;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) base::Append(out, p);
  return out;
}

TEST(MySettings, KeepsUnknownFieldsAndWritesThemBack) {
  // Field 9 = 5, Theme "dark", field 20 = "ab", Notify 1.
  Bytes wire = cat({{0x12, 0x05}, {0x03, 0x04, 'd', 'a', 'r', 'k'}, {0x29, 0x02, 'a', 'b'}, {0x04, 0x01}});
  MySettings s;
  ASSERT_TRUE(s.Unmarshal(wire).ok());
  EXPECT_EQ(s.Theme, "dark");
  EXPECT_EQ(s.Notify, 1u);
  // Unknown holds whole fields, key and length included, in the order they arrived.
  EXPECT_EQ(s.Unknown, (Bytes{0x12, 0x05, 0x29, 0x02, 0x61, 0x62}));
  // Known fields are written first, so field 9, which arrived ahead of Theme, now comes after
  // Notify.
  EXPECT_EQ(Marshal(s), cat({{0x03, 0x04, 'd', 'a', 'r', 'k'}, {0x04, 0x01}, {0x12, 0x05, 0x29, 0x02, 0x61, 0x62}}));

  // A caller changes the field it owns and sends the rest back as it came.
  s.VideoQuality = 2;
  // A fresh record is needed: decoding into s would append the unknown fields to those it already
  // holds.
  MySettings sent;
  ASSERT_TRUE(sent.Unmarshal(Marshal(s)).ok());
  EXPECT_EQ(sent.Theme, "dark");
  EXPECT_EQ(sent.VideoQuality, 2u);
  EXPECT_EQ(sent.Unknown, s.Unknown);
}

TEST(MySettings, KindMismatchAndFieldZero) {
  struct {
    const char* name;
    Bytes wire;
    // Only unlisted field numbers end up here. Key 0x02 is field 1 as a number, the wrong kind for
    // Theme, and its 7 is lost when the record is written.
    Bytes unknown;
    Bytes written;
  } cases[] = {
      {"Theme sent as a number reads empty and is dropped", {0x02, 0x07}, {}, {}},
      {"field 0 is kept", {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}},
      {"duplicates of an unknown field are all kept", {0x12, 0x01, 0x12, 0x02}, {0x12, 0x01, 0x12, 0x02},
       {0x12, 0x01, 0x12, 0x02}},
      {"an unknown field of kind 1 with an empty value", {0x29, 0x00}, {0x29, 0x00}, {0x29, 0x00}},
  };
  for (const auto& c : cases) {
    MySettings s;
    ASSERT_TRUE(s.Unmarshal(c.wire).ok()) << c.name;
    EXPECT_EQ(s.Theme, "") << c.name;
    EXPECT_EQ(s.Unknown, c.unknown) << c.name;
    EXPECT_EQ(Marshal(s), c.written) << c.name;
  }
}

TEST(MySettings, DecodingAppendsToUnknown) {
  MySettings s{.Unknown = {0x12, 0x01}};
  ASSERT_TRUE(s.Unmarshal(Bytes{0x12, 0x02}).ok());
  EXPECT_EQ(s.Unknown, (Bytes{0x12, 0x01, 0x12, 0x02}));
}

TEST(MySettings, SharedTimeZone) {
  EXPECT_EQ((MySettings{.TimeZoneMode = 0, .TimeZone = "Europe/Moscow"}).SharedTimeZone(), "");
  EXPECT_EQ((MySettings{.TimeZoneMode = 1, .TimeZone = "Europe/Moscow"}).SharedTimeZone(), "Europe/Moscow");
  EXPECT_EQ((MySettings{.TimeZoneMode = 2, .TimeZone = "Europe/Moscow"}).SharedTimeZone(), "Europe/Moscow");
  EXPECT_EQ((MySettings{.TimeZoneMode = 7, .TimeZone = "Asia/Tokyo"}).SharedTimeZone(), "Asia/Tokyo")
      << "other modes read as hidden on screen, but only mode 0 keeps the zone to itself";
}

TEST(WipeMessage, ExactSignedBytes) {
  Bytes want = base::ToBytes("velmora-wipe-v1");
  // 1700000000000 is 0x18BCFE56800, written as eight big-endian bytes after the 15-byte label,
  // which makes 23.
  base::Append(want, Bytes{0x00, 0x00, 0x01, 0x8B, 0xCF, 0xE5, 0x68, 0x00});
  EXPECT_EQ(WipeMessage(1700000000000), want);
  EXPECT_EQ(WipeMessage(1700000000000).size(), 23u);

  Bytes negative = WipeMessage(-1);
  EXPECT_EQ(Bytes(negative.end() - 8, negative.end()), Bytes(8, 0xFF)) << "two's complement";
}

TEST(RoomSettings, FromRoomInfo) {
  RoomInfo r{.ID = 9, .Name = "x", .Archived = true, .NoAgents = true, .Bot = 2, .BotContext = 0};
  RoomSettings s = r.Settings();
  EXPECT_EQ(s, (RoomSettings{.RoomID = 9, .Archived = true, .NoAgents = true, .Bot = 2, .BotContext = 0}));

  // A room with every setting off, only Archived changed: the rest travel as absent fields.
  RoomSettings change = RoomInfo{.ID = 9}.Settings();
  change.Archived = true;
  EXPECT_EQ(Marshal(change), (Bytes{0x02, 0x09, 0x04, 0x01}));
}

// 0x0D is field 6 with a length, 4 both times. The second body leaves out field 1, so AgentID must
// stay 1 from the first, while field 3 adds to the list.
TEST(AgentInfo, SecondRulesOccurrenceMerges) {
  // Rules {AgentID 1, Rooms 4}, then Rules {Muted, Rooms 5}.
  Bytes wire = {0x0D, 0x04, 0x02, 0x01, 0x06, 0x04, 0x0D, 0x04, 0x04, 0x01, 0x06, 0x05};
  AgentInfo a;
  ASSERT_TRUE(a.Unmarshal(wire).ok());
  EXPECT_EQ(a.Rules.AgentID, 1u);
  EXPECT_TRUE(a.Rules.Muted);
  EXPECT_EQ(a.Rules.Rooms, (std::vector<uint64_t>{4, 5}));
}

}  // namespace
}  // namespace velmora::proto
