/*
 * Checks the rules delivery records follow when decoded or asked for a derived value: the cap on
 * room lists, when a file is complete, the idle allowance for a ping interval, and the order of
 * send results.
 */
#include "proto/delivery.h"

#include <gtest/gtest.h>

namespace velmora::proto {
namespace {

using base::Bytes;

// n must stay below 128: each k goes out as one byte, and from 0x80 up that byte would announce a
// longer varint.
Bytes roomsWire(uint64_t n) {
  Bytes out;
  for (uint64_t k = 1; k <= n; ++k) {
    out.push_back(0x08);  // field 4, kind 0
    out.push_back(static_cast<uint8_t>(k));
  }
  return out;
}

TEST(Invite, RoomListIsCutToTwenty) {
  for (uint64_t n : {20u, 21u, 25u}) {
    Invite inv;
    ASSERT_TRUE(inv.Unmarshal(roomsWire(n)).ok());
    ASSERT_EQ(inv.Rooms.size(), 20u) << n;
    EXPECT_EQ(inv.Rooms.front(), 1u);
    EXPECT_EQ(inv.Rooms.back(), 20u) << "the first twenty are kept";

    CreateInvite req;
    ASSERT_TRUE(req.Unmarshal(roomsWire(n)).ok());
    EXPECT_EQ(req.Rooms.size(), 20u) << n;
  }
  Invite few;
  ASSERT_TRUE(few.Unmarshal(roomsWire(3)).ok());
  EXPECT_EQ(few.Rooms, (std::vector<uint64_t>{1, 2, 3}));
}

TEST(FileInfo, Complete) {
  // Equal counts are not enough: zero received of zero chunks is still not complete.
  EXPECT_FALSE((FileInfo{.Chunks = 0, .Received = 0}).Complete());
  EXPECT_FALSE((FileInfo{.Chunks = 3, .Received = 2}).Complete());
  EXPECT_TRUE((FileInfo{.Chunks = 3, .Received = 3}).Complete());
  EXPECT_TRUE((FileInfo{.Chunks = 1, .Received = 1}).Complete());
}

TEST(Keepalive, AllowanceForPingInterval) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // The wanted values fit twice the interval plus 60 seconds, with a floor of 120: 45 s gives 90 +
  // 60 = 150, while 10 s gives 80 and is raised. At 45.5 s the result is 91 + 60 = 151, so the
  // half second must not be dropped before doubling.
  struct {
    milliseconds every;
    uint64_t want;
  } cases[] = {{seconds(45), 150}, {seconds(10), 120}, {seconds(30), 120}, {seconds(60), 180},
               {seconds(300), 660}, {milliseconds(45500), 151}, {seconds(0), 120}};
  for (const auto& c : cases) EXPECT_EQ(KeepaliveFor(c.every).IdleSecs, c.want) << c.every.count();
}

TEST(SendStatusReply, ResultsInOrder) {
  SendStatusReply r{.Results = {SendResult{.ClientID = Bytes(16, 1), .State = kSendStored, .RoomID = 4},
                                SendResult{.ClientID = Bytes(16, 2), .State = 0}}};
  SendStatusReply back;
  ASSERT_TRUE(back.Unmarshal(Marshal(r)).ok());
  ASSERT_EQ(back.Results.size(), 2u);
  EXPECT_EQ(back.Results[0].ClientID, Bytes(16, 1));
  EXPECT_EQ(back.Results[1].ClientID, Bytes(16, 2));
  EXPECT_EQ(back.Results[1].State, 0u);
}

}  // namespace
}  // namespace velmora::proto
