// Cloud agents against the test server's agent gateway on the server's own port: the signed
// request reaches it over the account's pinned TLS, tokens open into the link the user copies, a
// locked agent is asked once more with its key, and each way a server or proxy answers instead
// gives its own outcome.
#include "client/cloud_agents.h"

#include <gtest/gtest.h>

#include "agentadmin/pass.h"
#include "client/session_fixture.h"
#include "server/agent_gateway.h"
#include "server/model.h"

namespace velmora::client {
namespace {

using testserver::GatewayFault;

class CloudAgentsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    st_ = registered();
    c_ = client(st_);
    ASSERT_TRUE(c_->Connect().ok());
  }

  std::string url() const { return "https://" + srv_->Address() + "/mcp"; }
  size_t requests() { return testserver::GatewayRequests(*srv_).size(); }
  // The agent's owner as the server recorded it.
  uint64_t ownerOf(const std::string& login) {
    return srv_->model().Locked([&](testserver::World& w) -> uint64_t {
      testserver::User* u = w.userByLogin(login);
      return u ? w.admin.users[u->ID].OwnerID : 0;
    });
  }

  base::Context ctx = base::Context::Background();
  store::State st_;
  std::unique_ptr<Client> c_;
};

std::string gatewayCode(const base::Error& err) {
  const agentadmin::Error* g = err.As<agentadmin::Error>();
  return g ? g->Code : "";
}

TEST(AgentInviteLinkTest, SortedKeysThePinOnlyForSelfSignedServersNeverAnEdge) {
  struct Case {
    std::string owner, pin;
    bool insecure;
    std::string link;
  } cases[] = {
      {"", "", false, "velmora://h:1?invite=c0de"},
      {"", "p+n/=", false, "velmora://h:1?invite=c0de"},
      {"", "p+n/=", true, "velmora://h:1?invite=c0de&pin=p%2Bn%2F%3D"},
      {"k1,k2", "", true, "velmora://h:1?invite=c0de&owner=k1%2Ck2"},
      {"k1", "pin", true, "velmora://h:1?invite=c0de&owner=k1&pin=pin"},
      {"k1", "pin", false, "velmora://h:1?invite=c0de&owner=k1"},
  };
  for (const auto& c : cases) EXPECT_EQ(agentInviteLink("h:1", "c0de", c.owner, c.pin, c.insecure), c.link);
}

TEST_F(CloudAgentsTest, ConnectRegistersTheAgentByItsInviteAndOpensTheToken) {
  auto link = c_->ConnectCloudAgent(ctx, "helper", true);
  ASSERT_TRUE(link.ok()) << link.error().Text();
  EXPECT_EQ(link->Agent, "helper");
  EXPECT_EQ(link->URL, url());
  EXPECT_EQ(link->Header, "Bearer " + testserver::GatewayToken(*srv_, "helper"));
  EXPECT_EQ(ownerOf("helper"), st_.UserID) << "the agent belongs to the invite's creator";

  auto reqs = testserver::GatewayRequests(*srv_);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Op, "connect");
  EXPECT_TRUE(reqs[0].ReadOnly);
  // Sorted keys, the pin because the account's server is self-signed, and never an edge.
  const std::string& inv = reqs[0].Invite;
  std::string prefix = "velmora://" + srv_->Address() + "?invite=";
  ASSERT_TRUE(inv.starts_with(prefix)) << inv;
  EXPECT_NE(inv.find("&pin="), std::string::npos) << inv;
  EXPECT_EQ(inv.find("edge"), std::string::npos) << inv;
  EXPECT_EQ(inv.find("owner"), std::string::npos) << "no owner keys are pinned: " << inv;

  // A fresh link replaces the token; the list shows the agent as linked.
  auto again = c_->NewCloudLink(ctx, "helper", false);
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ(again->Header, "Bearer " + testserver::GatewayToken(*srv_, "helper"));
  EXPECT_NE(again->Header, link->Header);
  auto list = c_->CloudAgents(ctx);
  ASSERT_TRUE(list.ok()) << list.error().Text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "helper");
  EXPECT_TRUE((*list)[0].Linked);
  EXPECT_FALSE((*list)[0].ReadOnly);

  ASSERT_TRUE(c_->RevokeCloudLink(ctx, "helper").ok());
  EXPECT_EQ(testserver::GatewayToken(*srv_, "helper"), "");
  auto deleted = c_->DeleteCloudAgent(ctx, "helper");
  ASSERT_TRUE(deleted.ok()) << deleted.error().Text();
  EXPECT_TRUE(*deleted);
  deleted = c_->DeleteCloudAgent(ctx, "helper");
  ASSERT_TRUE(deleted.ok()) << "nothing left to delete is no failure: " << deleted.error().Text();
  EXPECT_FALSE(*deleted);
}

