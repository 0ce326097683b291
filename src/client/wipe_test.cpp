// Remote wipe: which orders are obeyed, what an obeyed one leaves behind (an empty record that is
// never written, the account's files erased), the owner's panic that starts one, and the owner
// keys' text in invite links.
#include "client/wipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/clock.h"
#include "store/account.h"
#include "client/new_account.h"
#include "client/session_fixture.h"
#include "store/vault.h"
#include "e2e/primitives.h"
#include "proto/admin.h"
#include "server/model.h"

namespace velmora::client {
namespace {

namespace fs = std::filesystem;

// EXPECT_TRUE is used because ASSERT_TRUE expands to a plain return, which cannot stand in a
// function that returns a value.
e2e::Identity newIdentity() {
  auto id = e2e::NewIdentity();
  EXPECT_TRUE(id.ok());
  return *id;
}

// The time goes in twice, into the signed message and into the order's own Time field, so a
// verifier can rebuild the message from the order. With `spoil` one bit of the signature is
// flipped: the order keeps its shape and length and fails only when the signature is verified.
base::Bytes order(const e2e::Identity& signer, int64_t time, bool spoil = false) {
  base::Bytes sig = signer.Sign(proto::WipeMessage(time));
  if (spoil) sig[0] ^= 1;
  return proto::Marshal(proto::WipeOrder{.Time = time, .SignKey = signer.SignPub(), .Sig = sig});
}

// Takes events until TryTake gives nothing, so the result holds just what was queued by then; for
// events still on their way the session tests use waitEvent.
std::vector<Event> drain(Client& c) {
  std::vector<Event> out;
  while (auto ev = c.Events.TryTake()) out.push_back(*ev);
  return out;
}

TEST(OwnerKeys, TextForm) {
  // Bytes of 0xfb are chosen for their base64 text: three of them split into the six-bit values
  // 62, 63, 47, 59, which is "+/v7" in the standard alphabet and "-_v7" in the URL-safe one. A
  // wrong alphabet would show at once.
  base::Bytes a(32, 0xfb), b(32, 0x01);
  std::string ta = FormatOwnerKeys({a});
  // 32 bytes are 256 bits, and 256 / 6 rounded up is 43 characters; padding would make it 44.
  EXPECT_EQ(ta.size(), 43u);
  EXPECT_EQ(ta.find_first_of("+/="), std::string::npos) << "URL-safe, without padding";
  EXPECT_EQ(FormatOwnerKeys({}), "");
  EXPECT_EQ(FormatOwnerKeys({a, b, a}), ta + "," + FormatOwnerKeys({b}));

  auto back = ParseOwnerKeys(FormatOwnerKeys({a, b}));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, (std::vector<base::Bytes>{a, b}));
  auto dup = ParseOwnerKeys(ta + "," + ta);
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ(dup->size(), 2u) << "duplicates are kept when reading";
  auto none = ParseOwnerKeys("");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // 248 bits take 42 characters and 264 bits take 44. Both texts are well-formed base64, so only
  // the decoded length can refuse them.
  std::string k31 = FormatOwnerKeys({base::Bytes(31, 1)}), k33 = FormatOwnerKeys({base::Bytes(33, 1)});
  EXPECT_EQ(k31.size(), 42u);
  EXPECT_EQ(k33.size(), 44u);
  // The first four have an empty part, which is an error even at either end of the list. The last
  // two have the right length of 43, so it is their characters that must be refused.
  for (const std::string& bad : {std::string(","), ta + ",", "," + ta, ta + ",," + ta, k31, k33, ta + "=",
                                 std::string(43, '*'), ta.substr(0, 42) + "+"}) {
    auto r = ParseOwnerKeys(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().Is(errBadOwnerKey)) << bad;
    EXPECT_EQ(r.error().Text(), "client: bad owner key in the invite");
  }
}

// A client over a record that joined at time 1000, with one pinned owner key; saves are counted.
class WipeRules : public ::testing::Test {
 public:
  // Runs before each test and again for each case of WhichOrdersAreObeyed, so it resets the
  // counters and replaces the client.
  void SetUp() override {
    saves_ = 0;
    erased_ = 0;
    store::State st;
    st.Server = "home.example:443";
    st.Identity = self_.Bytes();
    st.Joined = 1000;
    st.Username = "alice";
    st.PinnedOwnerKeys = {owner_.SignPub()};
    auto c = Client::New(st, [this](const store::State&) {
      ++saves_;
      return base::Status::Ok();
    });
    ASSERT_TRUE(c.ok());
    c_ = std::move(c).value();
    c_->OnWipe = [this] { ++erased_; };
  }

