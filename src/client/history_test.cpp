// The history access layer, read receipts and the per-device records: retention hides lines in
// every read, counts skip what they must, three quick reads send one receipt, and the records
// save only when something changed.
#include <chrono>
#include <thread>

#include "client/changes_fixture.h"

namespace velmora::client {
namespace {

// Reduces lines to their IDs in order, so one comparison checks both which lines came back and how
// they are sorted.
std::vector<uint64_t> ids(const std::vector<store::Line>& lines) {
  std::vector<uint64_t> out;
  for (const store::Line& l : lines) out.push_back(l.ID);
  return out;
}

class HistoryTest : public ChangesTest {};

// Stores lines on both sides of the cutoff and asks every read for them before anything is
// deleted, so a missing line can only have been hidden by the filter. Deletion comes last.
TEST_F(HistoryTest, RetentionHidesLinesInEveryRead) {
  base::FakeClock clock;
  store::State st = registered("alice");
  dbPeer p = startDB(st, false, &clock);
  const int64_t now = clock.NowMs();
  store::Repo& r = p->Repo();
  // Lines 1 and 2 are past a 60-second retention, 3 to 5 are not.
  for (uint64_t id = 1; id <= 5; ++id) {
    store::Line l{.ID = id, .Time = id <= 2 ? now - 120'000 : now - 1000, .From = "bob", .Text = "line " + std::to_string(id)};
    // One expired and one live line carry a file. File IDs are 101 and 104, so mixing up line and
    // file IDs would show.
    if (id == 1 || id == 4) l.File = store::Attachment{.ID = 100 + id, .Name = "f"};
    ASSERT_TRUE(*r.AddLine(9, l));
  }
  // Pins one expired line and one live one, so Pins must drop exactly one.
  for (uint64_t id : {2, 3}) {
    auto m = r.ApplyMutation(store::Mutation{.ID = "9/" + std::to_string(10 + id), .Room = 9, .Target = id, .Kind = "pin",
                                      .Author = "bob", .Seq = 10 + id, .Admin = true, .Time = now});
    ASSERT_TRUE(m.ok());
  }
  {
    std::lock_guard lock(p->mu);
    p->State().Retention[9] = 60;
  }
  EXPECT_EQ(ids(p->Page(9, 10)), (std::vector<uint64_t>{3, 4, 5}));
  EXPECT_EQ(ids(p->Older(9, 4, 10)), std::vector<uint64_t>{3});
  EXPECT_EQ(ids(p->Newer(9, 0, 10)), (std::vector<uint64_t>{3, 4, 5}));
  // The store side yields 1, 2, 3 and 4: two older lines, the line itself and one newer. Retention
  // then removes 1 and 2.
  EXPECT_EQ(ids(p->Around(9, 3, 5, 1)), (std::vector<uint64_t>{3, 4}));
  EXPECT_TRUE(p->Around(9, 42, 5, 5).empty());
  EXPECT_FALSE(p->Line(9, 1).second);
  EXPECT_TRUE(p->Line(9, 3).second);
  EXPECT_EQ(ids(p->Pins(9)), std::vector<uint64_t>{3});
  auto files = p->RoomFiles(9);
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(files->size(), 1u);
  EXPECT_TRUE(files->contains(104));
  // Line 1 carries a file but is past retention, 3 carries none, 4 is live.
  EXPECT_FALSE(p->FindAttachment(1).Found);
  EXPECT_FALSE(p->FindAttachment(3).Found);
  EXPECT_FALSE(p->FindAttachment(42).Found);
  Client::FoundAttachment found = p->FindAttachment(4);
  ASSERT_TRUE(found.Found);
  EXPECT_EQ(found.Room, 9u);
  EXPECT_EQ(found.File.ID, 104u);
  // No cursor was set, so all five lines are candidates and the two expired ones are skipped.
  EXPECT_EQ(p->Unread(9, nullptr).unread, 3);

  // A changed line past retention raises no event; a live one does.
  while (p->Events.TryTake()) {
  }
  {
    std::lock_guard lock(p->mu);
    // The expired line goes first: if it raised an event, that event would be taken first below
    // and fail the ID check.
    p->emitChangedLocked(9, 1);
    p->emitChangedLocked(9, 3);
  }
  auto ev = p->Events.TryTake();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Kind, EventLineChanged);
  EXPECT_EQ(ev->Line.ID, 3u);
  EXPECT_FALSE(p->Events.TryTake());

  // The lines hidden so far are now really deleted. The second call finds nothing, and a room
  // without deletions isn't listed.
  auto gone = p->ExpireHistory(now);
  EXPECT_EQ(gone[9], (std::vector<uint64_t>{1, 2}));
  EXPECT_TRUE(p->ExpireHistory(now).empty());
}

// A period of 0 keeps everything, and so does one too long to subtract from the clock (the server
// sends any 64-bit value): neither hides nor deletes anything, only a period the lines outlived.
TEST_F(HistoryTest, RetentionPeriodsFromNoneToTheLargest) {
  // The lines below are 3,600 seconds old, so only the one-minute period is outlived. 1e16 seconds
  // fits in 64 bits, but as milliseconds it is 1e19, above the int64 maximum of about 9.2e18; the
  // last case is larger still.
  struct Case {
    const char* name;
    uint64_t secs;
    bool expires;
  } cases[] = {
      {"0 (none)", 0, false},
      {"one minute", 60, true},
      {"one day", 86400, false},
      {"1e16 s", 10'000'000'000'000'000ull, false},
      {"2^64-1 s", ~uint64_t(0), false},
  };
  const store::State alice = registered("alice");
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case gets its own clock and peer, so deletions and events from one period can't affect
    // the next.
    base::FakeClock clock;
    dbPeer p = startDB(alice, false, &clock);
    const int64_t now = clock.NowMs();
    store::Repo& r = p->Repo();
    // Three lines an hour old, one pinned and one with a file.
    for (uint64_t id = 1; id <= 3; ++id) {
      store::Line l{.ID = id, .Time = now - 3'600'000, .From = "bob", .Text = "line " + std::to_string(id)};
      if (id == 2) l.File = store::Attachment{.ID = 102, .Name = "f"};
      ASSERT_TRUE(*r.AddLine(9, l));
    }
    ASSERT_TRUE(r.ApplyMutation(store::Mutation{.ID = "9/10", .Room = 9, .Target = 1, .Kind = "pin", .Author = "bob",
                                                .Seq = 10, .Admin = true, .Time = now})
                    .ok());
    {
      std::lock_guard lock(p->mu);
      p->State().Retention[9] = tc.secs;
    }
    const size_t visible = tc.expires ? 0 : 3;
    EXPECT_EQ(p->Page(9, 10).size(), visible);
    // History filters on its own path instead of through read(), so it is checked beside Page.
    EXPECT_EQ(p->History(9).size(), visible);
    EXPECT_EQ(p->Line(9, 2).second, !tc.expires);
    EXPECT_EQ(p->Pins(9).size(), tc.expires ? 0u : 1u);
    EXPECT_EQ(p->RoomFiles(9)->size(), tc.expires ? 0u : 1u);
    EXPECT_EQ(p->FindAttachment(2).Found, !tc.expires);
    EXPECT_EQ(p->Unread(9, nullptr).unread, int(visible));
    while (p->Events.TryTake()) {
    }
    {
      std::lock_guard lock(p->mu);
      // addLineLocked stores the line in every case; only the event depends on retention.
      p->addLineLocked(9, store::Line{.ID = 4, .Time = now - 3'600'000, .From = "bob", .Text = "late"});
    }
    EXPECT_EQ(bool(p->Events.TryTake()), !tc.expires) << "an arrival is announced only while it is visible";

    auto gone = p->ExpireHistory(now);
    if (tc.expires) {
      EXPECT_EQ(gone[9], (std::vector<uint64_t>{1, 2, 3, 4}));
    } else {
      EXPECT_TRUE(gone.empty());
      // Reads the store directly, past the retention filter, to prove that nothing was deleted.
      EXPECT_EQ(r.Last(9, 0)->size(), 4u) << "the local history stays";
    }
  }
}

// Five lines cover the counting rules: 1 is read, 2 mentions alice, 3 is her own, 4 is deleted and
// 5 failed to decrypt. No retention is set, so their zero times don't hide them.
TEST_F(HistoryTest, UnreadMentionsAndTheReadCursor) {
  store::State st = registered("alice");
  dbPeer p = startDB(st, false);
  store::Repo& r = p->Repo();
  ASSERT_TRUE(*r.AddLine(9, store::Line{.ID = 1, .From = "bob", .Text = "old"}));
  ASSERT_TRUE(*r.AddLine(9, store::Line{.ID = 2, .From = "bob", .Text = "hi @alice"}));
  ASSERT_TRUE(*r.AddLine(9, store::Line{.ID = 3, .From = "alice", .Own = true, .Text = "mine"}));
  ASSERT_TRUE(*r.AddLine(9, store::Line{.ID = 4, .From = "bob", .Text = "gone", .Deleted = true}));
  ASSERT_TRUE(*r.AddLine(9, store::Line{.ID = 5, .From = "bob", .Text = std::string(store::kUndecryptableText), .Failed = true}));
  ASSERT_TRUE(p->MarkRead(9, 1));
  auto mention = [](const std::string& t) { return t.find("@alice") != std::string::npos; };
  // After cursor 1 the candidates are 2 to 5; 3 and 4 are skipped, leaving 5 and 2. The walk ends
  // at 2, which becomes first.
  auto u = p->Unread(9, mention);
  EXPECT_EQ(u.unread, 2) << "own and deleted lines do not count, failed ones do";
  EXPECT_EQ(u.mentions, 1);
  EXPECT_EQ(u.first, 2u);
  EXPECT_TRUE(p->MarkRead(9, 1000));
  EXPECT_EQ(p->ReadCursor(9), 5u) << "clamped to the newest line";
  // The cursor already stands at 5, so marking the same line again changes nothing and returns
  // false.
  EXPECT_FALSE(p->MarkRead(9, 5));
  EXPECT_EQ(p->Unread(9, mention).unread, 0);
  EXPECT_EQ(p->SeenUpTo(9), 5u);
  ASSERT_TRUE(p->ClearHistory(9).ok());
  EXPECT_TRUE(p->Page(9, 10).empty());
}

// Checks that receipts are batched: the first read starts a timer, later reads only raise the
// position, and one send carries the highest.
TEST_F(HistoryTest, ThreeReadsWithinTwoSecondsSendOneReceipt) {
  base::FakeClock clock;
  dbPeer alice = startDB(registered("alice"));
  // Only bob runs on the fake clock, so his batch timer fires when the test advances it and not
  // before.
  dbPeer bob = startDB(registered("bob"), true, &clock);
  auto room = alice->CreateRoom("r", false, {"bob"});
  ASSERT_TRUE(room.ok());
  ASSERT_TRUE(next(*bob, EventRoom));
  uint64_t last = 0;
  for (const char* t : {"one", "two", "three"}) last = say(*alice, room->ID, t);
  ASSERT_TRUE(waitLine(*bob, room->ID, last));

  int sends = srv_->Requests(proto::TypeSend);
  // Timers are counted against this baseline, as the peer may already have other sleepers on the
  // clock.
  int sleepers = clock.Sleepers();
  EXPECT_TRUE(bob->MarkRead(room->ID, 1));
  // The timer must be asleep on the clock before time is advanced, or the advance could pass
  // before it starts waiting.
  ASSERT_TRUE(clock.WaitForSleepers(sleepers + 1));
  EXPECT_TRUE(bob->MarkRead(room->ID, 2));
  EXPECT_TRUE(bob->MarkRead(room->ID, 3));
  EXPECT_EQ(clock.Sleepers(), sleepers + 1) << "one batch timer";
  // All three reads have moved the cursor, but nothing is sent until the two seconds are over.
  EXPECT_EQ(srv_->Requests(proto::TypeSend), sends);
  clock.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(next(*alice, EventReceipts));
  EXPECT_EQ(srv_->Requests(proto::TypeSend), sends + 1);
  // The expected time is copied from the actual receipt, so this checks that there is one entry
  // with the right name and position.
  EXPECT_EQ(alice->Receipts(room->ID), (std::vector<store::Receipt>{
                                          {.Name = "bob", .UpTo = 3, .Time = alice->Receipts(room->ID)[0].Time}}));
  // Bob stores his own receipt once the server answered the send, which may come after alice
  // heard of it: waited for, bounded.
  std::vector<store::Receipt> bobs;
  // Uses the real clock, since the wait is for another thread's work and not for the batch timer.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       bobs.empty() && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
    bobs = bob->Receipts(room->ID);
  }
  ASSERT_EQ(bobs.size(), 1u);
  EXPECT_EQ(bobs[0].UpTo, 3u) << "the own receipt is stored after the send";
  auto stored = srv_->model().Locked([&](testserver::World& w) { return w.messages[room->ID]; });
  // Three texts and the receipt, which travels to the server as a message of its own.
  EXPECT_EQ(stored.size(), 4u);
  EXPECT_TRUE(alice->Page(room->ID, 10).size() == 3u) << "a receipt is no line";

