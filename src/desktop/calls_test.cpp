/*
 * Runs the call methods against a test server, with client objects attached directly and the page
 * replaced by a recorder of "call" events. The fixture gives the tests two users, Alice and Bob,
 * in one room. The tests cover the refusals without a usable account, the storage of settings, and
 * a full call that ends when one side detaches. Events are collected under a mutex and awaited
 * through a condition variable, because they may arrive on another thread. Clients are lent to
 * Calls without ownership, so each test detaches before its objects go away.
 */
#include "desktop/calls.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "client/rooms_fixture.h"

namespace velmora::desktop {
namespace {

using namespace std::chrono_literals;

// The page's "call" events as one Calls forwards them.
struct pageEvents {
  // Guards `got`, which the emitter fills while the test thread searches it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<base::Json> got;
  Emitter emitter() {
    return [this](const std::string& name, const base::Json& payload) {
      // Other event names are dropped, so wait never has to tell a call event from a status or
      // room event.
      if (name != "call") return;
      std::lock_guard l(mu);
      got.push_back(payload);
      cv.notify_all();
    };
  }
  // The first event of `type` (bounded wait), or null.
  base::Json wait(const std::string& type) {
    std::unique_lock l(mu);
    base::Json out;
    // The predicate runs before the first sleep, so an event that came before the wait is found
    // too. Nothing is removed from `got`, so waiting twice for one type gives the same first event
    // again. After 20 seconds without a match `out` is still null, which is what the callers test
    // for.
    cv.wait_for(l, 20s, [&] {
      for (const auto& e : got) {
        if (e.value("type", "") == type) {
          out = e;
          return true;
        }
      }
      return false;
    });
    return out;
  }
};

class CallsTest : public client::RoomsTest {
 protected:
  void SetUp() override {
    RoomsTest::SetUp();
    aliceAndBobInARoom(alice, bob, room);
  }
  // A client that the Calls may keep: the peer stays owner of its lifetime.
  static std::shared_ptr<client::Client> shared(peer& p) { return std::shared_ptr<client::Client>(p.c.get(), [](client::Client*) {}); }

