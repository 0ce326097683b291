// The administration as the page reads it: the records built from the server's lists (exact
// JSON), the checks that send nothing, the audit paging, and the room update that keeps what it
// does not change; against the test server through a real App.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "desktop/admin.h"
#include "desktop/app_test.h"
#include "server/model.h"
#include "server/rooms.h"

namespace velmora::desktop {
namespace {

// Covers order, role names, owner lookup and the outdated mark in one list. Sorting compares
// bytes, so "Zoe" (Z is 0x5A) comes before "bot" (b is 0x62), and the input IDs 1, 2, 3, 4 come
// out as 4, 2, 1, 3.
TEST(AdminRecordsTest, UsersAreSortedWithOwnersFamilyAndDeviceMarks) {
  // The odd values are deliberate inputs: role 7 is unknown and must read as "member", owner 99 is
  // not in the list, and devices 6 and 7 both have zero caps but only one is revoked.
  std::vector<proto::UserInfo> list = {
      {.ID = 1, .Username = "olga", .Role = 2, .Created = 10, .QuotaMB = 1024,
       .Devices = {{.ID = 5, .Name = "pc", .Created = 11, .LastSeen = 12, .Online = true, .Client = "velmora/v1",
                    .Caps = 1},
                   {.ID = 6, .Name = "old", .Caps = 0},
                   {.ID = 7, .Name = "gone", .Revoked = true}}},
      {.ID = 2, .Username = "bot", .Role = 3, .OwnerID = 1},
      {.ID = 3, .Username = "orphan", .Role = 3, .OwnerID = 99},
      {.ID = 4, .Username = "Zoe", .Role = 7, .Disabled = true, .QuotaMB = 5, .CustomQuota = true},
  };
  // Only device 5 has a confirmation. For the others the callback gives an empty string, and the
  // expected JSON then has no "confirmed" key at all.
  auto confirmed = [](uint64_t d) { return d == 5 ? std::string("invite") : std::string(); };
  std::string dev5 = R"({"id":5,"name":"pc","created":11,"lastSeen":12,"revoked":false,"online":true,)"
                     R"("client":"velmora/v1","caps":1,"outdated":false,"confirmed":"invite"})";
  // These stand in the expected output order, not the input order. The third stops inside its open
  // "devices" array, because its device part depends on the loop below and is appended there.
  std::string users[] = {
      R"({"id":4,"username":"Zoe","role":"member","created":0,"blocked":true,"quotaMb":5,"customQuota":true,)"
      R"("devices":[],"family":true})",
      R"({"id":2,"username":"bot","role":"agent","owner":"olga","created":0,"blocked":false,"quotaMb":0,)"
      R"("customQuota":false,"devices":[],"family":false})",
      R"({"id":1,"username":"olga","role":"owner","created":10,"blocked":false,"quotaMb":1024,"customQuota":false,)"
      R"("devices":[)",
      R"({"id":3,"username":"orphan","role":"agent","created":0,"blocked":false,"quotaMb":0,"customQuota":false,)"
      R"("devices":[],"family":false})",
  };
  // Device 6 has zero caps and counts as outdated only when the server's version is known. Device
  // 7 has zero caps too, but it is revoked and stays not outdated in both rounds.
  for (bool versionKnown : {true, false}) {
    SCOPED_TRACE(versionKnown ? "the server announces its version" : "no version");
    auto got = adminUsers(list, versionKnown, {"Zoe"}, confirmed);
    ASSERT_EQ(got.size(), 4u);
    std::string olga = users[2] + dev5 +
                       R"(,{"id":6,"name":"old","created":0,"lastSeen":0,"revoked":false,"online":false,"caps":0,)" +
                       R"("outdated":)" + (versionKnown ? "true" : "false") +
                       R"(},{"id":7,"name":"gone","created":0,"lastSeen":0,"revoked":true,"online":false,"caps":0,)" +
                       R"("outdated":false}],"family":false})";
    EXPECT_EQ(base::DumpJson(got[0].ToJson()), users[0]) << "byte order puts capitals first";
    EXPECT_EQ(base::DumpJson(got[1].ToJson()), users[1]);
    EXPECT_EQ(base::DumpJson(got[2].ToJson()), olga);
    EXPECT_EQ(base::DumpJson(got[3].ToJson()), users[3]) << "an owner not in the list is left empty";
  }
}

// The first case meets three conditions at once, which fixes the precedence: used wins over
// revoked and expired. Revoked is tested with a future expiry, so it cannot be mistaken for
// expired.
TEST(AdminRecordsTest, InviteStatesOnTheClock) {
  // A fixed clock makes the boundary exact: an expiry of 999,999 is expired, while 1,000,000 is
  // still waiting, so the comparison must be strict.
  const int64_t now = 1'000'000;
  struct Case {
    const char* what;
    proto::InviteInfo in;
    std::string state;
  } cases[] = {
      {"used after its expiry", {.Expires = now - 1, .UsedBy = "dasha", .Revoked = true}, "used"},
      {"revoked", {.Expires = now + 1, .Revoked = true}, "revoked"},
      {"expired", {.Expires = now - 1}, "expired"},
      {"expiring now", {.Expires = now}, "waiting"},
      {"waiting", {.Expires = now + 3600}, "waiting"},
  };
  for (const auto& c : cases) EXPECT_EQ(adminInvite(c.in, now).State, c.state) << c.what;

  // A login on the invite is what makes "family" true here, and the login and rooms then appear in
  // the JSON. Nobody has used it, so there is no "usedBy" key.
  proto::InviteInfo family{.ID = 3, .Role = 0, .CreatedBy = "olga", .Created = 5, .Expires = now + 1,
                           .Login = "dasha", .Rooms = {{.ID = 2, .Name = "Семья"}}};
  EXPECT_EQ(base::DumpJson(adminInvite(family, now).ToJson()),
            R"({"id":3,"role":"member","createdBy":"olga","created":5,"expires":1000001,"revoked":false,)"
            R"("state":"waiting","family":true,"login":"dasha","rooms":[{"id":2,"name":"Семья"}]})");
  // An invite for an existing user carries "forUser" and is not a family one, so the login and
  // rooms keys are missing. It reads as used although its expiry is still ahead.
  proto::InviteInfo reset{.ID = 4, .Role = 1, .Expires = now + 1, .UsedBy = "ann", .ForUser = "ann"};
  EXPECT_EQ(base::DumpJson(adminInvite(reset, now).ToJson()),
            R"({"id":4,"role":"admin","createdBy":"","created":0,"expires":1000001,"usedBy":"ann","revoked":false,)"
            R"("forUser":"ann","state":"used","family":false})");
}

// Exact JSON pins the key order as well as the values. Archived comes out as "closed", and the
// channel set on the room does not appear in the output.
TEST(AdminRecordsTest, RoomsStatsAndAudit) {
  proto::RoomInfo r{.ID = 2, .Name = "r", .CreatedBy = "olga", .Created = 7, .Members = 3, .Messages = 9,
                    .Archived = true, .RetentionSecs = 3600, .Bot = 2, .Channel = "support"};
  EXPECT_EQ(base::DumpJson(adminRoom(r).ToJson()),
            R"({"id":2,"name":"r","createdBy":"olga","created":7,"members":3,"messages":9,"closed":true,)"
            R"("noAgents":false,"retentionSecs":3600,"transcribe":false,"bot":"recent","botContext":30})");
  // Bot 2 gave "recent" above; the unknown value 9 must fall back to "off". The context was left
  // at zero above and came out as 30, while an explicit 12 is kept.
  r.Bot = 9;
  r.BotContext = 12;
  EXPECT_EQ(adminRoom(r).Bot, "off");
  EXPECT_EQ(adminRoom(r).BotContext, 12);

  // Each field has a different number, so two fields swapped in the conversion would show in the
  // JSON. The load arrives multiplied by 100: 125 becomes 1.25.
  proto::Stats s{.Users = 1, .Devices = 2, .Online = 3, .Messages = 4, .Directs = 5, .DBBytes = 6, .HeapBytes = 7,
                 .UptimeSecs = 8, .Tasks = 9, .SysBytes = 10, .Load1x100 = 125, .DiskFree = 12, .DiskTotal = 13,
                 .DataBytes = 14, .MaxDataBytes = 15, .CPUs = 16, .Files = 17, .FileBytes = 18};
  EXPECT_EQ(base::DumpJson(serverStats(s).ToJson()),
            R"({"users":1,"devices":2,"online":3,"messages":4,"directs":5,"files":17,"fileBytes":18,"dbBytes":6,)"
            R"("dataBytes":14,"maxDataBytes":15,"heapBytes":7,"sysBytes":10,"load":1.25,"cpus":16,"diskFree":12,)"
            R"("diskTotal":13,"uptimeSecs":8,"tasks":9})");

  // Entries are sorted by ID, highest first: 3, 9, 5 becomes 9, 5, 3. Empty actor and detail stay
  // in the JSON as empty strings instead of being dropped.
  auto a = auditEntries({{.ID = 3, .Time = 1, .Action = "settings"}, {.ID = 9, .Actor = "olga"}, {.ID = 5}});
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].ID, 9u);
  EXPECT_EQ(a[2].ID, 3u);
  EXPECT_EQ(base::DumpJson(a[2].ToJson()), R"({"id":3,"t":1,"actor":"","action":"settings","detail":""})");
}