TEST_F(CloudAgentsTest, ALockedAgentIsAskedOnceMoreWithItsKey) {
  ASSERT_TRUE(c_->ConnectCloudAgent(ctx, "helper", false).ok());
  testserver::RestartGateway(*srv_);
  size_t before = requests();
  auto link = c_->NewCloudLink(ctx, "helper", false);
  ASSERT_TRUE(link.ok()) << link.error().Text();
  EXPECT_EQ(link->Header, "Bearer " + testserver::GatewayToken(*srv_, "helper"));
  auto reqs = testserver::GatewayRequests(*srv_);
  ASSERT_EQ(reqs.size(), before + 2) << "exactly one repeated request";
  EXPECT_TRUE(reqs[before].Pass.empty());
  EXPECT_FALSE(reqs[before + 1].Pass.empty());

  // "locked" without the sealed key: no second request, the gateway's refusal as it came.
  testserver::RefuseGateway(*srv_, "locked", "the agent is locked");
  before = requests();
  base::Status st = c_->RevokeCloudLink(ctx, "helper");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(gatewayCode(st.error()), "locked");
  EXPECT_EQ(requests(), before + 1);
}

TEST_F(CloudAgentsTest, EachWayOfAnsweringInsteadHasItsOutcome) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string text;  // the error's text
    std::string code;  // the gateway's code, when it is a gateway error
  } cases[] = {
      {"404", [&] { testserver::SetGatewayFault(*srv_, GatewayFault::kNotFound); }, ErrNoGateway.Text(), ""},
      {"502", [&] { testserver::SetGatewayFault(*srv_, GatewayFault::kBadGateway); }, ErrNoGateway.Text(), ""},
      {"not JSON", [&] { testserver::SetGatewayFault(*srv_, GatewayFault::kNotJSON); }, ErrNoGateway.Text(), ""},
      {"over 64 KiB", [&] { testserver::SetGatewayFault(*srv_, GatewayFault::kOversize); }, ErrNoGateway.Text(), ""},
      {"403", [&] { testserver::SetGatewayFault(*srv_, GatewayFault::kForbidden); },
       "client: agent gateway: 403 Forbidden", ""},
      {"200 with an error", [&] { testserver::RefuseGateway(*srv_, "limit", "too many agents"); }, "too many agents",
       "limit"},
      {"another status with an error", [&] { testserver::RefuseGateway(*srv_, "join", "login exists", 409, "Conflict"); },
       "login exists", "join"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testserver::SetGatewayFault(*srv_, GatewayFault::kNone);
    testserver::RefuseGateway(*srv_, "", "");
    c.arrange();
    auto list = c_->CloudAgents(ctx);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().Text(), c.text);
    EXPECT_EQ(gatewayCode(list.error()), c.code);
  }

  // A redirect is not followed: the transport's refusal comes back as it is.
  testserver::RefuseGateway(*srv_, "", "");
  testserver::SetGatewayFault(*srv_, GatewayFault::kRedirect);
  auto list = c_->CloudAgents(ctx);
  ASSERT_FALSE(list.ok());
  EXPECT_NE(list.error().Text().find("redirects are not followed"), std::string::npos) << list.error().Text();
}

TEST_F(CloudAgentsTest, DeletingCountsOnlyNothingOfTheUsersAsNothingToDo) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool fails;
  } cases[] = {
      {"no gateway", [&] { testserver::SetGatewayFault(*srv_, GatewayFault::kNotFound); }, false},
      {"no_agent", [&] { testserver::RefuseGateway(*srv_, "no_agent", "no such agent"); }, false},
      {"not_yours", [&] { testserver::RefuseGateway(*srv_, "not_yours", "someone else's"); }, false},
      {"another code", [&] { testserver::RefuseGateway(*srv_, "limit", "slow down"); }, true},
      {"403", [&] { testserver::SetGatewayFault(*srv_, GatewayFault::kForbidden); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testserver::SetGatewayFault(*srv_, GatewayFault::kNone);
    testserver::RefuseGateway(*srv_, "", "");
    c.arrange();
    auto deleted = c_->DeleteCloudAgent(ctx, "helper");
    EXPECT_EQ(!deleted.ok(), c.fails);
    if (deleted.ok()) {
      EXPECT_FALSE(*deleted);
    }
  }
}

TEST_F(CloudAgentsTest, TheGatewayChecksTheDevicesClock) {
  base::FakeClock off(std::chrono::system_clock::now() + std::chrono::minutes(6));
  c_->SetClock(off);
  auto list = c_->CloudAgents(ctx);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(gatewayCode(list.error()), "clock");
  off.Set(std::chrono::system_clock::now() + std::chrono::minutes(4));
  EXPECT_TRUE(c_->CloudAgents(ctx).ok()) << "within five minutes";
}

}  // namespace
}  // namespace velmora::client
