/*
 * Tests the family invite from both ends against a test server: alice invites "dasha", whose
 * device registers with the code and sends its proof, and alice's entry moves from "waiting"
 * through "pending" to "confirmed" or to one of the other outcomes. Most tests follow these steps
 * by waiting for the family event of each one before reading entries or trust, since the clients
 * handle pushes in the background. A device that is registered but never started sends no proof,
 * which is how the pending cases are held still. Expiry and the one-day limit are driven by a fake
 * clock and explicit CheckFamily calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/bytes.h"
#include "client/family.h"
#include "client/family_fixture.h"
#include "server/rooms.h"

namespace velmora::client {
namespace {

// The fixed answer guards the bytes under the HMAC: a change to the label, the field order or the
// separator would still let both sides of one build agree, but not with devices that run another.
TEST(InviteProof, KnownAnswerAndComparison) {
  base::Bytes secret(32, 0x01), key(32, 0x02);
  base::Bytes proof = InviteProof(secret, "anna", key);
  EXPECT_EQ(base::Hex(proof), "e77b1cd59ff46cf73f3f8c11a56e9b75e159fc3aa60bc6ce8f6052edf0dc4fe4");
  // 23 characters and the closing zero byte. Built from the literal without a length, the view
  // would stop before that zero.
  EXPECT_EQ(kFamilyProofLabel.size(), 24u);

  // One bit is changed at each end, so a comparison that skips the first or the last byte is
  // noticed.
  base::Bytes last = proof, first = proof;
  last.back() ^= 1;
  first.front() ^= 0x80;
  EXPECT_TRUE(SameProof(proof, InviteProof(secret, "anna", key)));
  EXPECT_FALSE(SameProof(proof, last));
  EXPECT_FALSE(SameProof(proof, first));
  EXPECT_FALSE(SameProof(proof, base::Bytes(proof.begin(), proof.end() - 1)));
  EXPECT_FALSE(SameProof(proof, InviteProof(secret, "anna2", key)));
}

TEST_F(FamilyTest, ProofConfirmsTheInvitedDeviceOnEveryOwnDevice) {
  startAlice();
  // Alice's second device, trusted both ways before the invite.
  peer second = start(secondDevice("alice", "alice2"), false);
  // Makes alice's client see the new device at once; the warning is the sign that it is known and
  // can be accepted.
  testserver::PushRoomsOf(*srv_, aliceSt_.UserID);
  ASSERT_TRUE(next(*alice_, EventWarning));
  ASSERT_TRUE(alice_->AcceptDeviceKey(second.device()).ok());
  ASSERT_TRUE(second->Connect().ok());

  FamilyInvite inv = invite({room_});
  EXPECT_EQ(inv.Invite.Login, "dasha");
  EXPECT_EQ(inv.Invite.Rooms, std::vector<uint64_t>{room_});
  EXPECT_EQ(inv.Secret.size(), 32u);
  store::FamilyEntry waiting = entry(*alice_);
  EXPECT_EQ(waiting.State, "waiting");
  EXPECT_TRUE(waiting.Here);
  EXPECT_TRUE(waiting.Secret.empty()) << "entries are shown without their secret";

  // Only dasha may register with it.
  auto other = RegisterVia(srv_->Address(), cert_.PinBase64(), true, inv.Invite.Code, "other", "pc", {}, {});
  // The refused attempt must not use up the invite: dasha registers with the same code right
  // after.
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().Text(), "this invite is for another login");

  store::State st = invitee(inv, inv.Secret);
  std::vector<Event> seen;
  peer dasha = start(st);
  ASSERT_TRUE(waitFamily(*alice_, "confirmed", &seen));
  // waitFamily returns on "confirmed" without storing it, so `seen` ends with the step before.
  EXPECT_EQ(texts(only(seen, EventFamily)), std::vector<std::string>({"waiting", "pending"}));
  // No new-device notice for the device that answered the invite.
  for (const Event& w : only(seen, EventWarning)) EXPECT_NE(w.Device, dasha.device()) << w.Text;

  store::FamilyEntry e = entry(*alice_);
  EXPECT_EQ(e.State, "confirmed");
  EXPECT_EQ(e.DeviceID, dasha.device());
  EXPECT_EQ(alice_->DeviceTrust(dasha.device()), "trusted");
  EXPECT_EQ(alice_->DeviceConfirmation(dasha.device()), "invite");
  EXPECT_TRUE(alice_->NewDevices().empty());
  {
    // Read from the state itself, since the entries handed out have their secret removed and would
    // look the same either way.
    std::lock_guard l(alice_->mu);
    EXPECT_TRUE(alice_->State().Family["dasha"].Secret.empty());
    EXPECT_TRUE(alice_->State().FamilyWait.empty());
  }
  for (const Event& w : only(drain(*alice_), EventWarning)) EXPECT_NE(w.Device, dasha.device()) << w.Text;

  // The invited device forgot its secret once the proof went out.
  ASSERT_TRUE(waitFamily(*dasha, "proof-sent"));
  auto joined = dasha->FamilyJoined();
  ASSERT_TRUE(joined);
  EXPECT_TRUE(joined->ProofSent);
  // The join record starts with the inviting device's key alone; the user id was filled in when
  // sendFamilyProof found that key in a shared room.
  EXPECT_EQ(joined->Inviter, aliceSt_.UserID);
  {
    std::lock_guard l(dasha->mu);
    EXPECT_TRUE(dasha->State().FamilyJoin->Secret.empty());
  }

  // The second device heard of it from the first.
  ASSERT_TRUE(waitFamily(*second, "confirmed"));
  store::FamilyEntry learned = entry(*second);
  EXPECT_EQ(learned.State, "confirmed");
  EXPECT_EQ(learned.DeviceID, dasha.device());
  // The entry is known here through the first device, but the invite was not made on this one.
  EXPECT_FALSE(learned.Here);
  EXPECT_EQ(second->DeviceConfirmation(dasha.device()), "invite");
}

TEST_F(FamilyTest, WrongProofIsAMismatchOnceUntilARightOneComes) {
  startAlice();
  FamilyInvite inv = invite({room_});
  base::Bytes wrong = inv.Secret;
  // One flipped bit keeps the length at 32 bytes, so the secret is wrong in value and not in form.
  wrong[5] ^= 0x40;
  peer dasha = start(invitee(inv, wrong));
  ASSERT_TRUE(waitFamily(*alice_, "mismatch"));
  EXPECT_EQ(alice_->DeviceTrust(dasha.device()), "mismatch");
  EXPECT_EQ(entry(*alice_).State, "mismatch");

  // A sent proof erases the secret and sets ProofSent, after which nothing is due. Both are put
  // back to make another run send. The lock's block must end before prove(), because
  // sendFamilyProof takes mu itself.
  auto retry = [&](const base::Bytes& secret) {
    {
      std::lock_guard l(dasha->mu);
      dasha->State().FamilyJoin->Secret = secret;
      dasha->State().FamilyJoin->ProofSent = false;
    }
    ASSERT_TRUE(prove(*dasha).ok());
  };
  retry(wrong);
  // A repeated wrong proof leaves the state as it is and is not announced a second time.
  for (const Event& ev : familyEvents(*alice_)) EXPECT_NE(ev.Text, "mismatch");
  EXPECT_EQ(alice_->DeviceTrust(dasha.device()), "mismatch");

  // A mismatch is not final: the entry still holds what is needed to check a later, right proof.
  retry(inv.Secret);
  ASSERT_TRUE(waitFamily(*alice_, "confirmed"));
  EXPECT_EQ(alice_->DeviceTrust(dasha.device()), "trusted");
  EXPECT_EQ(entry(*alice_).State, "confirmed");
}

TEST_F(FamilyTest, ProofWaitsForASharedRoom) {
  startAlice();
  // With no rooms in the invite, dasha registers but shares no room with alice, so her key is
  // nowhere to be found.
  FamilyInvite inv = invite({});
  peer dasha = start(invitee(inv, inv.Secret));
  EXPECT_EQ(prove(*dasha).error().Text(), "client: the inviting device is not in a shared room yet");
  // The failed run leaves the proof due and the secret in place for the next try.
  EXPECT_FALSE(dasha->FamilyJoined()->ProofSent);

  // The test does not call prove() again: the push about the room makes dasha's client send the
  // proof by itself.
  ASSERT_TRUE(alice_->AddMember(room_, "dasha").ok());
  ASSERT_TRUE(waitFamily(*alice_, "confirmed"));
  EXPECT_EQ(alice_->DeviceTrust(dasha.device()), "trusted");
}

// The proof can overtake the room that brings its sender: dasha hears of the shared room from the
// server's push and proves at once, while alice still waits for her own request's reply. Here that
// reply is held until the proof has been queued on her connection, so she always reads it first.
TEST_F(FamilyTest, ProofBeforeTheRoomIsHeldUntilTheRoomComes) {
  startAlice();
  FamilyInvite inv = invite({});
  peer dasha = start(invitee(inv, inv.Secret));
  EXPECT_EQ(prove(*dasha).error().Text(), "client: the inviting device is not in a shared room yet");

  std::mutex mu;
  std::condition_variable cv;
  bool proofQueued = false;
  // Fetched before Handle replaces it, so that the wrapper calls the real handler and not itself.
  testserver::Handler direct = srv_->HandlerOf(proto::TypeSendDirect);
  srv_->Handle(proto::TypeSendDirect, [&, direct](testserver::Session& s, const proto::Frame& f) {
    // The real handler runs first, so once proofQueued is set the proof is already queued for
    // alice.
    auto r = direct(s, f);
    std::lock_guard l(mu);
    proofQueued = true;
    cv.notify_all();
    return r;
  });
  testserver::Handler add = srv_->HandlerOf(proto::TypeAddMember);
  bool overtaken = false;
  srv_->Handle(proto::TypeAddMember, [&, add](testserver::Session& s, const proto::Frame& f) {
    // The member is added before the wait. The other way round dasha would never hear of the room,
    // and the wait would run out.
    auto r = add(s, f);
    {
      std::unique_lock l(mu);
      // The limit turns a proof that never comes into a failed expectation below instead of a
      // hanging test.
      overtaken = cv.wait_for(l, std::chrono::seconds(30), [&] { return proofQueued; });
    }
    // Sends what is queued for alice, the proof included, before her reply is returned.
    s.Flush();
    return r;
  });

  ASSERT_TRUE(alice_->AddMember(room_, "dasha").ok());
  EXPECT_TRUE(overtaken) << "dasha's proof never went out";
  ASSERT_TRUE(waitFamily(*alice_, "confirmed"));
  EXPECT_EQ(alice_->DeviceTrust(dasha.device()), "trusted");
}

TEST_F(FamilyTest, ServerRefusesFamilyInvitesWithoutAValidMemberLogin) {
  startAlice();
  // A capital letter, a single character and a space: three ways for a login to be invalid.
  for (const std::string login : {"Dasha", "x", "da sha"}) {
    auto r = alice_->RequestFamilyInvite(login, {}, std::chrono::hours(1));
    ASSERT_FALSE(r.ok()) << login;
    EXPECT_EQ(r.error().Text(), "a family invite is for a member with a valid login");
  }
  // A refused request must leave no entry behind, so there is nothing to forget either.
  EXPECT_TRUE(alice_->FamilyEntries().empty());
  EXPECT_EQ(alice_->ForgetFamily("dasha").error().Text(), "client: no such family invite");

  // A valid one keeps its creator, expiry and rooms in the administration's list; a room the
  // inviter is not in is not given away.
  auto other = RegisterVia(srv_->Address(), cert_.PinBase64(), true, srv_->AddInvite(), "olga", "pc", {}, {});
  ASSERT_TRUE(other.ok());
  peer olga = start(*other);
  auto hers = olga->CreateRoom("Её", false, {});
  ASSERT_TRUE(hers.ok());
  // The room alice is not in is dropped from the list, and the invite is still made with the other
  // one.
  FamilyInvite inv = invite({room_, hers->ID}, std::chrono::hours(5));
  EXPECT_EQ(inv.Invite.Rooms, std::vector<uint64_t>{room_});
  auto list = alice_->Invites();
  ASSERT_TRUE(list.ok()) << list.error().Text();
  auto it = std::find_if(list->begin(), list->end(), [](const proto::InviteInfo& i) { return i.Login == "dasha"; });
  ASSERT_NE(it, list->end());
  EXPECT_EQ(it->CreatedBy, "alice");
  EXPECT_EQ(it->Expires, inv.Invite.ExpiresAt);
  EXPECT_GT(it->Created, 0);
  ASSERT_EQ(it->Rooms.size(), 1u);
  EXPECT_EQ(it->Rooms[0].ID, room_);
  EXPECT_EQ(it->Rooms[0].Name, "Семья");
}

TEST_F(FamilyTest, UnconfirmedOnceAfterADay) {
  base::FakeClock clock;
  startAlice(&clock);
  FamilyInvite inv = invite({room_});
  // Registers the device without starting a client for it, so no proof arrives and the entry stays
  // pending.
  store::State st = invitee(inv, inv.Secret);
  ASSERT_TRUE(waitFamily(*alice_, "pending"));
  EXPECT_EQ(alice_->DeviceTrust(st.DeviceID), "pending");

  clock.Advance(std::chrono::hours(24));
  alice_->CheckFamily();
  EXPECT_TRUE(familyEvents(*alice_).empty()) << "exactly a day is not yet more than a day";
  clock.Advance(std::chrono::milliseconds(1));
  alice_->CheckFamily();
  auto evs = familyEvents(*alice_);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].Text, "unconfirmed");
  EXPECT_EQ(evs[0].Device, st.DeviceID);
  EXPECT_EQ(alice_->DeviceTrust(st.DeviceID), "unconfirmed");

  // The check runs again with the limit still passed; the notice was given once and is not
  // repeated.
  clock.Advance(std::chrono::hours(1));
  alice_->CheckFamily();
  EXPECT_TRUE(familyEvents(*alice_).empty());
}

TEST_F(FamilyTest, ExpiredInviteTakesNoDevice) {
  base::FakeClock clock(std::chrono::system_clock::now());
  startAlice(&clock);
  FamilyInvite inv = invite({room_}, std::chrono::hours(1));
  // Moves alice's clock alone. The server still takes the code, so the registration below succeeds
  // and it is alice who must not accept the device as the invited one.
  clock.Advance(std::chrono::hours(2));
  alice_->CheckFamily();
  ASSERT_TRUE(waitFamily(*alice_, "expired"));
  EXPECT_EQ(entry(*alice_).State, "expired");

  store::State st = invitee(inv, inv.Secret);
  for (const Event& ev : familyEvents(*alice_)) EXPECT_NE(ev.Text, "pending");
  // Taken after familyEvents, which needs the client to go on handling pushes. The device's key is
  // recorded, but it waits for no proof, and the secret is gone.
  std::lock_guard l(alice_->mu);
  EXPECT_TRUE(alice_->State().FamilyWait.empty());
  EXPECT_TRUE(alice_->State().KnownKeys.contains(st.DeviceID));
  EXPECT_TRUE(alice_->State().Family["dasha"].Secret.empty());
}

TEST_F(FamilyTest, ForgettingMakesAWaitingDeviceNew) {
  startAlice();
  FamilyInvite inv = invite({room_});
  store::State st = invitee(inv, inv.Secret);
  ASSERT_TRUE(waitFamily(*alice_, "pending"));
  ASSERT_TRUE(alice_->ForgetFamily("dasha").ok());
  ASSERT_TRUE(waitFamily(*alice_, "forgotten"));
  // While it was pending, the device was expected to prove itself; without the entry it is an
  // ordinary unknown device that the user has to judge.
  EXPECT_EQ(alice_->NewDevices(), std::vector<uint64_t>{st.DeviceID});
  EXPECT_EQ(alice_->DeviceTrust(st.DeviceID), "new");
  EXPECT_TRUE(alice_->FamilyEntries().empty());
}

TEST_F(FamilyTest, AcceptingByCodeSettlesTheEntry) {
  startAlice();
  FamilyInvite inv = invite({room_});
  store::State st = invitee(inv, inv.Secret);
  ASSERT_TRUE(waitFamily(*alice_, "pending"));
  // Alice accepts the key herself while the proof is outstanding. The entry is then settled as
  // "code" and not "confirmed", which keeps the two ways to trust apart.
  ASSERT_TRUE(alice_->AcceptDeviceKey(st.DeviceID).ok());
  ASSERT_TRUE(waitFamily(*alice_, "code"));
  EXPECT_EQ(entry(*alice_).State, "code");
  EXPECT_EQ(alice_->DeviceTrust(st.DeviceID), "trusted");
  EXPECT_EQ(alice_->DeviceConfirmation(st.DeviceID), "code");
}

TEST_F(FamilyTest, ResetInviteAdmitsANewDeviceOfTheSameUser) {
  startAlice();
  FamilyInvite first = invite({room_});
  peer dasha = start(invitee(first, first.Secret));
  ASSERT_TRUE(waitFamily(*alice_, "confirmed"));
  uint64_t user = dasha.st.UserID;
  // The proof's direct is gone from the server, so no sync brings it again under the new invite.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (srv_->model().Locked([&](testserver::World& w) { return !w.directs[aliceSt_.DeviceID].empty(); }) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // The reset invite belongs to an existing user, so the registration below yields the same user
  // id with a new device, and it names no rooms.
  auto reset = alice_->FamilyResetUser(user, "dasha", std::chrono::hours(2));
  ASSERT_TRUE(reset.ok()) << reset.error().Text();
  store::FamilyEntry e = entry(*alice_);
  EXPECT_EQ(e.State, "waiting");
  EXPECT_TRUE(e.Reset);
  EXPECT_TRUE(e.Rooms.empty());

  store::State fresh = invitee(*reset, reset->Secret);
  EXPECT_EQ(fresh.UserID, user);
  peer phone = start(fresh);
  std::vector<Event> seen;
  ASSERT_TRUE(waitFamily(*alice_, "confirmed", &seen)) << ::testing::PrintToString(texts(seen));
  // The single entry for the login now points to the new phone in place of the first device.
  EXPECT_EQ(entry(*alice_).DeviceID, phone.device());
  EXPECT_EQ(alice_->DeviceTrust(phone.device()), "trusted");
}

TEST_F(FamilyTest, UpdateChannel) {
  startAlice();
  EXPECT_EQ(alice_->UpdateChannelName(), "stable");
  ASSERT_TRUE(alice_->SetUpdateChannel("family").ok());
  EXPECT_EQ(alice_->UpdateChannelName(), "family");
  // A refused name leaves the channel as it was.
  EXPECT_EQ(alice_->SetUpdateChannel("beta").error().Text(), "client: channel is family or stable");
  EXPECT_EQ(alice_->UpdateChannelName(), "family");
  // An empty name goes back to the default channel.
  ASSERT_TRUE(alice_->SetUpdateChannel("").ok());
  EXPECT_EQ(alice_->UpdateChannelName(), "stable");
  // Choosing the "family" channel does not turn a device into an invited one.
  EXPECT_FALSE(alice_->FamilyJoined());
}

}  // namespace
}  // namespace velmora::client