// Runs a real App against the test server. Each test starts with owner(), which creates app_,
// joins it and fills me_; the room helpers work directly on the server's model, past the client.
class AdminAppTest : public AppTest {
 protected:
  // An owner's App, joined and connected.
  void owner(const std::string& login = "olga") {
    makeApp();
    std::string link = "velmora://" + srv_->Address() + "?invite=" + srv_->AddInvite(proto::RoleOwner) + "&pin=" + pin();
    ASSERT_TRUE(app_->Join(link, login, "ноутбук", kPass).ok());
    // The index of the online event is the starting point of the next wait, so a synced "settings"
    // event recorded before the connection came up does not count.
    int up = rec_.wait("status", online);
    ASSERT_GE(up, 0);
    ASSERT_GE(rec_.wait("settings", [](const base::Json& s) { return s["synced"] == true; }, size_t(up)), 0);
    // The user's ID is read from the server's model under its lock, since the cases need the
    // number and Join was given only the login.
    me_ = srv_->model().Locked([&](testserver::World& w) { return w.userByLogin(login)->ID; });
  }
  // A room of the server that this user is not in.
  uint64_t foreignRoom(proto::RoomSettings s) {
    return srv_->model().Locked([&](testserver::World& w) {
      // IDs continue the server's own counter, so a later room cannot collide with this one. The
      // first room on a fresh server gets 1, which LocalChecksSendNothing relies on.
      uint64_t id = ++w.nextRoom;
      w.rooms[id] = proto::Room{.ID = id, .Name = "чужая", .Epoch = 1, .RetentionSecs = s.RetentionSecs,
                                .Transcribe = s.Transcribe, .Bot = s.Bot, .BotContext = s.BotContext};
      return id;
    });
  }
  proto::Room serverRoom(uint64_t id) {
    // Returns a copy made under the model's lock, so a test can examine it after the lock is gone.
    // It shows the state at that moment; call again after each update.
    return srv_->model().Locked([&](testserver::World& w) { return w.rooms[id]; });
  }
  uint64_t me_ = 0;
};

