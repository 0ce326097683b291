/*
 * Runs logged-in clients against one test server and checks what becomes of room messages: shown,
 * held, failed, deduplicated or acknowledged. Messages normally go through the fixture's send,
 * which hands out the sender key in directs before the body; where a test needs its own ids, order
 * or damaged bodies, it pushes the message from the server instead. Results are read from the
 * event queue, the history and the server's record of acknowledgements. Clients learn of rooms
 * asynchronously, so tests wait for the room event before relying on it, and drain syncs first so
 * that an empty result means nothing was announced.
 */
#include <gtest/gtest.h>

#include <thread>

#include "client/rooms_fixture.h"
#include "e2e/safety_number.h"

namespace velmora::client {
namespace {

using namespace std::chrono_literals;

store::Content text(const std::string& t) { return store::Content{.Text = t}; }

// Reduces lines to their texts, in the order given, so that a whole history can be compared in one
// check.
std::vector<std::string> texts(const std::vector<store::Line>& lines) {
  std::vector<std::string> out;
  for (const store::Line& l : lines) out.push_back(l.Text);
  return out;
}

// Follows one room from creation through three messages and a reply. Neither client calls
// TrustNewDevices, so the empty NewDevices lists show that first-use trust alone is enough for
// both sides to read each other.
TEST_F(RoomsTest, TwoUsersExchangeMessagesEndToEnd) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  auto room = alice->CreateRoom("tea", false, {"bob"});
  ASSERT_TRUE(room.ok()) << room.error().Text();
  ASSERT_EQ(room->Members.size(), 2u);
  EXPECT_EQ(room->Epoch, 1u);
  // Bob learns of the room from push 13 and announces it.
  auto pushed = next(*bob, EventRoom);
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->RoomID, room->ID);
  ASSERT_NE(pushed->Room, nullptr);
  // Compares pointers, not contents: the event carries the same snapshot that the cache holds.
  EXPECT_EQ(pushed->Room, bob->Room(room->ID));

  for (const char* t : {"one", "two", "three"}) send(*alice, room->ID, text(t));
  for (const char* t : {"one", "two", "three"}) {
    auto ev = next(*bob, EventLine);
    ASSERT_TRUE(ev) << t;
    EXPECT_EQ(ev->RoomID, room->ID);
    EXPECT_EQ(ev->Line.Text, t);
    EXPECT_EQ(ev->Line.From, "alice");
    EXPECT_FALSE(ev->Line.Failed);
  }
  // Acknowledgements leave from a worker, so the test waits for the third before syncing; a
  // message not yet acknowledged could be delivered again by that sync.
  ASSERT_TRUE(waitAcked(bob.device(), room->ID, 3));
  // A sync after the acknowledgements brings nothing again; each line was announced once.
  EXPECT_TRUE(only(drain(*bob), EventLine).empty());
  std::vector<store::Line> h = bob->History(room->ID);
  EXPECT_EQ(texts(h), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(h[0].ID, 1u);
  EXPECT_EQ(h[2].ID, 3u);
  // Both devices trusted on first sight, without a warning.
  EXPECT_TRUE(bob->NewDevices().empty());
  EXPECT_TRUE(alice->NewDevices().empty());
  EXPECT_EQ(bob->State().KnownKeys.count(alice.device()), 1u);

  // And back: bob's reply reaches alice.
  send(*bob, room->ID, store::Content{.Text = "hi", .ReplyTo = 2});
  auto back = next(*alice, EventLine);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Line.Text, "hi");
  EXPECT_EQ(back->Line.ReplyTo, 2u);
  EXPECT_EQ(back->Line.From, "bob");
}

