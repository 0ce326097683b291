// Rooms, members, invites, devices and safety codes through the App, against the test server.
#include <gtest/gtest.h>

#include "desktop/conversation_test.h"
#include "desktop/members.h"
#include "desktop/url_escape.h"
#include "e2e/identity.h"

namespace velmora::desktop {
namespace {

// Each row gives the typed text, the `again` flag and the login expected from it. Trimming,
// dropping one leading "@" and lower-casing happen either way. "@ Bob" shows what the flag adds:
// dropping the "@" leaves a space in front, and only with `again` set is that trimmed too, giving
// "bob" instead of " bob".
TEST(MembersText, TypedLoginsAndRoles) {
  struct {
    std::string in;
    bool again;
    std::string want;
  } logins[] = {
      {" @Alice ", true, "alice"}, {"bob", true, "bob"}, {"", true, ""}, {"@", false, ""},
      {"@ Bob", true, "bob"},      {"@ Bob", false, " bob"},
  };
  for (const auto& c : logins) EXPECT_EQ(typedLogin(c.in, c.again), c.want) << c.in;

  // The three known words are dereferenced directly, so each must give a role. "owner" is refused
  // with the word quoted back, since no invite can carry that role.
  EXPECT_EQ(*inviteRole("member"), proto::RoleMember);
  EXPECT_EQ(*inviteRole("admin"), proto::RoleAdmin);
  EXPECT_EQ(*inviteRole("agent"), proto::RoleAgent);
  EXPECT_EQ(inviteRole("owner").error().Text(), "неизвестная роль \"owner\"");
}

TEST(MembersText, LinksAndJoinPages) {
  // Pairs come out sorted by key, whatever order they are given in: device, invite, user. A space
  // becomes "+", a real "+" becomes %2B, the marks ~-_. stay as they are, and Cyrillic is escaped
  // byte by byte in UTF-8, so one letter takes two escapes.
  EXPECT_EQ(formEncode({{"user", "анна b"}, {"device", "1"}, {"invite", "a+b/c=~-_."}}),
            "device=1&invite=a%2Bb%2Fc%3D~-_.&user=%D0%B0%D0%BD%D0%BD%D0%B0+b");
  std::string link = linkOf("chat.example.org:8443", {{"invite", "x1"}, {"edge", "e@h:1"}});
  EXPECT_EQ(link, "velmora://chat.example.org:8443?edge=e%40h%3A1&invite=x1");
  // The web page keeps host and port, but the parameters move behind "#". A browser does not send
  // that part of an address to the server, so the invite code stays out of the page request.
  EXPECT_EQ(pageLink(link), "https://chat.example.org:8443/join#edge=e%40h%3A1&invite=x1");
  // A link without a host or with another scheme gives an empty page. A host without parameters
  // still gives one, ending in a bare "#".
  EXPECT_EQ(pageLink("velmora://?invite=x"), "");
  EXPECT_EQ(pageLink("no link"), "");
  EXPECT_EQ(pageLink("velmora://host"), "https://host/join#");
}

class MembersTest : public ConversationTest {
 protected:
  // Replaces the signing and key-agreement keys of `device` on the server, as a reinstalled
  // device would show them.
  void replaceKey(uint64_t device) {
    // All three fields come from one new identity, so the signature belongs to the keys stored
    // beside it. The tests below need a device that reads as changed, and a mix of old and new
    // values would not stand for a reinstalled one.
    auto id = e2e::NewIdentity();
    // A fatal assertion here ends only this helper; the calling test goes on.
    ASSERT_TRUE(id.ok());
    srv_->model().Locked([&](testserver::World& w) {
      auto& d = w.devices.at(device);
      d.SignKey = id->SignPub();
      d.DHKey = id->DHPub();
      d.DHSig = id->DHSig();
    });
  }
  uint64_t deviceOf(App& app) { return app.GetStatus().DeviceID; }
  // Another device of alice's, joined through the device invite `uri` in a folder of its own, online.
  std::unique_ptr<peer> secondDevice(const std::string& uri) {
    // The peer comes before its App because the App emits into the peer's recorder. The state file
    // gets its own folder, or both devices would work on the same one.
    auto p = std::make_unique<peer>();
    AppOptions o = options();
    std::filesystem::create_directories(dir_ / "second");
    o.StatePath = (dir_ / "second" / "state.bin").string();
    o.Emit = p->rec.emitter();
    p->app = std::make_unique<App>(std::move(o));
    base::Status st = p->app->Join(uri, "alice", "телефон", kPass);
    // The function returns a value, and gtest's fatal assertions work only in functions returning
    // void. The checks here therefore don't stop anything, and callers test HasFailure() right
    // after the call.
    EXPECT_TRUE(st.ok()) << st.Text();
    // wait gives the index of the matching event, or a negative number when none came.
    EXPECT_GE(p->rec.wait("status", online), 0);
    return p;
  }
};

TEST_F(MembersTest, RoomsAndMembers) {
  makeApp();
  joined("carol");
  auto alice = otherUser("alice");
  auto bob = otherUser("bob");

  EXPECT_EQ(app_->CreateRoom("  ", {"alice"}, false).error().Text(), "укажите название комнаты");
  // The position is taken before the call, so the wait below looks only at events this call
  // caused.
  size_t from = rec_.size();
  // The logins are cleaned as typed ones: " @Alice " becomes alice and the empty entry is dropped.
  // Carol is not in the list but is a member as the creator.
  auto v = app_->CreateRoom(" Проект ", {" @Alice ", "bob", ""}, false);
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(v->Name, "Проект");
  std::vector<std::string> names;
  for (const auto& m : v->Members) names.push_back(m.Name);
  // Sorted because the order of the members is not what is being checked.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob", "carol"}));
  EXPECT_GE(rec_.wait("room", [&](const base::Json& r) { return r["id"] == v->ID; }, from), 0);

  // Both inputs are empty once cleaned, so they get the same refusal.
  EXPECT_EQ(app_->AddMember(v->ID, "@").error().Text(), "укажите логин");
  EXPECT_EQ(app_->AddMember(v->ID, "  ").error().Text(), "укажите логин");
  ASSERT_TRUE(app_->RemoveMember(v->ID, "@Bob").ok());
  auto room = cl()->Room(v->ID);
  ASSERT_TRUE(room);
  for (const auto& m : room->Members) EXPECT_NE(m.Username, "bob");
}

TEST_F(MembersTest, InvitesCheckTheirInputAndCarryTheLinkParts) {
  makeApp();
  joined();
  EXPECT_EQ(app_->CreateInviteFor("owner", 24).error().Text(), "неизвестная роль \"owner\"");
  // The allowed range is 1 to 720 hours, which is 30 days. These values lie just outside either
  // end, and 720 itself is accepted below.
  for (int64_t hours : {0, 721, -1}) {
    EXPECT_EQ(app_->CreateInviteFor("member", hours).error().Text(), "срок приглашения: от часа до 30 дней");
  }
  // Read after the refusals, so the check below counts exactly one request for the one accepted
  // invite.
  int before = srv_->Requests(proto::TypeCreateInvite);

  auto inv = app_->CreateInviteFor("member", 720);
  ASSERT_TRUE(inv.ok()) << inv.error().Text();
  EXPECT_EQ(srv_->Requests(proto::TypeCreateInvite), before + 1);
  std::string prefix = "velmora://" + srv_->Address() + "?";
  // Fatal, because the query is cut off by the length of this prefix and would mean nothing if the
  // link began otherwise.
  ASSERT_TRUE(inv->URI.starts_with(prefix)) << inv->URI;
  std::string query = inv->URI.substr(prefix.size());
  EXPECT_FALSE(queryValue(query, "invite").empty());
  // The test server is reached by its pin, so the account counts it insecure: the pin travels in
  // the link and there is no web join page.
  EXPECT_EQ(queryValue(query, "pin"), cert_.PinBase64());
  EXPECT_EQ(inv->Page, "");
  // "pin=" must start right after the "&" that ends the invite value. In "invite=ab&pin=c" the
  // invite starts at 0 and the "&" is 9 characters on, so "pin=" is expected at 10.
  EXPECT_EQ(query.find("pin="), query.find("invite=") + query.substr(query.find("invite=")).find('&') + 1)
      << "keys in alphabetical order: " << query;

  auto agent = app_->CreateInvite("agent");
  ASSERT_TRUE(agent.ok());
  EXPECT_EQ(agent->Page, "");
  auto j = agent->ToJson();
  EXPECT_EQ(j.size(), 2u) << j.dump();
}

TEST_F(MembersTest, ADeviceInviteJoinsAnotherDeviceOfTheUser) {
  makeApp();
  joined("alice");
  int64_t before = base::SystemClock().NowMs();
  auto inv = app_->CreateDeviceInvite();
  ASSERT_TRUE(inv.ok()) << inv.error().Text();
  EXPECT_EQ(inv->Page, "");
  std::string query = inv->URI.substr(inv->URI.find('?') + 1);
  EXPECT_EQ(queryValue(query, "device"), "1");
  EXPECT_EQ(queryValue(query, "user"), "alice");
  // A device invite lives ten minutes, 600'000 ms. The lower bound counts from before the call and
  // the upper from after it, each with 5 seconds to spare for clock differences.
  EXPECT_GE(inv->Expires, before + 600'000 - 5'000);
  EXPECT_LE(inv->Expires, base::SystemClock().NowMs() + 600'000 + 5'000);

  auto second = secondDevice(inv->URI);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(second->app->GetStatus().Username, "alice");

  auto devices = app_->MyDevices();
  ASSERT_TRUE(devices.ok()) << devices.error().Text();
  ASSERT_EQ(devices->size(), 2u);
  // The device asking is listed first and cannot be trusted from itself; the indexes here rely on
  // that order.
  EXPECT_EQ((*devices)[0].ID, deviceOf(*app_));
  EXPECT_EQ((*devices)[0].State, "current");
  EXPECT_EQ((*devices)[0].Message, "это устройство");
  EXPECT_FALSE((*devices)[0].CanTrust);
  EXPECT_EQ((*devices)[1].ID, deviceOf(*second->app));
  EXPECT_EQ((*devices)[1].Name, "телефон");
  second->app->Lock();
}

TEST_F(MembersTest, RevokingDevices) {
  makeApp();
  joined("alice");
  auto inv = app_->CreateDeviceInvite();
  ASSERT_TRUE(inv.ok());
  auto second = secondDevice(inv->URI);
  ASSERT_FALSE(HasFailure());

  EXPECT_EQ(app_->RevokeDevice(deviceOf(*app_)).error().Text(),
            "это устройство: отзовите его с другого или очистите данные в настройках");
  // The refusal is decided in the App: no revoke request has reached the server.
  EXPECT_EQ(srv_->Requests(proto::TypeRevokeDevice), 0);

  // A status from before the second device was connected could also read as not online, so only
  // events after the revocation count.
  size_t from = second->rec.size();
  ASSERT_TRUE(app_->RevokeDevice(deviceOf(*second->app)).ok());
  EXPECT_GE(second->rec.wait("status", [](const base::Json& s) { return !online(s); }, from), 0);
  auto devices = app_->MyDevices();
  ASSERT_TRUE(devices.ok());
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].State, "current");
  second->app->Lock();
}