// Compares the server's request count before and after each call, which tells a local refusal from
// one the server made. The cases sit on both sides of the limits: 2,592,000 goes out and 2,592,001
// does not.
TEST_F(AdminAppTest, LocalChecksSendNothing) {
  owner();
  // The type names the request to be counted. An expected text means a local refusal with exactly
  // those words; an empty one means the call succeeds.
  struct Case {
    const char* what;
    std::function<base::Status()> run;
    proto::Type type;
    std::string text;  // "" when the request goes out
  } cases[] = {
      {"role agent", [&] { return app_->AdminSetRole(me_, "agent"); }, proto::TypeSetRole, "роль: member, admin или owner"},
      {"reset 0 hours", [&] { return app_->AdminResetUser(me_, 0).status(); }, proto::TypeResetUser,
       "срок приглашения: от часа до 7 дней"},
      {"reset 169 hours", [&] { return app_->AdminResetUser(me_, 169).status(); }, proto::TypeResetUser,
       "срок приглашения: от часа до 7 дней"},
      {"retention 1,800", [&] { return app_->UpdateRoom(1, false, false, 1800); }, proto::TypeRoomSettings,
       "исчезающие сообщения: от часа до 30 дней"},
      {"retention 2,592,001", [&] { return app_->UpdateRoom(1, false, false, 2'592'001); }, proto::TypeRoomSettings,
       "исчезающие сообщения: от часа до 30 дней"},
      {"a 5-character PIN of 10 bytes", [&] { return app_->SetPanicPIN("", "абвгд"); }, proto::TypeSetPanicPIN,
       "тревожный PIN: не короче 6 символов"},
      {"retention 3,600", [&] { return app_->UpdateRoom(1, false, false, 3600); }, proto::TypeRoomSettings, ""},
      {"retention 2,592,000", [&] { return app_->UpdateRoom(1, false, false, 2'592'000); }, proto::TypeRoomSettings, ""},
      {"retention 0", [&] { return app_->UpdateRoom(1, false, false, 0); }, proto::TypeRoomSettings, ""},
      {"a 6-digit PIN", [&] { return app_->SetPanicPIN("", "123456"); }, proto::TypeSetPanicPIN, ""},
  };
  // The lambdas run only in the loop below, so the room they name by number exists by then.
  // Without it the accepted retention cases would have no room to change.
  uint64_t room = foreignRoom({});
  ASSERT_EQ(room, 1u) << "the cases name room 1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counting by type keeps the settings read that UpdateRoom may do first out of the sum, so an
    // accepted update still adds exactly one.
    int before = srv_->Requests(c.type);
    base::Status st = c.run();
    if (c.text.empty()) {
      EXPECT_TRUE(st.ok()) << st.Text();
      EXPECT_EQ(srv_->Requests(c.type), before + 1);
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.Text(), c.text);
      EXPECT_EQ(srv_->Requests(c.type), before) << "nothing is sent";
    }
  }
}