// Ids and arrival order are chosen by the test: 2 before its key, then 3, 1 and 3 again. The three
// bodies are sealed up front, and pushing them directly lets the key arrive late.
TEST_F(RoomsTest, OutOfOrderDuplicateAndEarlyMessages) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  auto room = alice->CreateRoom("r", false, {"bob"});
  ASSERT_TRUE(room.ok());
  ASSERT_TRUE(next(*bob, EventRoom));
  sealedMessage m1 = seal(*alice, room->ID, text("m1"));
  sealedMessage m2 = seal(*alice, room->ID, text("m2"));
  sealedMessage m3 = seal(*alice, room->ID, text("m3"));
  // Only the first seal produces a direct, because seal marks bob's device as served. That
  // distribution is taken before m1 is encrypted, so it covers all three messages.
  ASSERT_EQ(m1.directs.size(), 1u);
  auto msg = [&](uint64_t id, const base::Bytes& body) {
    return proto::Marshal(proto::Message{.ID = id, .RoomID = room->ID, .SenderID = alice.device(), .Time = 1000, .Body = body});
  };
  // The second message comes before its sender key: it is held, not acknowledged, not shown.
  srv_->PushTo(bob.device(), proto::TypeMessage, msg(2, m2.body));
  EXPECT_TRUE(only(drain(*bob), EventLine).empty());
  EXPECT_EQ(acked(bob.device(), room->ID), 0u);
  // The key arrives: the held message is stored at once.
  sendDirects(*alice, m1);
  auto first = next(*bob, EventLine);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Line.Text, "m2");
  // Then the third, the first, and the third once more.
  srv_->PushTo(bob.device(), proto::TypeMessage, msg(3, m3.body));
  srv_->PushTo(bob.device(), proto::TypeMessage, msg(1, m1.body));
  srv_->PushTo(bob.device(), proto::TypeMessage, msg(3, m3.body));
  std::vector<Event> lines = only(drain(*bob), EventLine);
  // Lines are announced as they arrive, m3 then m1, and the repeated 3 adds nothing, while the
  // history below is ordered by id.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Line.Text, "m3");
  EXPECT_EQ(lines[1].Line.Text, "m1");
  EXPECT_EQ(texts(bob->History(room->ID)), (std::vector<std::string>{"m1", "m2", "m3"}));
  // The receiver chain is filed under the sending device and the id of its key, which is read here
  // from alice's own state.
  EXPECT_TRUE(bob->State().Chains.contains(chainKey(alice.device(), alice->State().SenderKeys[room->ID].KeyID)));
}

// Bob meets alice for the first time with two devices in one description. Whether she is known is
// decided once, before either is pinned, so neither is held back and no warning appears.
TEST_F(RoomsTest, AUserWithTwoDevicesIsTrustedWhole) {
  peer alice = start(registered("alice"));
  peer phone = start(secondDevice("alice", "alicephone"));
  peer bob = start(registered("bob"));
  auto room = bob->CreateRoom("r", false, {"alice"});
  ASSERT_TRUE(room.ok());
  ASSERT_EQ(room->Members.size(), 2u);
  ASSERT_EQ(room->Members[1].Devices.size(), 2u);
  ASSERT_TRUE(next(*alice, EventRoom));
  ASSERT_TRUE(next(*phone, EventRoom));
  EXPECT_TRUE(bob->NewDevices().empty());
  EXPECT_TRUE(only(drain(*bob), EventWarning).empty());

  send(*phone, room->ID, text("from the phone"));
  // Alice's first device receives the message too: another device of the same user is an ordinary
  // recipient with its own distribution.
  for (Client* c : {&*bob, &*alice}) {
    auto ev = next(*c, EventLine);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->Line.Text, "from the phone");
    EXPECT_EQ(ev->Line.From, "alice");
  }
  // One body serves both of alice's devices; only the sender key is sealed separately for each.
  send(*bob, room->ID, text("to both"));
  for (Client* c : {&*phone, &*alice}) {
    auto ev = next(*c, EventLine);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->Line.Text, "to both");
  }
}

// A message whose sender key never comes must not stay invisible for good. After the login's sync
// it is stored as a failed line, still with the sender's name from the room description, and
// acknowledged.
TEST_F(RoomsTest, HeldMessagesFailAtLoginWithoutTheirKey) {
  store::State bobSt = registered("bob");
  peer alice = start(registered("alice"));
  auto room = alice->CreateRoom("r", false, {"bob"});
  ASSERT_TRUE(room.ok());
  // Sent while bob is away, and the distribution is lost.
  sealedMessage m = seal(*alice, room->ID, text("lost key"));
  // The directs in m are deliberately not sent; sending the body alone is what loses the key.
  auto r = alice->request(proto::TypeSend, proto::Send{.RoomID = room->ID, .Body = m.body});
  ASSERT_TRUE(r.ok());
  peer bob = start(bobSt);
  std::vector<store::Line> h = bob->History(room->ID);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_TRUE(h[0].Failed);
  EXPECT_EQ(h[0].Text, store::kUndecryptableText);
  EXPECT_EQ(h[0].From, "alice");
  EXPECT_TRUE(waitAcked(bob.device(), room->ID, 1));
}

