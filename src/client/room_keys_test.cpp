/*
 * Drives alice, who sends, and bob, who receives, through a test server and checks which sender
 * key seals each room message and who is handed that key. Key ID and iteration are read from the
 * first 12 bytes of the stored body, and hand-outs are counted as SendDirect requests. The key
 * tests change one thing between two sends: a new device, a new member or lost trust. The
 * remaining tests cover how an attachment's thumbnail travels and what Queue refuses.
 */
#include "client/outbox_keys.h"
#include "client/outbox.h"
#include "client/outbox_fixture.h"

namespace velmora::client {
namespace {

using namespace std::chrono_literals;

store::Content text(const std::string& t) { return store::Content{.Text = t}; }

class RoomKeysTest : public OutboxTest {
 protected:
  void SetUp() override {
    OutboxTest::SetUp();
    alice_ = newSender(registered("alice"));
    bob_ = start(registered("bob"));
    auto r = alice_->CreateRoom("r", false, {"bob"});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    room_ = r->ID;
    // Bob's client has to know the room before a test sends to it.
    ASSERT_TRUE(next(*bob_, EventRoom));
  }

  // Sends one text through the outbox; the server's copy of it.
  proto::Message send(const std::string& t) {
    auto l = alice_->Queue(room_, text(t), "");
    EXPECT_TRUE(l.ok());
    auto [line, err] = alice_->Deliver(room_, l->Key);
    EXPECT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(line.Status, "sent");
    auto all = stored(room_);
    // Calling back() on an empty vector is undefined, so a send that stored nothing yields an
    // empty message and the test's own checks fail instead.
    return all.empty() ? proto::Message{} : all.back();
  }

  // The count runs for the whole server, so the tests compare it with a value taken beforehand.
  int directs() { return srv_->Requests(proto::TypeSendDirect); }