  peer alice, bob;
  uint64_t room = 0;
};

TEST_F(CallsTest, WithoutAnAccountOrWithAnAgentAccount) {
  Calls calls;
  // Captures `calls` by reference, so the second run checks the same object after the attach;
  // `what` tells the two runs apart in a failure message.
  auto closed = [&](const std::string& what) {
    std::vector<base::Error> errs;
    errs.push_back(calls.Start(room, false).error());
    errs.push_back(calls.Accept("x", false).error());
    errs.push_back(calls.Hangup("x").error());
    errs.push_back(calls.ICEServers().error());
    errs.push_back(calls.Devices().error());
    errs.push_back(calls.Peer(1).error());
    errs.push_back(calls.LogAppend("x", {}).error());
    errs.push_back(calls.Logs().error());
    errs.push_back(calls.LogDelete("").error());
    for (const auto& e : errs) EXPECT_EQ(e.Text(), "звонки недоступны: аккаунт закрыт") << what;
    EXPECT_EQ(calls.Current(), "") << what;
    EXPECT_EQ(calls.VideoQuality(), "auto") << what;
    // The frame-rate limit is checked before the account.
    EXPECT_EQ(calls.SetOptions(CallOptions{.MaxFps = 25}).error().Text(), "частота кадров: 10, 15, 20 или без ограничения");
    // 20 is an allowed limit, so this gets past the check that stopped 25 and fails on the missing
    // account instead.
    EXPECT_EQ(calls.SetOptions(CallOptions{.MaxFps = 20}).error().Text(), "звонки недоступны: аккаунт закрыт");
  };
  closed("no account");

  auto st = client::RegisterVia(srv_->Address(), cert_.PinBase64(), true, srv_->AddInvite(3), "helper", "box", {}, {});
  ASSERT_TRUE(st.ok());
  peer agent = start(*st);
  pageEvents page;
  // Attaching an agent account must change nothing: the same errors and the same defaults are
  // expected as with no account at all.
  calls.attach(shared(agent), page.emitter());
  closed("agent account");
  // `agent` and `page` are declared after `calls` and so are destroyed before it; the detach has
  // to come while both still exist.
  calls.detach();
}

TEST_F(CallsTest, SettingsAndPeers) {
  Calls calls;
  pageEvents page;
  calls.attach(shared(alice), page.emitter());

  // Video quality lives on the server; a stored 7 reads as "high"; unknown fields survive a write.
  srv_->model().Locked([&](testserver::World& w) {
    // A reference, so the writes below change the server's own record and not a copy.
    auto& s = w.admin.users[alice.st.UserID].Settings;
    s.VideoQuality = 7;
    s.Theme = "dark";
    s.Unknown = base::Bytes{0x50, 0x2a};  // field 40, varint 42
  });
  EXPECT_EQ(calls.VideoQuality(), "high");
  EXPECT_EQ(calls.SetVideoQuality("ultra").error().Text(), "качество видео: auto, low, medium или high");
  ASSERT_TRUE(calls.SetVideoQuality("low").ok());
  EXPECT_EQ(calls.VideoQuality(), "low");
  srv_->model().Locked([&](testserver::World& w) {
    auto& s = w.admin.users[alice.st.UserID].Settings;
    // "low" is stored as 1. The theme must still be as it was seeded, which shows that the write
    // changes one field and carries the rest over.
    EXPECT_EQ(s.VideoQuality, 1u);
    EXPECT_EQ(s.Theme, "dark");
    EXPECT_EQ(s.Unknown, (base::Bytes{0x50, 0x2a}));
  });

  // Devices and options in the local settings, each written as one step.
  alice->UpdateLocalSettings([](store::LocalSettings& s) { s.SendKey = "ctrl"; });
  ASSERT_TRUE(calls.SetDevices(CallDevices{"mic", "spk", "cam"}).ok());
  EXPECT_EQ(calls.SetDevices(CallDevices{std::string(257, 'x'), "", ""}).error().Text(), "слишком длинный идентификатор устройства");
  // 256 characters is the longest id accepted; the line above shows 257 refused.
  ASSERT_TRUE(calls.SetDevices(CallDevices{std::string(256, 'x'), "spk", "cam"}).ok());
  EXPECT_EQ(*calls.Devices(), (CallDevices{std::string(256, 'x'), "spk", "cam"}));
  ASSERT_TRUE(calls.SetOptions(CallOptions{.PhoneAudio = true, .ShareQuality = true, .MaxFps = 15}).ok());
  EXPECT_EQ(*calls.Options(), (CallOptions{true, true, 15}));
  // This setting was made before the device and option writes, so it would be lost if either of
  // them replaced the whole settings record.
  EXPECT_EQ(alice->LocalSettings().SendKey, "ctrl");
  EXPECT_EQ(alice->LocalSettings().CallMaxFps, 15);

  // A device shared by two rooms: the first room's member data.
  auto r2 = alice->CreateRoom("second", false, {"bob"});
  ASSERT_TRUE(r2.ok());
  ASSERT_TRUE(alice->Rooms().ok());
  auto info = calls.Peer(bob.device());
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info->User, "bob");
  EXPECT_EQ(info->DeviceName, "laptop");
  EXPECT_EQ(info->Code.size(), 71u);
  EXPECT_EQ(calls.Peer(4242).error().Text(), "устройство не найдено в общих комнатах");
  calls.detach();
}

TEST_F(CallsTest, ACallBetweenTwoPagesAndALockMidCall) {
  Calls a, b;
  pageEvents pa, pb;
  a.attach(shared(alice), pa.emitter());
  b.attach(shared(bob), pb.emitter());
  auto id = a.Start(room, false);
  ASSERT_TRUE(id.ok());
  // Bob accepts only after his page has reported the call; accepting straight after Start would
  // race with its delivery through the server.
  base::Json in = pb.wait("incoming");
  ASSERT_FALSE(in.is_null());
  EXPECT_EQ(in["callId"], *id);
  EXPECT_EQ(in["peer"]["user"], "alice");
  ASSERT_TRUE(b.Accept(*id, false).ok());
  // Both sides are awaited, so the checks on Alice's state below run after the join and not during
  // it.
  ASSERT_FALSE(pa.wait("peer-join").is_null());
  ASSERT_FALSE(pb.wait("peer-join").is_null());
  EXPECT_EQ(a.Current(), *id);
  EXPECT_TRUE(a.Module() != nullptr);
  callsModule mod(a);
  EXPECT_TRUE(mod.inCall());
  EXPECT_EQ(mod.Name(), "calls");

  // Bob's account locks: his leave goes out before the detach returns; alice is left alone.
  b.detach();
  // Alice learns of the leave through the server, so the test waits for her event before reading
  // inCall; reading it right after the detach would be a race.
  base::Json ended = pa.wait("ended");
  ASSERT_FALSE(ended.is_null());
  EXPECT_EQ(ended["reason"], "alone");
  // The same `mod` answered true earlier, so it reads the live state of the call and not a value
  // taken when it was built.
  EXPECT_FALSE(mod.inCall());
  a.detach();
}

}  // namespace
}  // namespace velmora::desktop