// What a room held before someone joined it, or before a member's device existed, was sealed under
// keys they were never given: it must not come to them as unreadable lines.
TEST_F(RoomsTest, NothingFromBeforeAMemberOrADeviceJoined) {
  store::State bobSt = registered("bob");
  peer alice = start(registered("alice"));
  auto room = alice->CreateRoom("r", false, {});
  ASSERT_TRUE(room.ok());
  for (const char* t : {"old 1", "old 2", "old 3"}) send(*alice, room->ID, text(t));
  // Adding bob raises the epoch, so alice drops her key and her next message is sealed under a new
  // one that is distributed to him.
  ASSERT_TRUE(alice->AddMember(room->ID, "bob").ok());

  peer bob = start(bobSt);  // the login's sync
  EXPECT_TRUE(bob->History(room->ID).empty());
  send(*alice, room->ID, text("after bob"));
  auto ev = next(*bob, EventLine);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Line.Text, "after bob");
  EXPECT_FALSE(ev->Line.Failed);

  // A device bob adds later, by a device invite, starts where the room stands.
  auto inv = bob->CreateDeviceInvite(std::chrono::minutes(10));
  ASSERT_TRUE(inv.ok()) << inv.error().Text();
  auto phoneSt = RegisterVia(srv_->Address(), cert_.PinBase64(), true, inv->Code, "bob", "phone", {}, {});
  ASSERT_TRUE(phoneSt.ok()) << phoneSt.error().Text();
  peer phone = start(*phoneSt);
  // Four messages are in the room by now, three from before bob and one after; the new device gets
  // none of them, not even as failed lines.
  EXPECT_TRUE(phone->History(room->ID).empty());
  EXPECT_TRUE(only(drain(*phone), EventLine).empty());
}

// A long absence: the backlog takes longer to push than the request limit. The limit of the sync is
// one of silence, so the catch-up completes however long it is; a silent server still times out.
TEST_F(RoomsTest, ACatchUpLongerThanTheRequestLimitCompletes) {
  store::State bobSt = registered("bob");
  peer alice = start(registered("alice"));
  auto room = alice->CreateRoom("r", false, {"bob"});
  ASSERT_TRUE(room.ok());
  const int n = 40;
  for (int i = 0; i < n; ++i) send(*alice, room->ID, text("m" + std::to_string(i)));
  srv_->model().Locked([](testserver::World& w) { w.syncPace = 60ms; });  // 40 × 60 ms ≈ 2.4 s

  // Started unconnected so that the shorter limit is in force for the login's sync. The fixture's
  // own limit of 5 s is longer than the 2.4 s backlog and would prove nothing.
  peer bob = start(bobSt, false);
  Timeouts t;
  t.Request = 1s;
  t.Dial = 5s;
  bob->SetTimeouts(t);
  base::Status st = bob->Connect();
  ASSERT_TRUE(st.ok()) << st.error().Text();
  std::vector<store::Line> h = bob->History(room->ID);
  ASSERT_EQ(h.size(), size_t(n));
  EXPECT_EQ(h.back().Text, "m" + std::to_string(n - 1));
  EXPECT_FALSE(h.back().Failed);

  // Silence is still a time-out.
  srv_->model().Locked([](testserver::World& w) { w.syncPace = 0ms; });
  // The reply comes after 1500 ms against a limit of 1 s. The pace was reset first, so this
  // silence is the only delay.
  srv_->SetFault(proto::TypeSync, testserver::FaultSpec{testserver::Fault::kLate, 1500ms, 1});
  EXPECT_TRUE(bob->Sync().Is(ErrTimedOut));
}

// Ids 1 to 1000 fill the waiting list without any event, and 1001 is the first to find it full.
// The two failed lines are therefore 1001 and 5000, the latter for its short body.
TEST_F(RoomsTest, AtMostAThousandMessagesAreHeld) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  auto room = alice->CreateRoom("r", false, {"bob"});
  ASSERT_TRUE(room.ok());
  ASSERT_TRUE(next(*bob, EventRoom));
  // Long enough to name a key, but one for which no distribution is ever sent.
  base::Bytes unknownKey(40, 7);
  for (uint64_t id = 1; id <= kMaxWaiting + 1; ++id) {
    srv_->PushTo(bob.device(), proto::TypeMessage,
                 proto::Marshal(proto::Message{.ID = id, .RoomID = room->ID, .SenderID = alice.device(), .Body = unknownKey}));
  }
  // A body too short to name a key is failed at once as well.
  srv_->PushTo(bob.device(), proto::TypeMessage,
               proto::Marshal(proto::Message{.ID = 5000, .RoomID = room->ID, .SenderID = alice.device(), .Body = base::Bytes(11, 1)}));
  std::vector<Event> lines = only(drain(*bob), EventLine);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Line.ID, kMaxWaiting + 1);
  EXPECT_TRUE(lines[0].Line.Failed);
  EXPECT_EQ(lines[1].Line.ID, 5000u);
}

