// The administration wrappers: each sends its one request with the exact record, reads its reply,
// and returns the server's refusal unchanged (text and code); and the test server's role checks
// give the refusal texts the application recognises.
#include "client/admin.h"

#include <gtest/gtest.h>

#include "client/session_fixture.h"
#include "proto/admin.h"
#include "proto/delivery.h"
#include "server/admin_handlers.h"
#include "server/model.h"

namespace velmora::client {
namespace {

using std::chrono::milliseconds;

// Requests recorded by the server's handlers and collected by the test body; mu guards frames
// between the two.
struct Captured {
  std::mutex mu;
  std::vector<proto::Frame> frames;
};

// Adds scripted answers to the session fixture: answer() sets what the test server replies to one
// request type, and taken() hands over the requests that have arrived since the last call.
class AdminTest : public SessionTest {
 protected:
  // Answers `t` with `reply` (or the error `fail` when its code is not 0) and keeps what came.
  void answer(proto::Type t, base::Bytes reply, proto::Error fail = {}) {
    // The handler outlives this call, so t, reply and fail are captured by copy. Calling answer()
    // again for the same type puts a new script in place of the old one, which is how the same
    // wrapper is first accepted and then refused.
    srv_->Handle(t, [this, t, reply, fail](testserver::Session&, const proto::Frame& f) -> std::optional<testserver::Reply> {
      {
        // The frame is stored before the reply is returned, so it is already in the list when the
        // wrapper under test gets its answer. The inner block releases the lock before the reply
        // is built.
        std::lock_guard lock(got_.mu);
        got_.frames.push_back(f);
      }
      if (fail.Code != 0) return testserver::Reply::Fail(fail.Code, fail.Text);
      return testserver::Reply{t, reply};
    });
  }

  // Leaves an empty list behind, so each count covers just the requests since the previous call.
  std::vector<proto::Frame> taken() {
    std::lock_guard lock(got_.mu);
    return std::exchange(got_.frames, {});
  }

