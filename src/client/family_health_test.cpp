/*
 * Tests family health reports at three depths: the flag rules as a table of pure calls, the exact
 * JSON text, and the whole way from an invited phone through the test server into the inviter's
 * entry. The end-to-end tests that send reports call confirmed() first, since a report can travel
 * once dasha has joined and shares a room with alice. Dasha runs on a fake clock, so the
 * ten-minute rule is stepped through without waiting. What was sent is read from the server's
 * request count, what arrived from alice's entry and events.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "client/family.h"
#include "client/family_fixture.h"
#include "store/json_record.h"

namespace velmora::client {
namespace {

using Flags = std::vector<std::string>;

// A report that raises no flag, so that a test changes one field and sees that field's effect
// alone. SecurityPatch stays empty, which patchDate refuses, and no Update is set, so neither can
// add a flag.
store::FamilyHealth healthy() {
  return store::FamilyHealth{.Model = "Pixel 7", .Android = "14", .Sdk = 34, .Notifications = true,
                             .FullScreen = true, .Battery = true, .Autostart = "done", .Camera = true,
                             .Microphone = true, .ScreenLock = true, .FreeMb = 8000};
}

constexpr int64_t kNow = 1'760'000'000'000;  // 2025-10-09
constexpr int64_t kHour = 3'600'000;

TEST(FamilyFlags, Table) {
  struct row {
    const char* name;
    std::function<void(store::FamilyHealth&)> edit;
    int64_t reportTime;
    Flags red, yellow;
  };
  // The captures are by value because the returned lambda outlives this call; references to the
  // parameters would dangle by the time the row runs.
  auto update = [](int64_t failures, const char* result) {
    return [=](store::FamilyHealth& h) { h.Update = store::UpdateReport{.Result = result, .Failures = failures}; };
  };
  auto free = [](int64_t mb) { return [=](store::FamilyHealth& h) { h.FreeMb = mb; }; };
  auto patch = [](const char* p) { return [=](store::FamilyHealth& h) { h.SecurityPatch = p; }; };
  // The rows sit on both sides of each limit. Storage is red from 1 to 499, so 0 and -5 raise
  // nothing. Staleness needs more than 72 hours, so one further millisecond decides. A patch date
  // counts from midnight UTC: at kNow, 2024-10-10 is 364 days and some hours old, 2024-10-08 is
  // 366 and some. "2019-02-30" has the right shape but fails the day check.
  std::vector<row> rows = {
      {"healthy", nullptr, kNow, {}, {}},
      {"storage 500", free(500), kNow, {}, {}},
      {"storage 499", free(499), kNow, {"storage"}, {}},
      {"storage 1", free(1), kNow, {"storage"}, {}},
      {"storage 0", free(0), kNow, {}, {}},
      {"storage negative", free(-5), kNow, {}, {}},
      {"2 failures installed", update(2, "installed"), kNow, {}, {}},
      {"3 failures", update(3, "download-failed"), kNow, {"update"}, {}},
      {"bad signature", update(0, "bad-signature"), kNow, {"update"}, {}},
      {"72 h old", nullptr, kNow - 72 * kHour, {}, {}},
      {"72 h and 1 ms old", nullptr, kNow - 72 * kHour - 1, {"stale"}, {}},
      {"no report time", nullptr, 0, {}, {}},
      {"patch 364 days old", patch("2024-10-10"), kNow, {}, {}},
      {"patch 366 days old", patch("2024-10-08"), kNow, {}, {"patch"}},
      {"patch unreadable", patch("октябрь"), kNow, {}, {}},
      {"patch not a day", patch("2019-02-30"), kNow, {}, {}},
      {"bootloader unlocked", [](auto& h) { h.Bootloader = "unlocked"; }, kNow, {"bootloader"}, {}},
      {"bootloader custom", [](auto& h) { h.Bootloader = "custom"; }, kNow, {}, {"bootloader"}},
      {"autostart unchecked", [](auto& h) { h.Autostart = "unchecked"; }, kNow, {}, {"autostart"}},
      {"autostart n/a", [](auto& h) { h.Autostart = "n/a"; }, kNow, {}, {}},
      {"everything off",
       [](auto& h) {
         // Replaces the whole report, so the switches not named here fall back to the record's
         // defaults, which the expected flags take as off. Four failures raise "update" whatever
         // the result says, and an unlocked bootloader is red without also being yellow.
         h = store::FamilyHealth{.Autostart = "unchecked", .SecurityPatch = "2020-01-01", .Bootloader = "unlocked",
                                 .FreeMb = 10, .Update = store::UpdateReport{.Result = "no-wifi", .Failures = 4}};
       },
       kNow - 100 * kHour,
       {"notifications", "fullScreen", "battery", "camera", "microphone", "update", "storage", "stale", "bootloader"},
       {"screenLock", "autostart", "patch"}},
  };
  for (const row& r : rows) {
    store::FamilyHealth h = healthy();
    // An edit made from nullptr is an empty std::function, and calling it would throw.
    if (r.edit) r.edit(h);
    auto [red, yellow] = FamilyFlags(h, r.reportTime, kNow);
    EXPECT_EQ(red, r.red) << r.name;
    EXPECT_EQ(yellow, r.yellow) << r.name;
  }
  // No report at all differs from a report with everything off: it gives no flags, even with a
  // report time.
  auto [red, yellow] = FamilyFlags(std::nullopt, kNow, kNow);
  EXPECT_TRUE(red.empty() && yellow.empty());
}

// Pins key names, key order and number format. The sender hashes and measures this same text, so a
// change in the format also changes which reports count as unchanged and how many fit the limit.
TEST(FamilyHealthJSON, Golden) {
  store::FamilyHealth h = healthy();
  h.Version = "v0.4.28";
  h.Channel = "family";
  h.SecurityPatch = "2025-09-05";
  h.Update = store::UpdateReport{.Version = "v0.4.29", .Result = "waiting", .Failures = 1};
  h.At = 1'760'000'000'123;
  EXPECT_EQ(base::DumpJson(store::RecordJson(h)),
            R"({"version":"v0.4.28","channel":"family","model":"Pixel 7","android":"14","sdk":34,)"
            R"("notifications":true,"fullScreen":true,"battery":true,"autostart":"done","camera":true,)"
            R"("microphone":true,"screenLock":true,"securityPatch":"2025-09-05","freeMb":8000,)"
            R"("update":{"version":"v0.4.29","result":"waiting","failures":1},"at":1760000000123})");
}

class FamilyHealthTest : public FamilyTest {
 protected:
  // Alice and a confirmed dasha, dasha on `clock`.
  void confirmed() {
    startAlice();
    FamilyInvite inv = invite({room_});
    dasha_ = start(invitee(inv, inv.Secret), false);
    // Set before Connect, so that everything dasha does online is timed by the fake clock. Alice
    // stays on her own clock.
    dasha_->SetClock(clock_);
    ASSERT_TRUE(dasha_->Connect().ok());
    ASSERT_TRUE(waitFamily(*alice_, "confirmed"));
    // The proof travels as a direct too. Waiting until it is out keeps it from slipping into a
    // count that a test starts after this.
    ASSERT_TRUE(waitFamily(*dasha_, "proof-sent"));
  }
  // The events after the report arrived: "health", then "red" when it brought new red flags.
  // The red events after the report arrived. A direct may come twice (a sync before its
  // acknowledgement brings it again), so only what a report adds is counted, never the "health"s.
  std::vector<Event> report(const store::FamilyHealth& h) {
    EXPECT_TRUE(dasha_->SendFamilyHealth(h).ok());
    auto arrived = [&] {
      // Arrival is recognised by these three fields alone. Successive reports in a test must
      // differ in at least one of them, or the previous report would pass for the new one.
      auto got = entry(*alice_).Health;
      return got && got->FreeMb == h.FreeMb && got->Bootloader == h.Bootloader && got->Camera == h.Camera;
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!arrived() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(arrived());
    std::vector<Event> seen = drain(*alice_, false);
    std::vector<Event> red;
    for (const Event& e : only(seen, EventFamily)) {
      if (e.Text == "red") red.push_back(e);
    }
    return red;
  }
  // A report whose JSON, as the sender measures it (no time), is `size` bytes long.
  store::FamilyHealth sized(size_t size) {
    // Version and Channel are filled in as SendFamilyHealth will overwrite them, so the size
    // measured here is the size it measures. Each 'm' needs no escaping and adds one byte. `size`
    // must not be below the length with an empty model, or the subtraction wraps around.
    store::FamilyHealth h = healthy();
    h.Version = Version;
    h.Channel = "family";
    h.Model.clear();
    size_t base = base::DumpJson(store::RecordJson(h)).size();
    h.Model = std::string(size - base, 'm');
    return h;
  }
  int directs() { return srv_->Requests(proto::TypeSendDirect); }

  // Starts at the present, whose millisecond count has 13 digits; the numbers in the size test
  // depend on that length.
  base::FakeClock clock_{std::chrono::system_clock::now()};
  peer dasha_;
};

TEST_F(FamilyHealthTest, ReportIsKeptAndNewRedFlagsAnnounced) {
  confirmed();
  store::FamilyHealth h = healthy();
  h.Camera = false;
  auto evs = report(h);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].User, "dasha");
  EXPECT_EQ(evs[0].Device, dasha_.device());
  EXPECT_EQ(evs[0].Flags, Flags{"camera"});

  store::FamilyEntry e = entry(*alice_);
  ASSERT_TRUE(e.Health);
  EXPECT_EQ(e.Health->Model, "Pixel 7");
  // The test set neither Version nor Channel: the sender stamps both, the channel from the
  // "family" that invitee() stored.
  EXPECT_EQ(e.Health->Version, Version);
  EXPECT_EQ(e.Health->Channel, "family");
  EXPECT_EQ(e.HealthDevice, dasha_.device());
  EXPECT_EQ(e.Red, Flags{"camera"});

  // Still red in the next report: no second announcement.
  h.FreeMb = 7000;
  // The new FreeMb changes the hash. With the clock standing still, an equal report would be held
  // back and never reach alice.
  EXPECT_TRUE(report(h).empty());

  // Only the bootloader is new.
  h.Bootloader = "unlocked";
  evs = report(h);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].Flags, Flags{"bootloader"});

  // A second invite starts again but keeps what the phone reported.
  FamilyInvite again = invite({room_});
  e = entry(*alice_);
  EXPECT_EQ(e.State, "waiting");
  ASSERT_TRUE(e.Health);
  EXPECT_EQ(e.Health->FreeMb, 7000);
  EXPECT_EQ(e.Red, Flags({"camera", "bootloader"}));
}

TEST_F(FamilyHealthTest, UnchangedReportWaitsTenMinutes) {
  confirmed();
  int before = directs();
  ASSERT_TRUE(dasha_->SendFamilyHealth(healthy()).ok());
  EXPECT_EQ(directs(), before + 1);
  int64_t first = dasha_->FamilyJoined()->LastHealth;
  EXPECT_EQ(first, clock_.NowMs());

  clock_.Advance(std::chrono::minutes(9));
  // Ok here means held back, not sent, which is why the request count is checked as well.
  ASSERT_TRUE(dasha_->SendFamilyHealth(healthy()).ok());
  EXPECT_EQ(directs(), before + 1);
  store::FamilyHealth changed = healthy();
  changed.FreeMb = 1234;
  ASSERT_TRUE(dasha_->SendFamilyHealth(changed).ok());
  EXPECT_EQ(directs(), before + 2);

  // The interval runs from the changed report, the last one sent. Exactly 600000 ms is no longer
  // below the limit, so the same report goes out again.
  clock_.Advance(std::chrono::minutes(10));
  ASSERT_TRUE(dasha_->SendFamilyHealth(changed).ok());
  EXPECT_EQ(directs(), before + 3);
  EXPECT_EQ(dasha_->FamilyJoined()->LastHealth, clock_.NowMs());
  drain(*alice_);
  ASSERT_TRUE(entry(*alice_).Health);
  // At carries dasha's sending time; the time alice received it is kept apart in HealthAt.
  EXPECT_EQ(entry(*alice_).Health->At, clock_.NowMs());
}

// Stamping the time turns "at":0 into 13 digits, 12 bytes more. So 4097 fails the first check,
// 4091 passes it but grows to 4103 and fails the second, and 4084 grows to exactly 4096 and is
// sent.
TEST_F(FamilyHealthTest, SizeLimitHoldsForTheTextSent) {
  confirmed();
  int before = directs();
  EXPECT_EQ(dasha_->SendFamilyHealth(sized(kMaxHealthJSON + 1)).error().Text(), "client: health report too large");
  // Within the limit without its time, past it with the time it travels with.
  EXPECT_EQ(dasha_->SendFamilyHealth(sized(kMaxHealthJSON - 5)).error().Text(), "client: health report too large");
  EXPECT_EQ(directs(), before);
  // A refused report leaves no time behind, so it cannot hold back the next one.
  EXPECT_EQ(dasha_->FamilyJoined()->LastHealth, 0);
  ASSERT_TRUE(dasha_->SendFamilyHealth(sized(kMaxHealthJSON - 12)).ok());
  EXPECT_EQ(directs(), before + 1);

  // The receiver drops a longer text from a sender that does not check.
  std::string big = base::DumpJson(store::RecordJson(sized(kMaxHealthJSON + 1)));
  auto devs = dasha_->userDevices(aliceSt_.UserID);
  ASSERT_EQ(devs.size(), 1u);
  drain(*alice_);
  int64_t stored = entry(*alice_).HealthAt;
  // Calls sendNote directly to get past the sender's own check. Alice's events were drained first,
  // so whatever shows up next could come from this note alone.
  ASSERT_TRUE(dasha_->sendNote(devs, store::FamilyNote{.Kind = store::kFamilyHealth, .Login = "dasha", .Health = big})
                  .ok());
  EXPECT_TRUE(familyEvents(*alice_).empty());
  EXPECT_EQ(entry(*alice_).HealthAt, stored);
}

TEST_F(FamilyHealthTest, OnlyAFamilyDeviceReports) {
  startAlice();
  EXPECT_EQ(alice_->SendFamilyHealth(healthy()).error().Text(),
            "client: this device did not join with a family invite");
}

}  // namespace
}  // namespace velmora::client