// Separates two kinds of bad input: a sender bob cannot place leaves no trace, while a damaged
// body from a known sender shows up as a failed line.
TEST_F(RoomsTest, UntrustedSendersAndForgedBodies) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  auto room = alice->CreateRoom("r", false, {"bob"});
  ASSERT_TRUE(room.ok());
  ASSERT_TRUE(next(*bob, EventRoom));
  send(*alice, room->ID, text("ok"));
  ASSERT_TRUE(next(*bob, EventLine));
  // A device in no room of bob's is not read at all, nor acknowledged.
  srv_->PushTo(bob.device(), proto::TypeMessage,
               proto::Marshal(proto::Message{.ID = 9, .RoomID = room->ID, .SenderID = 999, .Body = base::Bytes(40, 1)}));
  // A body under alice's key id that does not verify is a visible failed line.
  sealedMessage m = seal(*alice, room->ID, text("x"));
  // Changes only the last byte, so the key id still leads to alice's chain and it is the
  // decryption that fails.
  m.body.back() ^= 1;
  srv_->PushTo(bob.device(), proto::TypeMessage,
               proto::Marshal(proto::Message{.ID = 2, .RoomID = room->ID, .SenderID = alice.device(), .Body = m.body}));
  std::vector<Event> lines = only(drain(*bob), EventLine);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Line.ID, 2u);
  EXPECT_TRUE(lines[0].Line.Failed);
  EXPECT_EQ(lines[0].Line.Text, store::kUndecryptableText);
  // The two lines are the good message and the failed one; nothing was stored for device 999.
  EXPECT_EQ(bob->History(room->ID).size(), 2u);
}

// The room is created with agents barred, yet the server accepts the agent's direct and its
// message. The refusal is bob's: he keeps no chain for the agent's key, so the message yields no
// line.
TEST_F(RoomsTest, AgentsHandNoKeysIntoARoomWithoutAgents) {
  auto agentSt = RegisterVia(srv_->Address(), cert_.PinBase64(), true, srv_->AddInvite(3), "helper", "srv", {}, {});
  ASSERT_TRUE(agentSt.ok());
  peer agent = start(*agentSt);
  peer bob = start(registered("bob"));
  auto room = bob->CreateRoom("quiet", true, {"helper"});
  ASSERT_TRUE(room.ok());
  ASSERT_TRUE(next(*agent, EventRoom));
  uint64_t id = send(*agent, room->ID, text("hello from a bot"));
  EXPECT_EQ(id, 1u);
  EXPECT_TRUE(only(drain(*bob), EventLine).empty());
  uint64_t keyID;
  {
    // The inner scope releases the agent's mutex before bob's is taken, so the two are never held
    // together.
    std::lock_guard lock(agent->mu);
    keyID = agent->State().SenderKeys[room->ID].KeyID;
  }
  std::lock_guard lock(bob->mu);
  EXPECT_FALSE(bob->State().Chains.contains(chainKey(agent.device(), keyID)));
}