TEST_F(AdminAppTest, AuditLimitsAndPages) {
  owner();
  std::vector<uint64_t> limits;
  std::mutex mu;
  srv_->model().Locked([](testserver::World& w) {
    // Joining may already have left entries; clearing them makes the page sizes below depend on
    // these 120 alone.
    w.admin.audit.clear();
    for (uint64_t i = 1; i <= 120; ++i) w.admin.audit.push_back({.ID = i, .Time = int64_t(i), .Action = "settings"});
  });
  // The original handler is kept and called from the wrapper, so the limit is recorded on its way
  // through and the answer stays the real one.
  auto inner = srv_->HandlerOf(proto::TypeAudit);
  srv_->Handle(proto::TypeAudit, [&, inner](testserver::Session& s, const proto::Frame& f) {
    proto::AuditQuery q;
    EXPECT_TRUE(q.Unmarshal(f.Payload).ok());
    {
      std::lock_guard l(mu);
      limits.push_back(q.Limit);
    }
    return inner(s, f);
  });
  ASSERT_TRUE(app_->AdminAudit(0, 0).ok());
  ASSERT_TRUE(app_->AdminAudit(0, 501).ok());
  // Both out-of-range limits arrive as 50. This is compared before the paging starts, because the
  // wrapper stays installed and goes on adding to the list.
  EXPECT_EQ(limits, (std::vector<uint64_t>{50, 50}));

  std::vector<size_t> pages;
  uint64_t before = 0;
  // The last ID of each page is the exclusive bound of the next. From zero the pages are 120 to
  // 71, 70 to 21 and 20 to 1; asking before 1 gives an empty page, which ends the loop.
  for (;;) {
    auto page = app_->AdminAudit(before, 50);
    ASSERT_TRUE(page.ok()) << page.error().Text();
    if (page->empty()) break;
    pages.push_back(page->size());
    EXPECT_GT(page->front().ID, page->back().ID) << "newest first";
    before = page->back().ID;
  }
  EXPECT_EQ(pages, (std::vector<size_t>{50, 50, 20}));
}