  // Nothing new to tell: an own line above the receipt is not worth one; hidden receipts send none.
  uint64_t own = say(*bob, room->ID, "from bob");
  // MarkRead still returns true because the cursor moved; the unchanged sleeper count shows that
  // no receipt timer was started.
  EXPECT_TRUE(bob->MarkRead(room->ID, own));
  EXPECT_EQ(clock.Sleepers(), sleepers);
  bob->SetSyncedSettings(store::SyncedSettings{.Known = true, .HideReadReceipts = true});
  uint64_t more = say(*alice, room->ID, "four");
  ASSERT_TRUE(waitLine(*bob, room->ID, more));
  // Hiding receipts stops only the telling: the local cursor advances as before.
  EXPECT_TRUE(bob->MarkRead(room->ID, more));
  EXPECT_EQ(clock.Sleepers(), sleepers);
}

// Counts saves around each kind of record. A repeated or ineffective call must leave the counter
// alone, while a real change adds one.
TEST_F(HistoryTest, RecordsSaveOnlyWhenChanged) {
  dbPeer p = startDB(registered("alice"), false);
  auto saves = [&] { return p.saves->load(); };
  int n = saves();
  store::Draft d{.Text = "half", .Cursor = 2};
  EXPECT_TRUE(p->SetDraft(4, d));
  EXPECT_FALSE(p->SetDraft(4, d)) << "the same draft twice writes once";
  EXPECT_EQ(saves(), n + 1);
  EXPECT_EQ(p->Draft(4), d);
  // Replacing the text with a bare cursor is a change, so the call returns true, yet the draft no
  // longer appears in the list.
  EXPECT_TRUE(p->SetDraft(4, store::Draft{.Cursor = 3}));
  EXPECT_TRUE(p->Drafts().empty()) << "a cursor alone is an empty draft";

  n = saves();
  p->AddStaged("s1", base::Bytes(32, 1));
  EXPECT_TRUE(p->HasStaged("s1"));
  EXPECT_EQ(*p->StagedKey("s1"), base::Bytes(32, 1));
  p->DropStaged("nope");
  // Only AddStaged saved; dropping an unknown ID wrote nothing.
  EXPECT_EQ(saves(), n + 1);
  p->DropStaged("s1");
  EXPECT_TRUE(p->StagedIDs().empty());
  // The key handed out outlives its drop (it is a copy, not a view into the state).
  p->AddStaged("s2", base::Bytes(32, 2));
  auto kept = p->StagedKey("s2");
  p->DropStaged("s2");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, base::Bytes(32, 2));
  // The drop did take effect in the state, so the copy above is the only one left to the caller.
  EXPECT_FALSE(p->StagedKey("s2"));