  // Made once per fixture object and not in SetUp, so the keys stay the same when SetUp is run
  // again within a test.
  e2e::Identity self_ = newIdentity(), owner_ = newIdentity(), stranger_ = newIdentity();
  int saves_ = 0, erased_ = 0;
  std::unique_ptr<Client> c_;
};

// An order must be dated strictly after the joining: with Joined at 1000, 1001 is obeyed and 1000
// is not. The device's own key counts as well as the pinned one. A refused order warns if it could
// be read, while one that is malformed or has a key of the wrong length is dropped without an
// event.
TEST_F(WipeRules, WhichOrdersAreObeyed) {
  struct Case {
    const char* what;
    std::function<base::Bytes(WipeRules&)> payload;
    bool obeyed;
    bool warned;
  } cases[] = {
      {"signed by the pinned owner key", [](WipeRules& t) { return order(t.owner_, 1001); }, true, false},
      {"signed by this device's own key", [](WipeRules& t) { return order(t.self_, 5000); }, true, false},
      {"dated at the joining", [](WipeRules& t) { return order(t.owner_, 1000); }, false, true},
      {"dated before the joining", [](WipeRules& t) { return order(t.owner_, -5); }, false, true},
      {"signed by an unknown key", [](WipeRules& t) { return order(t.stranger_, 2000); }, false, true},
      {"with a spoilt signature", [](WipeRules& t) { return order(t.owner_, 2000, true); }, false, true},
      {"malformed", [](WipeRules&) { return base::Bytes{0xff, 0xff}; }, false, false},
      {"a key of 31 bytes",
       [](WipeRules& t) {
         // The signature is made by the full owner key over the same time, so the missing byte of
         // the key is the only thing wrong.
         base::Bytes k = t.owner_.SignPub();
         k.pop_back();
         return proto::Marshal(proto::WipeOrder{.Time = 2000, .SignKey = k, .Sig = t.owner_.Sign(proto::WipeMessage(2000))});
       },
       false, false},
  };
  for (const Case& tc : cases) {
    // An obeyed order empties the record, so each case needs a fresh client that is "alice" again.
    SetUp();
    EXPECT_EQ(c_->obeyWipe(tc.payload(*this)), tc.obeyed) << tc.what;
    std::vector<Event> evs = drain(*c_);
    // ASSERT, because the checks below index evs[0].
    ASSERT_EQ(evs.size(), tc.obeyed || tc.warned ? 1u : 0u) << tc.what;
    if (tc.warned) {
      EXPECT_EQ(evs[0].Kind, EventWarning) << tc.what;
      EXPECT_EQ(evs[0].Text, "the server sent a wipe order that is not signed by a known owner device; ignored");
    }
    if (tc.obeyed) {
      EXPECT_EQ(evs[0].Kind, EventWiped) << tc.what;
    }
    EXPECT_EQ(erased_, tc.obeyed ? 1 : 0) << tc.what;
    // Held to the end of the iteration only, so it is released before the next SetUp destroys this
    // client and its mutex.
    std::lock_guard lock(c_->mu);
    EXPECT_EQ(c_->State().Username, tc.obeyed ? "" : "alice") << tc.what;
  }
}

TEST_F(WipeRules, AWipedClientWritesNothingMore) {
  ASSERT_TRUE(c_->obeyWipe(order(owner_, 1001)));
  store::State empty;
  empty.init();
  EXPECT_TRUE(c_->State() == empty);
  store::LocalSettings ls;
  ls.Density = "compact";
  c_->SetLocalSettings(ls);
  ASSERT_TRUE(c_->AddEdge("e", "h:1").ok());
  // The count has stood at 0 since SetUp, so this also shows that obeying the order did not itself
  // save the emptied record.
  EXPECT_EQ(saves_, 0);
  EXPECT_EQ(c_->LocalSettings().Density, "compact") << "kept in memory only";
}

TEST_F(WipeRules, LocalSettingsAndSaving) {
  store::LocalSettings ls = c_->LocalSettings();
  ls.SendKey = "ctrl";
  c_->SetLocalSettings(ls);
  EXPECT_EQ(c_->LocalSettings().SendKey, "ctrl");
  EXPECT_EQ(saves_, 1);
  // After this a change still goes through SetLocalSettings, but the count stays at 1 instead of
  // reaching 2.
  c_->StopSaving();
  c_->SetLocalSettings(ls);
  EXPECT_EQ(saves_, 1);
}

TEST(WipeSave, ASaveFailureWarns) {
  store::State st;
  st.Identity = newIdentity().Bytes();
  // SetLocalSettings hands back no status here, so the failed save is looked for among the events,
  // with the error's text after a fixed prefix.
  auto c = Client::New(st, [](const store::State&) { return base::Error::New("disk full"); });
  ASSERT_TRUE(c.ok());
  (*c)->SetLocalSettings(store::LocalSettings{});
  auto evs = drain(**c);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].Text, "saving state failed: disk full");
}

