// Message changes between real clients: every arrival order folds to the same lines, the gates and
// rules refuse what they must, hiding stays on the device, and the change window is inclusive.
#include <algorithm>
#include <random>

#include "client/changes_fixture.h"
#include "store/mutations.h"

namespace velmora::client {
namespace {

const std::string kThumb = "\xF0\x9F\x91\x8D";

std::vector<std::string> texts(const std::vector<store::Line>& lines) {
  std::vector<std::string> out;
  for (const store::Line& l : lines) out.push_back(l.Text);
  return out;
}

// Records one real conversation on the server, then replays its stored messages into a new
// receiver for each order and compares the resulting lines. Each receiver starts from a copy of
// carol's account record, because the stored directs are addressed to her device.
TEST_F(ChangesTest, EveryArrivalOrderFoldsToTheSameLines) {
  // Carol announces her device once, then stays away: her directs and messages wait on the server.
  store::State carolSt = registered("carol");
  { dbPeer once = startDB(carolSt); }
  dbPeer alice = startDB(registered("alice"));
  dbPeer bob = startDB(registered("bob"));
  auto room = alice->CreateRoom("r", false, {"bob", "carol"});
  ASSERT_TRUE(room.ok()) << room.error().Text();
  ASSERT_TRUE(next(*bob, EventRoom));
  ASSERT_TRUE(alice->Mutations(room->ID).OK) << alice->Mutations(room->ID).Reason;

  uint64_t a = say(*alice, room->ID, "first");
  uint64_t b = say(*alice, room->ID, "second");
  ASSERT_TRUE(waitLine(*bob, room->ID, b));
  ASSERT_TRUE(alice->Edit(room->ID, a, "first, edited").ok());
  ASSERT_TRUE(alice->React(room->ID, a, kThumb, true).ok());
  auto bobs = bob->React(room->ID, a, kThumb, true);
  ASSERT_TRUE(bobs.ok()) << bobs.error().Text();
  ASSERT_TRUE(alice->Pin(room->ID, a, true).ok());
  ASSERT_TRUE(alice->React(room->ID, a, kThumb, false).ok());
  // In the reversed order the deletion arrives first, then this edit, then the message itself, and
  // the line must still end up deleted and empty.
  ASSERT_TRUE(alice->Edit(room->ID, b, "second, edited").ok());
  auto gone = alice->DeleteForAll(room->ID, b);
  ASSERT_TRUE(gone.ok()) << gone.error().Text();
  EXPECT_TRUE(gone->Deleted);

  auto [messages, directs] = srv_->model().Locked([&](testserver::World& w) {
    return std::make_pair(w.messages[room->ID], w.directs[carolSt.DeviceID]);
  });
  // Two texts plus seven changes: the edits of a and b, three reaction messages, one pin and one
  // deletion.
  ASSERT_EQ(messages.size(), 9u);
  auto desc = alice->Room(room->ID);

  // Orders: as sent, reversed (every change before its message), and shuffles.
  std::vector<std::vector<proto::Message>> orders{messages, {messages.rbegin(), messages.rend()}};
  // The fixed seed yields the same random numbers on each run, so a failing order can be
  // reproduced. The 24 shuffles bring the total to 26 orders.
  std::mt19937 rng(7);
  for (int i = 0; i < 24; ++i) {
    orders.push_back(messages);
    std::shuffle(orders.back().begin(), orders.back().end(), rng);
  }
  std::vector<store::Line> first;
  for (const auto& order : orders) {
    // A new database for each order leaves nothing over from the previous replay. The client is
    // offline, so it cannot ask the server for its rooms, and alice's description is set by hand.
    dbPeer carol = startDB(carolSt, false);
    {
      std::lock_guard lock(carol->mu);
      carol->setRoomLocked(*desc);
    }
    // The directs all go in before the first message, so only the order of the messages differs
    // between replays.
    for (const proto::Direct& d : directs) carol->handleDirect(d);
    for (const proto::Message& m : order) {
      std::lock_guard lock(carol->mu);
      carol->handleMessageLocked(m);
    }
    auto lines = carol->Repo().Last(room->ID, 0);
    ASSERT_TRUE(lines.ok());
    // The as-sent order comes first and becomes the reference; later orders must give equal lines
    // in the same sequence.
    if (first.empty()) {
      first = *lines;
      continue;
    }
    EXPECT_EQ(*lines, first);
  }
  ASSERT_EQ(first.size(), 2u);
  const store::Line& la = first[0];
  EXPECT_EQ(la.Text, "first, edited");
  EXPECT_TRUE(la.Edited);
  EXPECT_NE(la.Pinned, 0u);
  ASSERT_EQ(la.Reactions.size(), 1u);
  EXPECT_EQ(la.Reactions[0].By, (std::vector<store::Reactor>{{.Name = "bob"}}));
  EXPECT_TRUE(first[1].Deleted);
  EXPECT_EQ(first[1].Text, "");

  // The live devices agree with the fresh ones on what the changes made.
  ASSERT_TRUE(waitLine(*bob, room->ID, b));
  // The line itself was already there, so waitLine returns at once. The deletion is the last
  // change sent and may still be on its way, hence a second bounded wait.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!bob->Line(room->ID, b).first.Deleted && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (Client* c : {alice.c.get(), bob.c.get()}) {
    store::Line got = c->Line(room->ID, a).first;
    EXPECT_EQ(got.Text, la.Text);
    EXPECT_EQ(got.Reactions, la.Reactions);
    EXPECT_EQ(got.Pinned, la.Pinned);
    EXPECT_TRUE(c->Line(room->ID, b).first.Deleted);
  }
  EXPECT_EQ(texts(alice->Pins(room->ID)), std::vector<std::string>{"first, edited"});
}

TEST_F(ChangesTest, RulesAndGatesOfOwnChanges) {
  dbPeer alice = startDB(registered("alice"));
  dbPeer bob = startDB(registered("bob"));
  auto room = alice->CreateRoom("r", false, {"bob"});
  ASSERT_TRUE(room.ok());
  ASSERT_TRUE(next(*bob, EventRoom));
  uint64_t a = say(*alice, room->ID, "hello");
  // Bob's refusals below are about permission, so the line has to be in his history first; a
  // missing line is refused with ErrNotInHistory.
  ASSERT_TRUE(waitLine(*bob, room->ID, a));

  EXPECT_TRUE(alice->Edit(room->ID, a, "").error().Is(ErrBadText));
  EXPECT_TRUE(alice->Edit(room->ID, a, std::string(store::kMaxChangeText + 1, 'x')).error().Is(ErrBadText));
  EXPECT_TRUE(alice->React(room->ID, a, "\xE2\x9D\xA4", true).error().Is(ErrUnknownReaction));
  EXPECT_TRUE(bob->Edit(room->ID, a, "mine now").error().Is(ErrNotPermitted));
  EXPECT_TRUE(bob->Pin(room->ID, a, true).error().Is(ErrNotPermitted)) << "bob is no administrator";
  EXPECT_TRUE(bob->DeleteForAll(room->ID, a).error().Is(ErrNotPermitted));
  EXPECT_TRUE(alice->Edit(room->ID, 99, "x").error().Is(ErrNotInHistory));

  // Reacting twice sends one change; taking back a reaction that is not there sends none.
  int before = srv_->Requests(proto::TypeSend);
  ASSERT_TRUE(bob->React(room->ID, a, kThumb, true).ok());
  auto again = bob->React(room->ID, a, kThumb, true);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Reactions.size(), 1u);
  ASSERT_TRUE(bob->React(room->ID, a, "\xF0\x9F\x98\x82", false).ok());
  EXPECT_EQ(srv_->Requests(proto::TypeSend), before + 1);