// Bob's clock runs an hour ahead, so with a retention of 60 s a message sent now is already 3600 s
// old to him. It is still stored and acknowledged, and only hidden.
TEST_F(RoomsTest, LinesPastRetentionAreStoredButNeitherAnnouncedNorShown) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  base::FakeClock later(base::SystemClock().Now() + std::chrono::hours(1));
  bob->SetClock(later);
  auto room = alice->CreateRoom("r", false, {"bob"});
  ASSERT_TRUE(room.ok());
  srv_->model().Locked([&](testserver::World& w) { w.rooms[room->ID].RetentionSecs = 60; });
  testserver::PushRoom(*srv_, room->ID);
  ASSERT_TRUE(next(*bob, EventRoom));
  // Two room events are due, one from the creation and one from the push; the retention is certain
  // to be in place only after the second.
  ASSERT_TRUE(next(*bob, EventRoom));
  EXPECT_EQ(bob->State().Retention[room->ID], 60u);
  send(*alice, room->ID, text("old news"));
  EXPECT_TRUE(waitAcked(bob.device(), room->ID, 1));
  EXPECT_TRUE(only(drain(*bob), EventLine).empty());
  EXPECT_TRUE(bob->History(room->ID).empty());
  // Reads the store directly, past the retention filter that History applies.
  auto all = bob->Repo().Last(room->ID, 0);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 1u);
  // Retention off again: the line is shown.
  srv_->model().Locked([&](testserver::World& w) { w.rooms[room->ID].RetentionSecs = 0; });
  testserver::PushRoom(*srv_, room->ID);
  drain(*bob);
  EXPECT_FALSE(bob->State().Retention.contains(room->ID));
  EXPECT_EQ(bob->History(room->ID).size(), 1u);
}

// Both a file and a link carry a thumbnail, and both lines come out without it. Only the file
// reaches the hook, with its thumbnail intact, hence one entry in seen.
TEST_F(RoomsTest, ThumbnailsGoToTheHookAndNeverIntoTheLine) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  std::vector<std::pair<uint64_t, store::Attachment>> seen;
  bob->SetAttachmentHook([&](uint64_t, uint64_t id, const store::Attachment& a) { seen.emplace_back(id, a); });
  auto room = alice->CreateRoom("r", false, {"bob"});
  ASSERT_TRUE(room.ok());
  ASSERT_TRUE(next(*bob, EventRoom));
  store::Content c{.Text = "photo", .File = store::Attachment{.ID = 4, .Name = "a.jpg", .Size = 10, .Thumb = base::Bytes{1, 2, 3}}};
  c.Link = store::FileLink{.Offer = base::Bytes(16, 1), .Name = "big.iso", .Thumb = base::Bytes{9}};
  uint64_t id = send(*alice, room->ID, c);
  auto ev = next(*bob, EventLine);
  ASSERT_TRUE(ev);
  ASSERT_TRUE(ev->Line.File);
  EXPECT_TRUE(ev->Line.File->Thumb.empty());
  ASSERT_TRUE(ev->Line.Link);
  EXPECT_TRUE(ev->Line.Link->Thumb.empty());
  EXPECT_EQ(ev->Line.Device, alice.device());
  std::lock_guard lock(bob->mu);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, id);
  EXPECT_EQ(seen[0].second.Thumb, (base::Bytes{1, 2, 3}));
}

// An edit takes a message id like any other, so the acknowledgement must reach 2 even though the
// history still has one line.
TEST_F(RoomsTest, AChangeIsAcknowledgedAndNotStored) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  auto room = alice->CreateRoom("r", false, {"bob"});
  ASSERT_TRUE(room.ok());
  ASSERT_TRUE(next(*bob, EventRoom));
  send(*alice, room->ID, text("first"));
  ASSERT_TRUE(next(*bob, EventLine));
  send(*alice, room->ID, store::Content{.Mutation = store::MutationBody{.Kind = "edit", .Target = 1, .Text = "fixed"}});
  EXPECT_TRUE(waitAcked(bob.device(), room->ID, 2));
  EXPECT_EQ(bob->History(room->ID).size(), 1u);
}