TEST_F(WipeRules, OwnerKeysForInvites) {
  EXPECT_EQ(c_->OwnerKeysParam(), FormatOwnerKeys({owner_.SignPub()}));
  {
    // The lock has a block of its own so that mu is free again before OwnerKeysParam is called.
    std::lock_guard lock(c_->mu);
    c_->State().Role = proto::RoleOwner;
  }
  EXPECT_EQ(c_->OwnerKeysParam(), FormatOwnerKeys({owner_.SignPub(), self_.SignPub()}));
  {
    std::lock_guard lock(c_->mu);
    c_->State().PinnedOwnerKeys = {self_.SignPub()};
  }
  // The device is an owner and its own key is also pinned, so both sources give the same key and
  // it must appear once.
  EXPECT_EQ(c_->OwnerKeysParam(), FormatOwnerKeys({self_.SignPub()})) << "the own key once";
  {
    std::lock_guard lock(c_->mu);
    c_->State().PinnedOwnerKeys.clear();
    c_->State().Role = proto::RoleMember;
  }
  EXPECT_EQ(c_->OwnerKeysParam(), "");
}

// mkdtemp writes the final name over the X's, so the template has to be a writable array and not a
// literal. Declared before the account and the client in a test, the directory is removed after
// both are destroyed.
struct TempDir {
  fs::path dir;
  TempDir() {
    char tmpl[] = "/tmp/velmora-wipe-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(dir); }
};

// `saved` is initialised before the constructor's body lowers the cost, so it holds the earlier
// value. The destructor puts it back even when a failed ASSERT leaves the test early.
struct CheapArgon2 {
  store::Argon2Cost saved = store::argon2Cost();
  CheapArgon2() { store::setArgon2CostForTests({1, 64, 2}); }
  ~CheapArgon2() { store::setArgon2CostForTests(saved); }
};

class WipeSession : public SessionTest {};

TEST_F(WipeSession, APushedOrderFromThePinnedOwnerErasesTheAccount) {
  CheapArgon2 cheap;
  TempDir t;
  e2e::Identity owner = newIdentity();
  store::State st = registered();
  st.PinnedOwnerKeys = {owner.SignPub()};
  std::string path = (t.dir / "account.velmora").string();
  auto acc = store::CreateAccount(path, base::AsBytes(std::string_view("correct horse")), st);
  ASSERT_TRUE(acc.ok()) << acc.error().Text();
  auto c = NewAccount(**acc);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  ASSERT_TRUE((*c)->Connect().ok());
  ASSERT_TRUE(fs::exists(path));

  // An order from a stranger only warns and leaves the files.
  e2e::Identity stranger = newIdentity();
  // Both orders carry the same time, later than the joining, so the signer alone decides between
  // the warning and the wipe.
  srv_->PushTo(0, proto::TypeWipeOrder, order(stranger, st.Joined + 10));
  // Waiting for the warning first proves the order was handled; otherwise the file could still
  // exist merely because nothing had happened yet.
  ASSERT_TRUE(waitEvent(**c, EventWarning));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE((*c)->Done().IsClosed());

  srv_->PushTo(0, proto::TypeWipeOrder, order(owner, st.Joined + 10));
  ASSERT_TRUE(waitEvent(**c, EventWiped));
  (*c)->Wait();
  EXPECT_TRUE((*c)->Done().IsClosed()) << "an obeyed order closes the client";
  std::vector<std::string> left;
  // Lists the whole directory instead of testing `path`, so a file left beside the account is
  // caught too.
  for (const auto& e : fs::directory_iterator(t.dir)) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << "left: " << ::testing::PrintToString(left);
  store::State empty;
  empty.init();
  std::lock_guard lock((*c)->mu);
  EXPECT_TRUE((*c)->State() == empty);
}

TEST_F(WipeSession, TheOwnersPanicWipesTheDevicesThatPinnedTheirKey) {
  // The owner joins first; a member's device pins the owner's key from its invite.
  auto ownerSt = RegisterVia(srv_->Address(), cert_.PinBase64(), true, srv_->AddInvite(proto::RoleOwner), "boss",
                             "desk", {}, {});
  ASSERT_TRUE(ownerSt.ok());
  auto ownerID = e2e::IdentityFromBytes(ownerSt->Identity);
  ASSERT_TRUE(ownerID.ok());
  auto memberSt = RegisterVia(srv_->Address(), cert_.PinBase64(), true, srv_->AddInvite(), "bob", "phone",
                              {ownerID->SignPub()}, {});
  ASSERT_TRUE(memberSt.ok());
  auto boss = client(*ownerSt);
  auto bob = client(*memberSt);
  int bobErased = 0;
  bob->OnWipe = [&] { ++bobErased; };
  // Only the owner's client gets this clock. It stands a minute after the member joined, so the
  // order it dates is late enough to be obeyed, and its exact time can be compared below.
  base::FakeClock clock(base::TimePoint(std::chrono::milliseconds(memberSt->Joined + 60'000)));
  boss->SetClock(clock);
  ASSERT_TRUE(boss->Connect().ok());
  ASSERT_TRUE(bob->Connect().ok());
  ASSERT_TRUE(boss->SetPanicPIN("", "2468").ok());

  // The first level reaches the server without a time or a signature; only the second carries the
  // signed order that the member's device obeys.
  ASSERT_TRUE(boss->Panic(proto::kPanicServer, "2468").ok());
  ASSERT_TRUE(boss->Panic(proto::kPanicAll, "2468").ok());
  // The lambda returns the list by value, so the checks below read a copy outside the model's
  // lock.
  auto panics = srv_->model().Locked([](testserver::World& w) { return w.admin.panics; });
  ASSERT_EQ(panics.size(), 2u);
  EXPECT_EQ(panics[0].Level, 1u);
  EXPECT_EQ(panics[0].PIN, "2468");
  EXPECT_EQ(panics[0].Time, 0);
  EXPECT_TRUE(panics[0].Sig.empty());
  EXPECT_EQ(panics[1].Level, 2u);
  EXPECT_EQ(panics[1].Time, clock.NowMs());
  EXPECT_TRUE(e2e::Ed25519Verify(ownerID->SignPub(), proto::WipeMessage(panics[1].Time), panics[1].Sig));
  // Builds the signed message by hand, the label and then the time as eight bytes with the highest
  // first (i = 7 shifts by 56, i = 0 by none). This fixes the byte form itself, which a check
  // through WipeMessage alone would not.
  base::Bytes msg(proto::kWipeLabel.begin(), proto::kWipeLabel.end());
  for (int i = 7; i >= 0; --i) msg.push_back(static_cast<uint8_t>(uint64_t(panics[1].Time) >> (8 * i)));
  EXPECT_TRUE(e2e::Ed25519Verify(ownerID->SignPub(), msg, panics[1].Sig));

  ASSERT_TRUE(waitEvent(*bob, EventWiped));
  EXPECT_EQ(bobErased, 1);
  EXPECT_FALSE(boss->Done().IsClosed()) << "the owner's own device is not sent the order";
}

}  // namespace
}  // namespace velmora::client