  EXPECT_EQ(p->RoomPrefs(3), store::RoomPrefs{});
  // The callback gets an accessor by room ID, so a single update can edit several rooms.
  p->UpdateRoomPrefs([](auto at) {
    at(3).Muted = true;
    at(5).Sound = "gong";
  });
  EXPECT_TRUE(p->RoomPrefs(3).Muted);
  // Muted was room 3's only setting; clearing it makes the entry equal to the default, and it is
  // removed instead of being kept empty.
  p->UpdateRoomPrefs([](auto at) { at(3).Muted = false; });
  EXPECT_EQ(p->State().RoomPrefs.count(3), 0u) << "an emptied entry goes";
  EXPECT_EQ(p->RoomPrefs(5).Sound, "gong");
  p->UpdateRoomAlerts([](auto at) { at(2).HeldCount = 4; });
  EXPECT_EQ(p->RoomAlerts().at(2).HeldCount, 4);

  n = saves();
  store::SyncedSettings s{.Known = true, .Theme = "dark"};
  p->SetSyncedSettings(s);
  p->SetSyncedSettings(s);
  p->SetUIState(store::UIState{.Room = 3});
  p->SetUIState(store::UIState{.Room = 3});
  // Four calls, two saves: the second call of each pair brings an equal value.
  EXPECT_EQ(saves(), n + 2);
  EXPECT_EQ(p->SyncedSettings(), s);
}

}  // namespace
}  // namespace velmora::client