// Ties the cached room and the sender key to the server's replies: a listing at the same epoch
// changes nothing, a new member moves the epoch from 1 to 2, and leaving empties the cache.
TEST_F(RoomsTest, RoomRequestsAndTheEpoch) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  store::State carolSt = registered("carol");
  auto room = alice->CreateRoom("r", true, {"bob"});
  ASSERT_TRUE(room.ok());
  EXPECT_TRUE(room->NoAgents);
  send(*alice, room->ID, text("x"));
  ASSERT_TRUE(alice->State().SenderKeys.contains(room->ID));
  // Makes sure there is something to lose, so that its absence after the epoch change means it was
  // dropped.
  ASSERT_FALSE(alice->State().Distributed[room->ID].empty());

  // The same epoch keeps the key; a membership change raises it and drops key and set.
  auto listed = alice->Rooms();
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(alice->State().SenderKeys.contains(room->ID));
  auto added = alice->AddMember(room->ID, "carol");
  ASSERT_TRUE(added.ok()) << added.error().Text();
  EXPECT_EQ(added->Epoch, 2u);
  EXPECT_EQ(added->Members.size(), 3u);
  EXPECT_FALSE(alice->State().SenderKeys.contains(room->ID));
  EXPECT_FALSE(alice->State().Distributed.contains(room->ID));
  EXPECT_EQ(alice->Room(room->ID)->Epoch, 2u);

  auto unknown = alice->AddMember(room->ID, "nobody");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Text(), "no such user");

  // Bob leaves: his reply no longer lists him, so his cache drops the room.
  drain(*bob);
  ASSERT_NE(bob->Room(room->ID), nullptr);
  auto left = bob->RemoveMember(room->ID, "bob");
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(bob->Room(room->ID), nullptr);
  EXPECT_TRUE(bob->CachedRooms().empty());

  // Carol logs in later: her list has the room, with alice and her.
  peer carol = start(carolSt);
  auto rooms = carol->CachedRooms();
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].Members.size(), 2u);
}

// A safety number needs a pinned key, so alice gets errUnknownDevice for bob until a shared room
// has shown her his device.
TEST_F(RoomsTest, InvitesStatsAndSafetyNumbers) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  auto inv = alice->CreateInvite(0, std::chrono::milliseconds(90'500));
  ASSERT_TRUE(inv.ok());
  EXPECT_FALSE(inv->Code.empty());
  EXPECT_TRUE(RegisterVia(srv_->Address(), cert_.PinBase64(), true, inv->Code, "dave", "pc", {}, {}).ok());
  auto st = alice->Stats();
  ASSERT_TRUE(st.ok());
  // The three users are alice, bob and dave, who registered with the invite just made.
  EXPECT_EQ(st->Users, 3u);

  auto none = alice->SafetyNumber(bob.device());
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().Is(errUnknownDevice));
  EXPECT_EQ(none.error().Text(), "client: unknown device");
  ASSERT_TRUE(alice->CreateRoom("r", false, {"bob"}).ok());
  ASSERT_TRUE(next(*bob, EventRoom));
  auto a = alice->SafetyNumber(bob.device());
  auto b = bob->SafetyNumber(alice.device());
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // Each side passes its own key first and the other's second, yet the results must match, or two
  // people could not compare them.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->size(), 71u);
}

// An acknowledgement may go out only once the account record is saved. While saving fails, "two"
// is still shown, but the server's mark stays at 1.
TEST_F(RoomsTest, AcknowledgementsWaitForTheSavedRecord) {
  peer alice = start(registered("alice"));
  peer bob = start(registered("bob"));
  auto room = alice->CreateRoom("r", false, {"bob"});
  ASSERT_TRUE(room.ok());
  ASSERT_TRUE(next(*bob, EventRoom));
  send(*alice, room->ID, text("one"));
  ASSERT_TRUE(next(*bob, EventLine));
  ASSERT_TRUE(waitAcked(bob.device(), room->ID, 1));

  bob.failSaves->store(true);
  send(*alice, room->ID, text("two"));
  std::vector<Event> seen;
  ASSERT_TRUE(next(*bob, EventLine, &seen));
  // The warning has to follow the line: had it come first, the previous wait would have moved it
  // into seen and this one would time out.
  auto warn = next(*bob, EventWarning);
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->Text, "saving state failed: disk full");
  EXPECT_TRUE(only(drain(*bob), EventLine).empty());  // the sync brings "two" again: a duplicate
  EXPECT_EQ(acked(bob.device(), room->ID), 1u);

  bob.failSaves->store(false);
  send(*alice, room->ID, text("three"));
  ASSERT_TRUE(next(*bob, EventLine));
  // The acknowledgement is a high-water mark, so once saving works again, 3 covers "two" as well.
  EXPECT_TRUE(waitAcked(bob.device(), room->ID, 3));
  EXPECT_EQ(texts(bob->History(room->ID)), (std::vector<std::string>{"one", "two", "three"}));
}

// The refusal comes before anything is queued, so no pending record is left behind.
TEST_F(RoomsTest, SendingIntoAnUnknownRoomIsRefused) {
  peer alice = start(registered("alice"));
  base::Status s = alice->SendText(1, "hi");
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().Is(errUnknownRoom));
  EXPECT_TRUE(alice->PendingRecords(0).empty());
}

}  // namespace
}  // namespace velmora::client