TEST_F(AdminAppTest, ListsThroughTheServer) {
  owner();
  // The owner is still the only user after this: an invite creates no account until someone joins
  // with it.
  auto inv = app_->CreateInviteFor("member", 2);
  ASSERT_TRUE(inv.ok()) << inv.error().Text();
  auto users = app_->AdminUsers();
  ASSERT_TRUE(users.ok()) << users.error().Text();
  ASSERT_EQ(users->size(), 1u);
  const AdminUser& u = users->front();
  EXPECT_EQ(u.Role, "owner");
  ASSERT_EQ(u.Devices.size(), 1u);
  EXPECT_TRUE(u.Devices[0].Online);
  EXPECT_GT(u.Devices[0].Created, 0);
  EXPECT_NE(u.Devices[0].Client.find("velmora"), std::string::npos) << u.Devices[0].Client;
  EXPECT_FALSE(u.Devices[0].Outdated) << "this server announces no version";

  auto invites = app_->AdminInvites();
  ASSERT_TRUE(invites.ok()) << invites.error().Text();
  bool found = false;
  for (const AdminInvite& i : *invites) {
    // The created invite is recognized by its expiry, and the others in the list are skipped. The
    // flag then proves that it was found at all, as a loop without a match would pass silently.
    if (i.Expires != inv->Expires) continue;
    found = true;
    EXPECT_EQ(i.CreatedBy, "olga");
    EXPECT_EQ(i.State, "waiting");
  }
  EXPECT_TRUE(found);

  auto [stats, st] = app_->AdminStats();
  ASSERT_TRUE(st.ok()) << st.Text();
  EXPECT_EQ(stats.Users, 1u);
  EXPECT_GT(stats.Tasks, 0u);
  auto settings = app_->AdminServerSettings();
  ASSERT_TRUE(settings.ok());
  // An exact count: a setting added to or removed from the test server's answer needs this number
  // changed too.
  EXPECT_EQ(settings->size(), 13u);
  EXPECT_TRUE(settings->contains("dead_hand_days"));
}

// Four stages: a cached room, a room known only to the server, a failing room list, and a list
// without the room. The handlers replaced in the later stages stay replaced, so the order matters.
TEST_F(AdminAppTest, UpdateRoomKeepsWhatItDoesNotChange) {
  owner();
  auto mine = app_->CreateRoom("Своя", {}, false);
  ASSERT_TRUE(mine.ok());
  // The model is changed behind the client's back, to values that CreateRoom was not asked for.
  // Settings lost in the update would therefore be visible.
  srv_->model().Locked([&](testserver::World& w) {
    proto::Room& r = w.rooms[mine->ID];
    r.Transcribe = true;
    r.Bot = 2;
    r.BotContext = 40;
  });
  PushRoom(*srv_, mine->ID);
  auto c = app_->client();
  ASSERT_TRUE(c.ok());
  // The push arrives in its own time, so the cache is polled for up to 10 seconds. An update sent
  // earlier could carry the old cached bot settings and overwrite the new ones.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((*c)->Room(mine->ID)->Bot != 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ((*c)->Room(mine->ID)->Bot, 2u) << "the pushed room reached the cache";

  // Taken after the push, so that events from creating and pushing the room are not counted.
  size_t from = rec_.size();
  ASSERT_TRUE(app_->UpdateRoom(mine->ID, true, true, 3600).ok());
  proto::Room r = serverRoom(mine->ID);
  EXPECT_TRUE(r.Archived && r.NoAgents && r.Transcribe);
  EXPECT_EQ(r.RetentionSecs, 3600u);
  EXPECT_EQ(r.Bot, 2u);
  EXPECT_EQ(r.BotContext, 40u);
  // Restricted to events emitted on this thread, which are those of the UpdateRoom call itself; a
  // room event from another thread would spoil the count of one.
  auto own = rec_.emittedBy(std::this_thread::get_id(), from, "room");
  ASSERT_EQ(own.size(), 1u) << "a cached room is shown again";
  EXPECT_EQ(own[0]["id"], mine->ID);

  // A room this device does not cache: its settings come from the server's list, and no event.
  uint64_t other = foreignRoom({.Transcribe = true, .Bot = 1, .BotContext = 20});
  from = rec_.size();
  ASSERT_TRUE(app_->UpdateRoom(other, false, true, 0).ok());
  r = serverRoom(other);
  EXPECT_TRUE(r.Transcribe && r.NoAgents);
  EXPECT_EQ(r.Bot, 1u);
  EXPECT_EQ(r.BotContext, 20u);
  EXPECT_TRUE(rec_.emittedBy(std::this_thread::get_id(), from, "room").empty());

  // The list fails: nothing is sent, rather than switch the room's transcription and bot off.
  srv_->Handle(proto::TypeListAllRooms, [](testserver::Session&, const proto::Frame&) -> std::optional<testserver::Reply> {
    return testserver::Reply::Fail(proto::CodeForbidden, "admins only");
  });
  // Counts the update requests, not the list requests: the failing list is asked for, but no
  // settings may follow it.
  int sent = srv_->Requests(proto::TypeRoomSettings);
  base::Status st = app_->UpdateRoom(other, true, true, 0);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.Text(), "недостаточно прав: только для владельца и администраторов");
  EXPECT_EQ(srv_->Requests(proto::TypeRoomSettings), sent);
  EXPECT_TRUE(serverRoom(other).Transcribe);

  // A list without the room: all zero but the id, and the server's own answer.
  srv_->Handle(proto::TypeListAllRooms, [](testserver::Session&, const proto::Frame& f) -> std::optional<testserver::Reply> {
    return testserver::Reply::Of(f.Type, proto::RoomList{});
  });
  // The missing room is not an error. The update goes out with zeros for what could not be read,
  // so transcription turns from true to false and the bot from 1 to 0.
  ASSERT_TRUE(app_->UpdateRoom(other, false, false, 0).ok());
  EXPECT_FALSE(serverRoom(other).Transcribe);
  EXPECT_EQ(serverRoom(other).Bot, 0u);
}