  sender alice_;
  peer bob_;
  uint64_t room_ = 0;
};

TEST_F(RoomKeysTest, TheFirstMessageHandsTheKeyToEveryTrustedDeviceOnce) {
  int before = directs();
  proto::Message m1 = send("one");
  EXPECT_EQ(directs(), before + 1);
  proto::Message m2 = send("two");
  // Bob is already marked in Distributed, so roomKeyLocked returns nothing to hand out for the
  // second message.
  EXPECT_EQ(directs(), before + 1);
  EXPECT_EQ(keyIDOf(m1.Body), keyIDOf(m2.Body));
  // Each encryption moves the chain one step: same key ID, next iteration.
  EXPECT_EQ(iterationOf(m1.Body) + 1, iterationOf(m2.Body));

  // A device that joins later gets the key at its current iteration with the next message.
  peer phone = start(secondDevice("bob", "bobphone"));
  testserver::PushRoom(*srv_, room_);
  ASSERT_TRUE(next(*phone, EventRoom));
  auto until = std::chrono::steady_clock::now() + 5s;
  // roomKeyLocked walks the devices in alice's own copy of the room, so the test waits, for at
  // most 5 s, until that copy lists the phone.
  while (alice_->Room(room_)->Members[1].Devices.size() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  // A device still waiting for a decision is skipped when keys are handed out, and the phone could
  // then not read the next message.
  alice_->TrustNewDevices();
  send("three");
  EXPECT_EQ(directs(), before + 2);
  EXPECT_EQ(waitReadable(*phone, room_, 1), (std::vector<std::string>{"three"}));
  EXPECT_EQ(waitReadable(*bob_, room_, 3), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(RoomKeysTest, ANewEpochGivesANewKey) {
  uint64_t first = keyIDOf(send("before").Body);
  // The account is enough: no client of carol's is started here, yet her device counts among those
  // handed the key.
  registered("carol");
  ASSERT_TRUE(alice_->AddMember(room_, "carol").ok());
  // Taken after AddMember, so the difference covers only what the next send hands out. A new key
  // starts with an empty Distributed set, which is why bob gets it again.
  int before = directs();
  proto::Message m = send("after");
  EXPECT_NE(keyIDOf(m.Body), first);
  EXPECT_EQ(iterationOf(m.Body), 0u);
  EXPECT_EQ(directs(), before + 2);  // bob and carol
  EXPECT_EQ(waitReadable(*bob_, room_, 2), (std::vector<std::string>{"before", "after"}));
}

TEST_F(RoomKeysTest, ADeviceThatLostTrustNeverSeesAnotherMessageUnderItsKey) {
  uint64_t first = keyIDOf(send("trusted").Body);
  {
    std::lock_guard lock(alice_->mu);
    alice_->State().NewDevices[bob_.device()] = true;  // waiting for a decision again
  }
  // Whatever path takes the room's key next (receipts and changes included) gets a new one.
  {
    std::lock_guard lock(alice_->mu);
    // untrustedLocked runs first inside this call, finds bob among the holders and erases both key
    // and set, which forces a new key.
    auto k = alice_->roomKeyLocked(room_);
    ASSERT_TRUE(k.ok());
    EXPECT_NE(k->key->KeyID, first);
    EXPECT_TRUE(k->dists.empty());  // the untrusted device is not handed it
  }
  proto::Message m = send("after");
  EXPECT_NE(keyIDOf(m.Body), first);
  EXPECT_EQ(waitReadable(*bob_, room_, 1), (std::vector<std::string>{"trusted"}));
}

TEST_F(RoomKeysTest, AnUntrustedHolderFailsAFlushAttemptAndReKeys) {
  uint64_t first = keyIDOf(send("trusted").Body);
  auto l = alice_->Queue(room_, text("checked"), "");
  ASSERT_TRUE(l.ok());
  {
    std::lock_guard lock(alice_->mu);
    alice_->State().NewDevices[bob_.device()] = true;
  }
  // Flush itself succeeds; the refusal shows on the record, as status failed and note untrusted.
  ASSERT_TRUE(alice_->Flush(nullptr).ok());
  auto r = alice_->PendingRecord(room_, l->Key);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Line.Status, "failed");
  EXPECT_EQ(r->Note, "untrusted");
  std::lock_guard lock(alice_->mu);
  // True when the key is gone as well as when another has replaced it. The contains check comes
  // first because operator[] would insert an entry for a missing room.
  EXPECT_FALSE(alice_->State().SenderKeys.contains(room_) && alice_->State().SenderKeys[room_].KeyID == first);
}

TEST_F(RoomKeysTest, AnAttachmentIsSealedWithItsThumbnail) {
  store::Attachment a{.ID = 7, .Name = "p.jpg", .Size = 3, .Mime = "image/jpeg", .Thumb = {1, 2, 3}};
  auto l = alice_->Queue(room_, store::Content{.Text = "pic", .File = a}, "pic");
  ASSERT_TRUE(l.ok());
  // The returned line carries no thumbnail: its bytes are kept in the record's Thumb, and
  // sealLocked puts them back into the content just before encrypting.
  EXPECT_TRUE(l->File->Thumb.empty());
  auto r = alice_->PendingRecord(room_, "pic");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Thumb, (base::Bytes{1, 2, 3}));
  EXPECT_EQ(alice_->PendingFile(room_, 7)->Line.Key, "pic");
  EXPECT_FALSE(alice_->PendingFile(room_, 8));
  std::vector<store::Attachment> seen;
  bob_->SetAttachmentHook([&](uint64_t, uint64_t, const store::Attachment& got) { seen.push_back(got); });
  ASSERT_TRUE(alice_->Deliver(room_, "pic").second.ok());
  auto until = std::chrono::steady_clock::now() + 5s;
  while (readable(*bob_, room_).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  // handlePush holds mu while it handles a message, so taking it here waits for a message still
  // being handled before seen is read.
  std::lock_guard lock(bob_->mu);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Thumb, (base::Bytes{1, 2, 3}));
}

TEST_F(RoomKeysTest, QueueRefusals) {
  EXPECT_TRUE(alice_->Queue(room_, text("x"), "bad key").error().Is(errBadKey));
  EXPECT_TRUE(alice_->Queue(99, text("x"), "").error().Is(errUnknownRoom));
  ASSERT_TRUE(alice_->Queue(room_, text("x"), "k").ok());
  // The text differs but the key is taken by the record above, and a key names one queued message
  // within its room.
  EXPECT_TRUE(alice_->Queue(room_, text("y"), "k").error().Is(errKeyQueued));
  store::Content change{.Mutation = store::MutationBody{.Kind = "edit", .Target = 1}};
  // The key is well formed and unused, so the refusal comes from the content being a change.
  EXPECT_TRUE(alice_->Queue(room_, change, "m").error().Is(errMutationQueued));
  // Of the five Queue calls only the third was accepted; a refused call leaves no record behind.
  EXPECT_EQ(alice_->Pending(room_).size(), 1u);
}

}  // namespace
}  // namespace velmora::client