  // Hiding stays here and works offline; a hidden line is gone from pages and from mutate.
  alice->Close();
  // A closed link counts as having no features, so the reason is the server although it still runs
  // and bob stays connected.
  EXPECT_EQ(alice->Mutations(room->ID).Reason, "server");
  EXPECT_TRUE(alice->Edit(room->ID, a, "x").error().As<MutationsOff>() != nullptr);
  ASSERT_TRUE(alice->Hide(room->ID, {a}).ok());
  EXPECT_TRUE(alice->Page(room->ID, 10).empty());
  EXPECT_TRUE(alice->Line(room->ID, a).first.Hidden);
  EXPECT_TRUE(alice->Hide(room->ID, {77}).Is(ErrNotInHistory));
  EXPECT_FALSE(bob->Line(room->ID, a).first.Hidden);
}

// Calls the gates directly with the feature bits as an argument, so no connection is needed. The
// lock is held to the end because the ...Locked methods expect it.
TEST_F(ChangesTest, GatesOfTheRoom) {
  store::State st = registered("alice");
  dbPeer alice = startDB(st, false);
  proto::Room r{.ID = 7, .CreatedBy = st.UserID};
  r.Members = {proto::Member{.UserID = st.UserID, .Username = "alice",
                             .Devices = {proto::Device{.ID = st.DeviceID, .Caps = 0}}},
               proto::Member{.UserID = 90, .Username = "old", .Devices = {proto::Device{.ID = 91, .Caps = 0x1}}},
               proto::Member{.UserID = 92, .Username = "ai", .Role = 3, .Devices = {proto::Device{.ID = 93}}}};
  std::lock_guard lock(alice->mu);
  alice->setRoomLocked(r);
  EXPECT_EQ(alice->mutationsLocked(7, 0).Reason, "server");
  EXPECT_EQ(alice->mutationsLocked(8, proto::FeatureMutations).Reason, "room");
  MutationsState s = alice->mutationsLocked(7, proto::FeatureMutations);
  EXPECT_EQ(s.Reason, "outdated");
  EXPECT_EQ(s.Outdated, std::vector<std::string>{"ai"}) << "own device skipped, old has 0x1";
  EXPECT_EQ(MutationsOffError(s).Text(), "client: message actions are off in this room (outdated)");
  // Reactions ask for more than 0x1: old passes the gate for changes above but is listed here
  // beside ai.
  EXPECT_EQ(alice->reactionsWaitingLocked(7), (std::vector<std::string>{"old", "ai"}));
  EXPECT_EQ(ReactionsOffError({"old", "ai"}).Text(), "client: this reaction needs a newer app for old, ai");
  // The cache holds its own constant description, so changing r has no effect until it is set
  // again. With NoAgents on, ai no longer holds changes back, though it is still a listed member.
  r.NoAgents = true;
  alice->setRoomLocked(r);
  EXPECT_TRUE(alice->mutationsLocked(7, proto::FeatureMutations).OK) << "agents barred from the room";
  EXPECT_TRUE(alice->canAdminLocked(7)) << "the room's creator";
}