TEST_F(AdminAppTest, BlockingAndResetCloseTheirLinks) {
  owner();
  // Bob, a member with a client of his own.
  std::string link = "velmora://" + srv_->Address() + "?invite=" + srv_->AddInvite() + "&pin=" + pin();
  // The second App has its own recorder and state file, so its events and stored data do not mix
  // with the owner's.
  Recorder bobRec;
  AppOptions opts = options();
  std::filesystem::create_directories(dir_ / "bob");
  opts.StatePath = (dir_ / "bob" / "state.bin").string();
  opts.Emit = bobRec.emitter();
  auto bobApp = std::make_unique<App>(std::move(opts));
  ASSERT_TRUE(bobApp->Join(link, "bob", "пк", kPass).ok());
  ASSERT_GE(bobRec.wait("status", online), 0);
  uint64_t bobID = srv_->model().Locked([](testserver::World& w) { return w.userByLogin("bob")->ID; });

  // Marked before the block, so the offline event is found even if it arrives before the wait
  // begins.
  size_t from = bobRec.size();
  ASSERT_TRUE(app_->AdminSetBlocked(bobID, true).ok());
  // A status without an "online" key is read as online here, so only an explicit false ends the
  // wait.
  EXPECT_GE(bobRec.wait("status", [](const base::Json& s) { return !s.value("online", true); }, from), 0)
      << "the blocked user's link is closed";
  // Its logins are refused meanwhile.
  EXPECT_LT(bobRec.wait("status", online, bobRec.size(), std::chrono::milliseconds(1500)), 0);
  ASSERT_TRUE(app_->AdminSetBlocked(bobID, false).ok());
  bobApp->Reconnect();
  // The old mark can be reused, since the wait above showed no online event while the block held;
  // a match therefore belongs to the link made after unblocking.
  ASSERT_GE(bobRec.wait("status", online, from), 0);

  // A new mark is needed, or the offline event of the earlier block would satisfy the wait after
  // the reset.
  from = bobRec.size();
  auto inv = app_->AdminResetUser(bobID, 24);
  ASSERT_TRUE(inv.ok()) << inv.error().Text();
  EXPECT_TRUE(inv->URI.starts_with("velmora://" + srv_->Address() + "?invite="));
  EXPECT_TRUE(inv->Page.empty()) << "the server is marked insecure";
  EXPECT_GE(bobRec.wait("status", [](const base::Json& s) { return !s.value("online", true); }, from), 0);
  // The App emits into bobRec, so it is ended here while the recorder still exists.
  bobApp.reset();
}

}  // namespace
}  // namespace velmora::desktop
