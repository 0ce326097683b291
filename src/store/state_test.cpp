/*
 * Pins down how a State is written as JSON, read back, completed by init and filled by addLine.
 * Expected text is spelled out literally, since field names, their order and the choice of what is
 * left out make up the stored format. DecodeState only parses; init must run afterwards to seed
 * read cursors and fill in the rooms of queued records. Round trips compare both the decoded
 * object and its second encoding.
 */
#include "store/state.h"

#include <gtest/gtest.h>

namespace velmora::store {
namespace {

// Some empty maps, such as history and chains, are written as {}, while others, such as pending,
// drafts and read, are left out altogether. read_init is true because init has already run.
TEST(State, NewAccountJson) {
  State s;
  s.Server = "h:1";
  s.init();
  EXPECT_EQ(EncodeState(s),
            R"({"server":"h:1","user_id":0,"device_id":0,"username":"","role":0,"identity":null,)"
            R"("sender_keys":{},"distributed":{},"chains":{},"known_keys":{},"known_users":{},"history":{},)"
            R"("local":{},"read_init":true,"synced":{},"ui":{"room":0,"scroll":0,"folder":""}})");
}

TEST(State, RoundTripWithSortedMapsAndNestedRecords) {
  State s;
  s.Server = "h:1";
  s.Pin = "pin";
  s.Identity = base::Bytes{1, 2, 3};
  s.Edges = {Edge{.Name = "e", .Addr = "a:1", .Source = "invite"}};
  // Rooms 10 and 9 are picked because the two orders differ: as numbers 9 comes first, as text
  // "10" does.
  s.Distributed[10][7] = true;
  s.Distributed[9][8] = true;
  s.KnownKeys[3] = base::Bytes(32, 4);
  s.History[2] = {Line{.ID = 1, .From = "a", .Text = "x"}};
  s.Pending[4] = {OutboxRecord{.Room = 4, .Line = Line{.Own = true, .Status = "queued", .Key = "k"}, .ClientID = base::Bytes(16, 1)}};
  s.Drafts[2] = Draft{.Text = "d", .Files = {DraftFile{.Path = "/p", .Name = "n", .Size = 1}}};
  s.RoomPrefs[2] = RoomPrefs{.Muted = true};
  s.Local.AutoLockMinutes = 5;
  s.Local.VoiceSpeed = 1.5;
  s.Local.SupportReport = SupportReportPrefs{.On = true};
  s.FamilyJoin = FamilyJoin{.Login = "kid", .By = base::Bytes{9}};
  // One nonzero byte is enough to show that the hash is written as an array of numbers.
  s.FamilyJoin->LastHealthHash[0] = 255;
  s.Confirmed[3] = Confirmation{.How = "code", .Key = base::Bytes{1}, .At = 2};
  s.Format = 2;
  s.DBKey = base::Bytes(32, 5);
  // Runs before encoding so that s already holds what init fills in; the decoded copy is compared
  // without another init.
  s.init();

  std::string text = EncodeState(s);
  // Integer keys are sorted as text, as the stored format has always done.
  EXPECT_NE(text.find(R"("distributed":{"10":{"7":true},"9":{"8":true}})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("last_health_hash":[255,0,0,)"), std::string::npos);
  EXPECT_NE(text.find(R"("local":{"auto_lock_minutes":5,"voice_speed":1.5,"support_report":{"on":true}})"),
            std::string::npos);
  // The fields of the nested Line are written flat, between the record's room and its cid, rather
  // than under a key of their own.
  EXPECT_NE(text.find(R"("pending":{"4":[{"room":4,"id":0,"t":0,"from":"","own":true,"text":"","status":"queued","key":"k","cid":)"),
            std::string::npos);
  auto back = DecodeState(text);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(EncodeState(*back), text);
}

TEST(State, InitSeedsReadCursorsOnce) {
  auto s = DecodeState(R"({"history":{"1":[{"id":3},{"id":8}],"2":[]},"pending":{"5":[{"key":"a"}]}})");
  ASSERT_TRUE(s.ok());
  // Room 1 gets its last line's ID, 8, as its cursor. Room 2 has no lines and so gets no entry.
  s->init();
  EXPECT_TRUE(s->ReadInit);
  EXPECT_EQ(s->Read, (std::map<uint64_t, uint64_t>{{1, 8}}));
  EXPECT_EQ(s->Pending[5][0].Room, 5u) << "a record without its room takes the map's";

  // With read_init already set the missing cursor stays missing, so a room the user has not read
  // is not marked as read on a later open.
  auto seeded = DecodeState(R"({"history":{"1":[{"id":3}]},"read_init":true})");
  ASSERT_TRUE(seeded.ok());
  seeded->init();
  EXPECT_TRUE(seeded->Read.empty());
}

// Lines are kept in ascending ID order whatever order they arrive in. Those with ID 0 sit in
// front, in order of arrival.
TEST(State, AddLine) {
  State s;
  EXPECT_TRUE(s.addLine(1, Line{.ID = 5}));
  EXPECT_TRUE(s.addLine(1, Line{.ID = 3}));
  EXPECT_FALSE(s.addLine(1, Line{.ID = 5})) << "duplicate id";
  EXPECT_TRUE(s.addLine(1, Line{.ID = 0, .Text = "a"}));
  EXPECT_TRUE(s.addLine(1, Line{.ID = 0, .Text = "b"})) << "id 0 is never a duplicate";
  std::vector<std::string> order;
  for (const Line& l : s.History[1]) order.push_back(std::to_string(l.ID) + l.Text);
  EXPECT_EQ(order, (std::vector<std::string>{"0a", "0b", "3", "5"}));

  State big;
  // Fills the room to the cap with even IDs 2, 4, 6 and so on, leaving 1 free below the oldest
  // kept line.
  for (uint64_t id = 1; id <= kHistoryCap; ++id) ASSERT_TRUE(big.addLine(7, Line{.ID = id * 2}));
  EXPECT_TRUE(big.addLine(7, Line{.ID = 1})) << "inserted below the kept range, dropped at once";
  EXPECT_EQ(big.History[7].size(), kHistoryCap);
  EXPECT_EQ(big.History[7].front().ID, 2u);
  // A newer line over the cap drops ID 2 from the front, so 4 becomes the oldest. The result is
  // true in both cases, since false is for duplicates.
  EXPECT_TRUE(big.addLine(7, Line{.ID = 99999}));
  EXPECT_EQ(big.History[7].size(), kHistoryCap);
  EXPECT_EQ(big.History[7].front().ID, 4u) << "the 2001st line pushes out the oldest";
}

// In order: text for a number, a room key that isn't a number, text for a fraction, a hash array
// of the wrong length, and a number for a byte string. Each must fail the whole decode.
TEST(State, WrongKindsAreRefused) {
  for (const char* bad : {R"({"user_id":"1"})", R"({"history":{"x":[]}})", R"({"local":{"voice_speed":"1"}})",
                          R"({"family_join":{"last_health_hash":[1,2]}})", R"({"identity":5})"}) {
    EXPECT_FALSE(DecodeState(bad).ok()) << bad;
  }
}

// A reply target is content even without text; a cursor position is not. SetDraft depends on this
// when it decides whether to drop a stored draft.
TEST(Draft, EmptyIgnoresCursor) {
  EXPECT_TRUE((Draft{.Cursor = 4}).Empty());
  EXPECT_FALSE((Draft{.ReplyTo = 1}).Empty());
}

}  // namespace
}  // namespace velmora::store

namespace velmora::store {
namespace {

// Key records use capitalised field names, unlike the lower-case names around them. Renaming one
// would leave existing stored keys unreadable under the new name.
TEST(State, KeyRecordsKeepTheirFieldNames) {
  State s;
  auto key = e2e::NewSenderKey(4, 2);
  ASSERT_TRUE(key.ok());
  s.SenderKeys[4] = *key;
  e2e::ReceiverChain chain;
  chain.Dist = key->Distribution();
  // Chains are keyed by text, a number and the key ID joined by a slash, so the map needs no
  // composite key type.
  s.Chains["12/" + std::to_string(key->KeyID)] = chain;
  s.init();
  std::string text = EncodeState(s);
  EXPECT_NE(text.find(R"("sender_keys":{"4":{"RoomID":4,"Epoch":2,"KeyID":)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("Dist":{"RoomID":4)"), std::string::npos) << text;
  auto back = DecodeState(text);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, s);
}

}  // namespace
}  // namespace velmora::store