// Room 1 is not set up here, yet the reason is storage and not room: the kind of store takes
// precedence.
TEST_F(ChangesTest, TheStateFileStoreHasNoChanges) {
  peer old = start(registered("alice"), false);
  EXPECT_EQ(old->Mutations(1).Reason, "storage");
}

TEST_F(ChangesTest, TheChangeWindowIsInclusive) {
  store::State st = registered("alice");
  // The client keeps the clock's address, so the clock must be declared before alice to be
  // destroyed after her.
  base::FakeClock clock;
  dbPeer alice = startDB(st, false, &clock);
  {
    std::lock_guard lock(alice->mu);
    alice->setRoomLocked(proto::Room{.ID = 7, .CreatedBy = st.UserID});
  }
  const int64_t t = clock.NowMs();
  store::Line mine{.ID = 5, .Time = t, .From = "alice", .Text = "x"};
  store::Line other{.ID = 6, .Time = t, .From = "bob", .Text = "y"};
  struct step {
    int64_t after;
    const store::Line* line;
    const char* kind;
    base::Error want;  // none: allowed
  };
  store::Attachment file{.ID = 3};
  store::Line withFile = mine;
  withFile.File = file;
  store::Line forwarded = mine;
  forwarded.Forward = store::Forward{.From = "carol"};
  store::Line deleted = mine;
  deleted.Deleted = true;
  // An edit is allowed at exactly t + kChangeWindowMs and refused one millisecond later, while an
  // administrator's delete still passes then, on own and other lines alike. The refusals at 0 come
  // from the sender, the content or the kind, not from the time; "hide" fails even on an own new
  // line, as hiding goes through Hide.
  const std::vector<step> steps = {
      {store::kChangeWindowMs, &mine, "edit", {}},
      {store::kChangeWindowMs + 1, &mine, "edit", ErrChangeWindow},
      {store::kChangeWindowMs + 1, &mine, "delete", {}},  // the creator is an administrator
      {store::kChangeWindowMs + 1, &other, "delete", {}},
      {0, &other, "edit", ErrNotPermitted},
      {0, &withFile, "edit", ErrNotPermitted},
      {0, &forwarded, "edit", ErrNotPermitted},
      {0, &deleted, "edit", ErrMessageDeleted},
      {0, &mine, "hide", ErrNotPermitted},
  };
  for (const step& s : steps) {
    // The time is set from t and not from the previous step, so steps stay independent and the
    // clock may jump back from the window's end to 0.
    clock.Set(base::TimePoint(std::chrono::milliseconds(t + s.after)));
    base::Status got = alice->Allowed(7, *s.line, s.kind);
    if (s.want.ok()) {
      EXPECT_TRUE(got.ok()) << s.kind << " +" << s.after << ": " << got.error().Text();
    } else {
      EXPECT_TRUE(got.Is(s.want)) << s.kind << " +" << s.after << ": " << (got.ok() ? "allowed" : got.error().Text());
    }
  }
  EXPECT_EQ(ErrChangeWindow.Text(), "client: messages can be changed for 48 hours after they were written");
  EXPECT_TRUE(alice->Allowed(7, store::Line{}, "edit").Is(ErrNotInHistory));
}

// An empty mark is valid. Otherwise both parts are needed, the "server:" prefix and an accepted
// name: the prefix alone, a bare name and the prefix before another name all fail.
TEST(ValidVia, ProviderMarks) {
  EXPECT_TRUE(ValidVia(""));
  EXPECT_TRUE(ValidVia("server:gemini"));
  EXPECT_TRUE(ValidVia("server:OpenRouter"));
  EXPECT_FALSE(ValidVia("server:"));
  EXPECT_FALSE(ValidVia("gemini"));
  EXPECT_FALSE(ValidVia("server:whisper"));
}

}  // namespace
}  // namespace velmora::client