TEST_F(MembersTest, SafetyCodesAndKeyChanges) {
  makeApp();
  joined("alice");
  auto bob = otherUser("bob");
  // Bob shares two rooms with alice, yet Verify below gives one code, because it lists his devices
  // and not the rooms they were found in.
  room("один", {"bob"});
  uint64_t second = room("два", {"bob"});
  ASSERT_TRUE(cl()->Rooms().ok());

  auto codes = app_->Verify("bob");
  ASSERT_TRUE(codes.ok()) << codes.error().Text();
  ASSERT_EQ(codes->size(), 1u);
  uint64_t bobDevice = deviceOf(*bob->app);
  EXPECT_EQ((*codes)[0].ID, bobDevice);
  EXPECT_EQ((*codes)[0].Device, "телефон");
  EXPECT_EQ((*codes)[0].State, "trusted");
  EXPECT_EQ((*codes)[0].Code, *cl()->SafetyNumber(bobDevice));
  EXPECT_EQ(app_->Verify("nobody").error().Text(), "нет общих комнат с nobody");

  // A device whose key never changed has nothing to accept; its alert, if any, stays.
  EXPECT_EQ(app_->NewSafetyCode(bobDevice).error().Text(), "ключ этого устройства не менялся или недействителен");
  EXPECT_EQ(app_->TrustDevice(bobDevice).error().Text(), "ключ этого устройства не менялся или недействителен");

  replaceKey(bobDevice);
  // Fetching the rooms is what brings the new key to this client, so the position is taken just
  // before that.
  size_t from = rec_.size();
  ASSERT_TRUE(cl()->Rooms().ok());
  ASSERT_GE(rec_.wait("alerts", [&](const base::Json& a) { return !a.empty() && a[0]["kind"] == "changed"; }, from),
            0);
  auto fresh = app_->NewSafetyCode(bobDevice);
  ASSERT_TRUE(fresh.ok()) << fresh.error().Text();
  EXPECT_NE(*fresh, (*codes)[0].Code);
  // Asking for the new code accepts nothing: the device stays "changed" until TrustDevice is
  // called.
  codes = app_->Verify("bob");
  ASSERT_TRUE(codes.ok());
  EXPECT_EQ((*codes)[0].State, "changed");

  from = rec_.size();
  ASSERT_TRUE(app_->TrustDevice(bobDevice).ok());
  EXPECT_GE(rec_.wait("alerts", [](const base::Json& a) { return a.empty(); }, from), 0);
  EXPECT_TRUE(app_->Alerts().empty());
  // The code that was offered as new is now the device's current one, so what the user compared is
  // what was accepted.
  EXPECT_EQ(*cl()->SafetyNumber(bobDevice), *fresh);
  codes = app_->Verify("bob");
  ASSERT_TRUE(codes.ok());
  EXPECT_EQ((*codes)[0].State, "trusted");
  EXPECT_EQ((*codes)[0].Confirmed, "code");
  (void)second;
}