  Captured got_;
};

template <class R>
base::Bytes bytes(const R& r) {
  return proto::Marshal(r);
}

// Runs one table of wrappers three times: with a good reply, with a refusal, and with the link
// closed. The first two passes alternate case by case; the third goes through the whole table at
// the end.
TEST_F(AdminTest, EveryWrapperSendsItsRecordAndReadsItsReply) {
  store::State st = registered();
  // Set before Connect, because the agent wrappers check this feature bit and would otherwise fail
  // without sending anything.
  srv_->Configure([](testserver::Options& o) { o.Features = proto::FeatureAgentRules; });
  auto c = client(st);
  ASSERT_TRUE(c->Connect().ok());

  proto::UserInfo alice{.ID = 7, .Username = "alice", .Devices = {{.ID = 3, .Name = "laptop"}}};
  proto::Invite inv{.Code = "xyz", .ExpiresAt = 99};
  proto::Room room{.ID = 4, .Name = "r", .Members = {{.UserID = st.UserID, .Username = "alice"}}, .Archived = true};
  // The Unknown bytes stand for a field this client has no name for; they must survive both
  // reading and writing the settings.
  proto::MySettings mine{.Theme = "dark", .Unknown = {0x12, 0x05}};
  proto::AgentInfo agent{.ID = 9, .Username = "bot", .Rules = {.AgentID = 9, .Muted = true}};
  // The key a is repeated on purpose: three entries must become a map of two.
  proto::ServerSettings settings{.Settings = {{"a", 1}, {"b", 2}, {"a", 3}}};

  // One row per wrapper. An empty request means the wrapper sends no arguments, and an empty reply
  // suits those that return just a status.
  struct Case {
    const char* what;
    proto::Type type;
    base::Bytes request;  // the payload the server must get
    base::Bytes reply;
    // Returns a Status because gtest's ASSERT macros cannot be used in a function that returns a
    // value. On a refusal or a closed link the ASSIGN_OR_RETURN macro leaves early with the error,
    // so the checks on the result run only after a success, and the same function serves all three
    // passes.
    std::function<base::Status(Client&)> run;  // runs the wrapper and checks its result
  } cases[] = {
      {"AdminUsers", proto::TypeListUsers, {}, bytes(proto::UserList{.Users = {alice}}),
       [&](Client& c) -> base::Status {
         VELMORA_ASSIGN_OR_RETURN(auto us, c.AdminUsers());
         EXPECT_EQ(us, std::vector<proto::UserInfo>{alice});
         return base::Status::Ok();
       }},
      {"MyDevices", proto::TypeMyDevices, {}, bytes(proto::UserList{.Users = {alice}}),
       [&](Client& c) -> base::Status {
         VELMORA_ASSIGN_OR_RETURN(auto u, c.MyDevices());
         EXPECT_EQ(u, alice);
         return base::Status::Ok();
       }},
      {"KeyOwner", proto::TypeKeyOwner, bytes(proto::KeyOwner{.SignKey = base::Bytes(32, 5)}),
       bytes(proto::KeyOwner{.UserID = 7, .Role = 2}),
       [&](Client& c) -> base::Status {
         // The request carries just the key and the reply just the user and role, which shows that
         // the wrapper returns the server's record and not its own request.
         VELMORA_ASSIGN_OR_RETURN(auto k, c.KeyOwner(base::Bytes(32, 5)));
         EXPECT_EQ(k.UserID, 7u);
         EXPECT_EQ(k.Role, 2u);
         return base::Status::Ok();
       }},
      {"CreateDeviceInvite", proto::TypeCreateDeviceInvite, bytes(proto::CreateInvite{.TTLSeconds = 90}), bytes(inv),
       [&](Client& c) -> base::Status {
         // 90,900 ms must arrive as 90 seconds: the fraction is dropped, not rounded up to 91.
         VELMORA_ASSIGN_OR_RETURN(auto i, c.CreateDeviceInvite(milliseconds(90'900)));
         EXPECT_EQ(i, inv);
         return base::Status::Ok();
       }},
      {"SetRole", proto::TypeSetRole, bytes(proto::Target{.UserID = 7, .Value = 1}), {},
       [](Client& c) { return c.SetRole(7, 1); }},
      {"SetBlocked", proto::TypeBlockUser, base::Bytes{0x02, 0x07, 0x0C, 0x01}, {},
       [](Client& c) { return c.SetBlocked(7, true); }},
      {"RevokeDevice", proto::TypeRevokeDevice, bytes(proto::Target{.DeviceID = 3}), {},
       [](Client& c) { return c.RevokeDevice(3); }},
      {"ResetUser", proto::TypeResetUser, bytes(proto::Target{.UserID = 7, .Value = 3600}), bytes(inv),
       [&](Client& c) -> base::Status {
         // One hour and 999 ms must arrive as 3600, by the same rounding down.
         VELMORA_ASSIGN_OR_RETURN(auto i, c.ResetUser(7, std::chrono::hours(1) + milliseconds(999)));
         EXPECT_EQ(i, inv);
         return base::Status::Ok();
       }},
      {"SetQuota", proto::TypeSetQuota, bytes(proto::Target{.UserID = 7, .Value = 500}), {},
       [](Client& c) { return c.SetQuota(7, 500); }},
      {"Invites", proto::TypeListInvites, {}, bytes(proto::InviteList{.Invites = {{.ID = 1, .Role = 1}}}),
       [](Client& c) -> base::Status {
         VELMORA_ASSIGN_OR_RETURN(auto is, c.Invites());
         EXPECT_EQ(is.size(), 1u);
         return base::Status::Ok();
       }},
      {"RevokeInvite", proto::TypeRevokeInvite, bytes(proto::Target{.InviteID = 11}), {},
       [](Client& c) { return c.RevokeInvite(11); }},
      {"AdminRooms", proto::TypeListAllRooms, {}, bytes(proto::RoomList{.Rooms = {{.ID = 4, .Name = "r"}}}),
       [](Client& c) -> base::Status {
         VELMORA_ASSIGN_OR_RETURN(auto rs, c.AdminRooms());
         EXPECT_EQ(rs.size(), 1u);
         return base::Status::Ok();
       }},
      {"UpdateRoom", proto::TypeRoomSettings,
       bytes(proto::RoomSettings{.RoomID = 4, .Archived = true, .RetentionSecs = 60, .Bot = 2, .BotContext = 10}),
       bytes(room),
       [&](Client& c) -> base::Status {
         // The two false arguments, noAgents and transcribe, are missing from the expected record
         // because false is their default there. The different values 60, 2 and 10 would reveal
         // swapped arguments.
         VELMORA_ASSIGN_OR_RETURN(auto r, c.UpdateRoom(4, true, false, 60, false, 2, 10));
         EXPECT_EQ(r, room);
         EXPECT_NE(c.Room(4), nullptr) << "the reply replaces the cached room";
         return base::Status::Ok();
       }},
      {"ClearRoom", proto::TypeClearRoom, bytes(proto::Target{.RoomID = 4}), {},
       [](Client& c) { return c.ClearRoom(4); }},
      {"ServerSettings", proto::TypeGetServerSettings, {}, bytes(settings),
       [](Client& c) -> base::Status {
         // The reply lists a=1, b=2, a=3, so a must come out as 3.
         VELMORA_ASSIGN_OR_RETURN(auto m, c.ServerSettings());
         EXPECT_EQ(m, (std::map<std::string, uint64_t>{{"a", 3}, {"b", 2}})) << "a repeated key: the last wins";
         return base::Status::Ok();
       }},
      {"SetServerSettings", proto::TypeSetServerSettings,
       bytes(proto::ServerSettings{.Settings = {{"x", 5}, {"y", 0}}}), bytes(settings),
       [](Client& c) -> base::Status {
         // The keys are given as y, x but expected on the wire as x, y, since the map sorts them.
         // The zero value of y must still be sent.
         VELMORA_ASSIGN_OR_RETURN(auto m, c.SetServerSettings({{"y", 0}, {"x", 5}}));
         // The reply holds a and b rather than the x and y that were sent, so the size of 2 comes
         // from its three entries with the repeated key merged.
         EXPECT_EQ(m.size(), 2u);
         return base::Status::Ok();
       }},
      {"Audit", proto::TypeAudit, bytes(proto::AuditQuery{.Before = 40, .Limit = 50}),
       bytes(proto::AuditList{.Entries = {{.ID = 39, .Action = "role"}}}),
       [](Client& c) -> base::Status {
         VELMORA_ASSIGN_OR_RETURN(auto es, c.Audit(40, 50));
         EXPECT_EQ(es.size(), 1u);
         return base::Status::Ok();
       }},
      {"SetPanicPIN", proto::TypeSetPanicPIN, bytes(proto::PanicPIN{.Old = "1", .New = "2"}), {},
       [](Client& c) { return c.SetPanicPIN("1", "2"); }},
      {"Panic level 1", proto::TypePanic, bytes(proto::Panic{.Level = 1, .PIN = " 12 "}), {},
       [](Client& c) { return c.Panic(1, " 12 "); }},
      {"MySettings", proto::TypeGetMySettings, {}, bytes(mine),
       [&](Client& c) -> base::Status {
         // Compares the whole record, including the Unknown bytes.
         VELMORA_ASSIGN_OR_RETURN(auto s, c.MySettings());
         EXPECT_EQ(s, mine) << "unknown fields are kept";
         return base::Status::Ok();
       }},
      {"SetMySettings", proto::TypeSetMySettings, bytes(mine), bytes(mine),
       [&](Client& c) -> base::Status {
         // The same bytes are expected in both directions, so a field lost while encoding or
         // decoding would show up.
         VELMORA_ASSIGN_OR_RETURN(auto s, c.SetMySettings(mine));
         EXPECT_EQ(s, mine);
         return base::Status::Ok();
       }},
      {"MyAgents", proto::TypeListAgents, {}, bytes(proto::AgentList{.Agents = {agent}}),
       [&](Client& c) -> base::Status {
         VELMORA_ASSIGN_OR_RETURN(auto as, c.MyAgents());
         EXPECT_EQ(as, std::vector<proto::AgentInfo>{agent});
         return base::Status::Ok();
       }},
      {"SetAgentRules", proto::TypeAgentRules, bytes(proto::AgentRules{.AgentID = 9, .Muted = true, .Rooms = {5, 7}}),
       bytes(proto::AgentList{.Agents = {agent}}),
       [&](Client& c) -> base::Status {
         // The last argument, shared, is false and therefore not named in the expected record. The
         // reply is a list of one agent, which the wrapper unpacks.
         VELMORA_ASSIGN_OR_RETURN(auto a, c.SetAgentRules(9, true, {5, 7}, false));
         EXPECT_EQ(a, agent);
         return base::Status::Ok();
       }},
      {"DeleteAgent", proto::TypeDeleteAgent, bytes(proto::Target{.UserID = 9}), {},
       [](Client& c) { return c.DeleteAgent(9); }},
  };

  // c is reused for all rows, so a wrapper must leave the connection usable after a success as
  // well as after a refusal.
  for (const Case& tc : cases) {
    answer(tc.type, tc.reply);
    base::Status st = tc.run(*c);
    EXPECT_TRUE(st.ok()) << tc.what << ": " << (st.ok() ? "" : st.error().Text());
    auto frames = taken();
    // Handlers of earlier rows stay installed and record into the same list, so a stray request of
    // one of those types would be counted here too. The assertion must be fatal because frames[0]
    // is read next.
    ASSERT_EQ(frames.size(), 1u) << tc.what;
    EXPECT_EQ(frames[0].Type, tc.type) << tc.what;
    EXPECT_EQ(frames[0].Payload, tc.request) << tc.what;

    // A refusal comes back as the server's own text, with its code.
    answer(tc.type, {}, proto::Error{proto::CodeForbidden, "admins only"});
    base::Status refused = tc.run(*c);
    ASSERT_FALSE(refused.ok()) << tc.what;
    // Full equality, so a prefix added by the client on the way would fail.
    EXPECT_EQ(refused.error().Text(), "admins only") << tc.what;
    // The error must still carry the server's record inside, so that callers can act on the code
    // instead of comparing texts.
    const proto::Error* detail = refused.error().As<proto::Error>();
    ASSERT_NE(detail, nullptr) << tc.what;
    EXPECT_EQ(detail->Code, proto::CodeForbidden) << tc.what;
    // Exactly one request again: a refusal must not lead to a second attempt. The call also
    // empties the list for the next row.
    EXPECT_EQ(taken().size(), 1u) << tc.what;
  }

  // Without a link every wrapper reports it, and nothing is sent.
  c->Close();
  // Waits for the link to be finished with, so that the calls below meet a closed connection and
  // not one still closing.
  c->Wait();
  for (const Case& tc : cases) {
    base::Status st = tc.run(*c);
    ASSERT_FALSE(st.ok()) << tc.what;
    // This holds for the agent wrappers too, so the feature bits learnt at login outlast the link;
    // were they cleared, errServerTooOld would come first.
    EXPECT_TRUE(st.error().Is(ErrNotConnected)) << tc.what << ": " << st.error().Text();
  }
}

// Covers the errors the client raises without a refusal from the server: a missing feature, a
// reply with the wrong number of entries, and a payload that does not decode.
TEST_F(AdminTest, RepliesTheClientRefusesItself) {
  store::State st = registered();
  auto c = client(st);
  ASSERT_TRUE(c->Connect().ok());
  // Agents without server feature 0x40: refused before sending.
  EXPECT_TRUE(c->MyAgents().error().Is(errServerTooOld));
  EXPECT_TRUE(c->SetAgentRules(1, false, {}, false).error().Is(errServerTooOld));
  EXPECT_EQ(c->DeleteAgent(1).error().Text(), "client: the server is too old for this");
  // The three counters are added up, so a single request of one of these types reaching the server
  // breaks the zero.
  EXPECT_EQ(srv_->Requests(proto::TypeListAgents) + srv_->Requests(proto::TypeAgentRules) +
                srv_->Requests(proto::TypeDeleteAgent),
            0);

  // The client takes in the server's new feature bits when it logs in, hence the second Connect on
  // the same client.
  srv_->Configure([](testserver::Options& o) { o.Features = proto::FeatureAgentRules; });
  ASSERT_TRUE(c->Connect().ok());
  // 0 and 2 are the counts on either side of 1, the one count that both wrappers accept.
  for (size_t n : {0, 2}) {
    proto::UserList users;
    proto::AgentList agents;
    for (size_t i = 0; i < n; ++i) {
      users.Users.push_back({.ID = i + 1});
      agents.Agents.push_back({.ID = i + 1});
    }
    answer(proto::TypeMyDevices, bytes(users));
    answer(proto::TypeAgentRules, bytes(agents));
    EXPECT_TRUE(c->MyDevices().error().Is(errBadResponse)) << n;
    EXPECT_EQ(c->SetAgentRules(1, false, {}, false).error().Text(), "client: bad response") << n;
  }
  // A reply that does not decode.
  answer(proto::TypeListUsers, base::Bytes{0x0f});
  // The decoding error passes through callRecord and the wrapper with its text unchanged.
  EXPECT_EQ(c->AdminUsers().error().Text(), "proto: malformed payload");
}

// The server's own rules, as the test server plays them.
TEST_F(AdminTest, RoleChecksOfTheServer) {
  // Three accounts with different rights follow: boss is the owner, ann an admin and bob an
  // ordinary member. Many of the later steps depend on earlier ones, so their order matters.
  auto ownerSt = RegisterVia(srv_->Address(), cert_.PinBase64(), true, srv_->AddInvite(proto::RoleOwner), "boss",
                             "desk", {}, {});
  auto adminSt = RegisterVia(srv_->Address(), cert_.PinBase64(), true, srv_->AddInvite(proto::RoleAdmin), "ann",
                             "desk", {}, {});
  store::State memberSt = registered("bob");
  // Checked before the two results are dereferenced below.
  ASSERT_TRUE(ownerSt.ok() && adminSt.ok());
  auto boss = client(*ownerSt);
  auto ann = client(*adminSt);
  auto bob = client(memberSt);
  for (Client* c : {boss.get(), ann.get(), bob.get()}) ASSERT_TRUE(c->Connect().ok());

  // Turns a status into "ok" or the server's text, so both outcomes can be compared in one line
  // and a failure shows what the server said.
  auto text = [](const base::Status& s) { return s.ok() ? std::string("ok") : s.error().Text(); };
  EXPECT_EQ(text(bob->AdminUsers().status()), "admins only");
  // An admin passes the admins-only check that stopped bob, but roles and the panic PIN are kept
  // for the owner.
  EXPECT_EQ(text(ann->SetRole(memberSt.UserID, 1)), "only the owner changes roles");
  EXPECT_EQ(text(ann->SetPanicPIN("", "1")), "only the owner sets the panic PIN");
  // The refusal depends on the target: the same admin may block bob but not the owner.
  EXPECT_EQ(text(ann->SetBlocked(ownerSt->UserID, true)), "not allowed for this user");
  EXPECT_EQ(text(ann->SetBlocked(memberSt.UserID, true)), "ok");
  // The blocked user's link is closed, and the user cannot log in again until unblocked.
  EXPECT_TRUE(bob->Done().WaitFor(std::chrono::seconds(10)));
  // The old link must be finished with before the same client connects again.
  bob->Wait();
  base::Status refused = bob->Connect();
  ASSERT_FALSE(refused.ok());
  const proto::Error* code = refused.error().As<proto::Error>();
  ASSERT_NE(code, nullptr) << refused.Text();
  // The code, not just the failure, is checked: the login itself is refused, which is different
  // from a network error.
  EXPECT_EQ(code->Code, proto::CodeAuth);
  EXPECT_EQ(text(ann->SetBlocked(memberSt.UserID, false)), "ok");
  // Bob needs a live link again for the calls made as him further down.
  ASSERT_TRUE(bob->Connect().ok());
  // 999 is an id that no account or room has here. Ann has the rights for both requests, so the
  // answer is about the missing target.
  EXPECT_EQ(text(ann->SetQuota(999, 1)), "unknown user");
  EXPECT_EQ(text(ann->ClearRoom(999)), "no such room");
  // The owner's rule applies to single keys: the next call, from the same admin with another key,
  // succeeds.
  EXPECT_EQ(text(ann->SetServerSettings({{"dead_hand_days", 1}}).status()),
            "dead_hand_days can only be changed by the owner");
  EXPECT_EQ(text(ann->SetServerSettings({{"max_file_mb", 10}}).status()), "ok");
  EXPECT_EQ(text(boss->SetServerSettings({{"admin_can_panic", 1}}).status()), "ok");
  // No PIN has been set yet, so an empty old one is accepted. From here on the PIN is 1234, and
  // 0000 is wrong both for changing it and for the panic request.
  EXPECT_EQ(text(boss->SetPanicPIN("", "1234")), "ok");
  EXPECT_EQ(text(boss->SetPanicPIN("0000", "1")), "wrong panic PIN");
  EXPECT_EQ(text(boss->Panic(1, "0000")), "wrong panic PIN");
  // Two different refusals for one target: bob fails on his role, while ann has the role but may
  // not touch a device of the owner.
  EXPECT_EQ(text(bob->RevokeDevice(ownerSt->DeviceID)), "admins only");
  EXPECT_EQ(text(ann->RevokeDevice(ownerSt->DeviceID)), "not allowed for this device");

  auto users = boss->AdminUsers();
  ASSERT_TRUE(users.ok());
  // boss, ann and bob: blocking and unblocking bob has not removed his account.
  EXPECT_EQ(users->size(), 3u);
  // A member may list his own devices, although AdminUsers was refused to him above.
  auto mine = bob->MyDevices();
  ASSERT_TRUE(mine.ok()) << mine.error().Text();
  EXPECT_EQ(mine->Username, "bob");
  // Fatal, because the first element is read on the next line.
  ASSERT_EQ(mine->Devices.size(), 1u);
  EXPECT_EQ(mine->Devices[0].ID, memberSt.DeviceID);
  // The public signing key is derived from the identity in the owner's saved state. Bob asks for
  // it, so the lookup is open to an ordinary member.
  auto owner = bob->KeyOwner(e2e::IdentityFromBytes(ownerSt->Identity)->SignPub());
  ASSERT_TRUE(owner.ok());
  EXPECT_EQ(owner->UserID, ownerSt->UserID);
  EXPECT_EQ(owner->Role, proto::RoleOwner);

  // Handing the ownership over makes the previous owner an admin.
  EXPECT_EQ(text(boss->SetRole(adminSt->UserID, proto::RoleOwner)), "ok");
  // The same client could change roles one call earlier; the lost right takes effect on the open
  // link, without a new login.
  EXPECT_EQ(text(boss->SetRole(memberSt.UserID, 1)), "only the owner changes roles");
  auto audit = ann->Audit(0, 50);
  ASSERT_TRUE(audit.ok());
  ASSERT_FALSE(audit->empty());
  // The refused calls above must not hide the role change: it has to be the first entry.
  EXPECT_EQ(audit->front().Action, "user.role") << "newest first";
  ASSERT_GE(audit->size(), 2u);
  // The id passed is excluded: asking for one entry before the newest must give the second one, so
  // pages neither overlap nor skip an entry.
  auto page = ann->Audit(audit->front().ID, 1);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ(page->front().ID, (*audit)[1].ID) << "the next page starts below the smallest id shown";
}

}  // namespace
}  // namespace velmora::client
