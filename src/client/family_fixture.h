// What the family tests share: an admin inviter with a room, a family invite for "dasha" and the
// invited device's account record as the application's join would make it.
#pragma once

#include <string>
#include <vector>

#include "client/rooms_fixture.h"
#include "server/rooms.h"

namespace velmora::client {

class FamilyTest : public RoomsTest {
 protected:
  void SetUp() override {
    RoomsTest::SetUp();
    auto st = RegisterVia(srv_->Address(), cert_.PinBase64(), true, srv_->AddInvite(proto::RoleAdmin), "alice",
                          "laptop", {}, {});
    ASSERT_TRUE(st.ok()) << st.error().Text();
    aliceSt_ = *st;
  }

  // Alice connected, with the room "Семья".
  void startAlice(base::Clock* clock = nullptr) {
    alice_ = start(aliceSt_, false);
    if (clock) alice_->SetClock(*clock);
    ASSERT_TRUE(alice_->Connect().ok());
    auto r = alice_->CreateRoom("Семья", false, {});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    room_ = r->ID;
  }

  // The record of dasha's device registered with `inv`, holding `secret` as the family join does.
  store::State invitee(const FamilyInvite& inv, base::Bytes secret) {
    auto st = RegisterVia(srv_->Address(), cert_.PinBase64(), true, inv.Invite.Code, "dasha", "телефон", {}, {});
    EXPECT_TRUE(st.ok()) << st.error().Text();
    if (!st.ok()) return {};
    st->FamilyJoin = store::FamilyJoin{.Login = "dasha", .From = "alice", .By = alice_->SignKey(),
                                       .Secret = std::move(secret)};
    st->UpdateChannel = "family";
    return *st;
  }

  FamilyInvite invite(std::vector<uint64_t> rooms, std::chrono::hours ttl = std::chrono::hours(24)) {
    auto inv = alice_->CreateFamilyInvite("dasha", rooms, ttl);
    EXPECT_TRUE(inv.ok()) << inv.error().Text();
    return inv.ok() ? *inv : FamilyInvite{};
  }

  // Waits for the family event `kind`; the events passed on the way are kept in `seen`.
  static bool waitFamily(Client& c, const std::string& kind, std::vector<Event>* seen = nullptr) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      auto ev = c.Events.TakeFor(std::chrono::milliseconds(20));
      if (!ev) continue;
      if (ev->Kind == EventFamily && ev->Text == kind) return true;
      if (seen) seen->push_back(std::move(*ev));
    }
    return false;
  }
  static std::vector<std::string> texts(const std::vector<Event>& evs) {
    std::vector<std::string> out;
    for (const Event& e : evs) out.push_back(e.Text);
    return out;
  }
  // The family events queued now, after a round trip that lets earlier pushes be handled.
  static std::vector<Event> familyEvents(Client& c) { return only(drain(c), EventFamily); }

  // Runs the proof until a run of this call's own has ended: a run still busy from the connect
  // returns at once without doing anything. Its error, or none once the proof is out.
  static base::Status prove(Client& c) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      base::Status st = c.sendFamilyProof();
      if (!st.ok() || c.FamilyJoined()->ProofSent || std::chrono::steady_clock::now() > until) return st;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  static store::FamilyEntry entry(Client& c, const std::string& login = "dasha") {
    for (const auto& e : c.FamilyEntries()) {
      if (e.Login == login) return e;
    }
    return {};
  }

  store::State aliceSt_;
  peer alice_;
  uint64_t room_ = 0;
};

}  // namespace velmora::client