TEST_F(MembersTest, OwnDevicesShowTheirKeyStates) {
  makeApp();
  joined("alice");
  auto inv = app_->CreateDeviceInvite();
  ASSERT_TRUE(inv.ok());
  auto second = secondDevice(inv->URI);
  ASSERT_FALSE(HasFailure());
  uint64_t other = deviceOf(*second->app);
  // A room of her own makes the other device's key known here.
  room("заметки", {});
  ASSERT_TRUE(cl()->Rooms().ok());

  auto stateOf = [&](uint64_t id) -> DeviceView {
    auto list = app_->MyDevices();
    EXPECT_TRUE(list.ok());
    for (const auto& d : *list) {
      if (d.ID == id) return d;
    }
    return {};
  };
  DeviceView d = stateOf(other);
  // Either state may hold at this point, and the code must match the current safety number in
  // both.
  EXPECT_TRUE(d.State == "trusted" || d.State == "pending-new") << d.State;
  EXPECT_EQ(d.Code, *cl()->SafetyNumber(other));

  replaceKey(other);
  size_t from = rec_.size();
  ASSERT_TRUE(cl()->Rooms().ok());
  ASSERT_GE(rec_.wait("alerts", [&](const base::Json& a) { return !a.empty(); }, from), 0);
  d = stateOf(other);
  // For the user's own device a changed key reads "pending-changed", where another user's reads
  // "changed". The view now carries the code of the new key, the one to compare before trusting.
  EXPECT_EQ(d.State, "pending-changed");
  EXPECT_TRUE(d.CanTrust);
  EXPECT_EQ(d.Code, *cl()->NewSafetyNumber(other));
  EXPECT_EQ(d.Message, "ключ устройства изменился; сверьте новый код");
  second->app->Lock();
}

}  // namespace
}  // namespace velmora::desktop
