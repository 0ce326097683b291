// The agent settings' back end: own agents with their rules, deleting through the gateway first,
// cloud agents through the test server's agent gateway, and the Russian texts of both.
#include <gtest/gtest.h>

#include "client/admin.h"
#include "desktop/agents.h"
#include "desktop/app_test.h"
#include "server/agent_gateway.h"
#include "server/model.h"

namespace velmora::desktop {
namespace {

// Each row gives an error and the exact user text expected for it. Rows that share a gateway code
// but differ in text show that the text can decide the answer: "join" with "login is taken" or
// "user exists" means the name is in use, while "join" with other text is quoted after a general
// prefix. A code without a row of its own, here "whatever", falls back to quoting the gateway's
// words, and an error that is not the gateway's goes to the shared translation or stays as it is.
TEST(ExplainCloudTest, EveryRowInOrder) {
  // Builds the error the way a gateway refusal is represented, so the rows go through the same
  // code and text matching as a real refusal.
  auto gw = [](std::string code, std::string text) { return agentadmin::Error{code, text}.ToError(); };
  struct Case {
    base::Error err;
    std::string text;
  } cases[] = {
      {client::ErrNoGateway,
       "на сервере нет шлюза для Claude в облаке: владельцу нужно обновить сервер и включить шлюз (setup-agent.bat)"},
      {proto::Error{5, "no such room"}.ToError(), "комнаты уже нет"},
      {base::Error::New("client: the gateway's answer did not open: e2e: message authentication failed"),
       "client: the gateway's answer did not open: e2e: message authentication failed"},
      {gw("join", "login is taken"), "такой логин уже занят на сервере, выберите другой"},
      {gw("join", "user exists"), "такой логин уже занят на сервере, выберите другой"},
      {gw("join", "the invite is not valid"), "агент не смог вступить: the invite is not valid"},
      {gw("clock", "x"), "часы на этом устройстве сбиты больше чем на 5 минут: поправьте время и повторите"},
      {gw("limit", "x"), "слишком много агентов или попыток, попробуйте позже"},
      {gw("taken", "x"), "такой логин уже занят, выберите другой"},
      {gw("locked", "x"),
       "агент заперт: сервер перезапускался, а ключа к агенту на этом устройстве нет. Откройте его прежней ссылкой "
       "(попросите Claude что-нибудь сделать в Velmora) или сделайте новую ссылку с устройства, которым его "
       "подключали, либо подключите нового агента"},
      {gw("bad_name", "x"), "логин агента: латиница, цифры, _ - ., от 2 до 32 символов, с буквы или цифры"},
      {gw("no_agent", "x"), "на шлюзе нет такого агента: обновите список"},
      {gw("not_yours", "the agent is turned off"),
       "приглашение создано другим аккаунтом, поэтому шлюз отключил этого агента навсегда; пусть автор приглашения "
       "его заблокирует"},
      {gw("not_yours", "x"),
       "это не ваш агент, или это устройство отозвано: управлять агентом можно с любого своего действующего "
       "устройства"},
      {gw("bad_request", "unknown operation link"),
       "шлюз на сервере старый: владельцу нужно обновить сервер (update-server.bat)"},
      {gw("internal", "the agent could not leave its rooms"),
       "ссылка отключена, но агент не смог выйти из комнат: уберите его из комнат вручную или удалите агента"},
      {gw("internal", "could not ask the server"),
       "шлюз не смог спросить у сервера, чей это агент: попробуйте через минуту (если агент уже подключился, нажмите "
       "«Новая ссылка»)"},
      {gw("internal", "could not reach the server"),
       "шлюз не смог спросить у сервера, чей это агент: попробуйте через минуту (если агент уже подключился, нажмите "
       "«Новая ссылка»)"},
      {gw("whatever", "no"), "шлюз отказал: no"},
  };
  // The untranslated error is printed on failure, because the rows have no names and several
  // expect the same text.
  for (const auto& c : cases) EXPECT_EQ(explainCloud(c.err).Text(), c.text) << c.err.Text();
}

// Covers the three outcomes: the too-old-server error, the server's code 5 with "unknown user",
// and an error with no translation, which must come back unchanged. Code 5 alone is not enough to
// go by, since the table above expects a text about a missing room for the same code with "no such
// room".
TEST(ExplainAgentsTest, OldServerUnknownAgentAndTheRest) {
  EXPECT_EQ(explainAgents(client::errServerTooOld).Text(),
            "сервер ещё старый: настраивать агентов по одному и удалять их можно после обновления сервера");
  EXPECT_EQ(explainAgents(proto::Error{5, "unknown user"}.ToError()).Text(), "такого агента у вас нет: обновите список");
  EXPECT_EQ(explainAgents(client::errBadResponse).Text(), "client: bad response");
}

class AgentsAppTest : public AppTest {
 protected:
  // Brings up a server and an app joined as its owner; each test calls this first. The features
  // have to be set before the app is made and joins. They are OR-ed into the options, so passing 0
  // adds nothing and leaves a server without the agent rules.
  void owner(uint64_t features = proto::FeatureAgentRules) {
    srv_->Configure([&](testserver::Options& o) { o.Features |= features; });
    makeApp();
    std::string link = "velmora://" + srv_->Address() + "?invite=" + srv_->AddInvite(proto::RoleOwner) + "&pin=" + pin();
    ASSERT_TRUE(app_->Join(link, "olga", "ноутбук", kPass).ok());
    // The position of the online event is kept and handed to the next wait, which looks for the
    // synced settings relative to it. A negative result means the event was not found.
    int up = rec_.wait("status", online);
    ASSERT_GE(up, 0);
    ASSERT_GE(rec_.wait("settings", [](const base::Json& s) { return s["synced"] == true; }, size_t(up)), 0);
    // The account exists in the server's model only after the join, so its id is read last.
    me_ = srv_->model().Locked([&](testserver::World& w) { return w.userByLogin("olga")->ID; });
  }
  // An agent of this user that follows the shared permissions.
  uint64_t agent(const std::string& login) {
    // Writes the agent straight into the server's model under its lock, without a request. The
    // counter is raised before use, so nextUser holds the last id given out: from 4 the new agent
    // gets 5. The user entry and the admin entry must share that id, and OwnerID makes the agent
    // one of this user's.
    return srv_->model().Locked([&](testserver::World& w) {
      uint64_t id = ++w.nextUser;
      w.users[id] = testserver::User{id, login, proto::RoleAgent, {}};
      w.admin.users[id].OwnerID = me_;
      w.admin.users[id].Rules.Shared = true;
      return id;
    });
  }
  // Stays 0 until owner() has run, so agent() must be called after it or the agent gets the wrong
  // owner.
  uint64_t me_ = 0;
};

TEST_F(AgentsAppTest, AnOldServerIsToldWithoutARequest) {
  owner(0);
  uint64_t a = agent("helper");
  std::string old = "сервер ещё старый: настраивать агентов по одному и удалять их можно после обновления сервера";
  EXPECT_EQ(app_->MyAgents().error().Text(), old);
  EXPECT_EQ(app_->SetAgentRules(a, true, {}).error().Text(), old);
  EXPECT_EQ(app_->DeleteAgent(a).Text(), old);
  // The three counters are summed, so a single request of any of these kinds makes the result
  // non-zero.
  EXPECT_EQ(srv_->Requests(proto::TypeListAgents) + srv_->Requests(proto::TypeAgentRules) +
                srv_->Requests(proto::TypeDeleteAgent),
            0);
}

// The agent starts with the shared permissions; saving rules for it must clear Shared and return
// the saved values.
TEST_F(AgentsAppTest, SavedRulesAreTheAgentsOwn) {
  owner();
  uint64_t a = agent("helper");
  auto list = app_->MyAgents();
  ASSERT_TRUE(list.ok()) << list.error().Text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].Shared);
  // Comparing the whole dumped string checks the key names and their order as well as the values.
  EXPECT_EQ(base::DumpJson((*list)[0].ToJson()),
            R"({"id":)" + std::to_string(a) +
                R"(,"name":"helper","online":false,"disabled":false,"created":0,"muted":false,"rooms":[],"shared":true})");

  auto saved = app_->SetAgentRules(a, true, {7, 9});
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  EXPECT_FALSE(saved->Shared);
  EXPECT_TRUE(saved->Muted);
  EXPECT_EQ(saved->Rooms, (std::vector<uint64_t>{7, 9}));

  // The reply to a rules change must describe exactly one agent. The test server is made to answer
  // with none and then with two, and both count as a bad response.
  for (int n : {0, 2}) {
    srv_->model().Locked([&](testserver::World& w) { w.admin.rulesReplyAgents = n; });
    auto bad = app_->SetAgentRules(a, false, {});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().Text(), "client: bad response") << n << " agents";
  }
}

// A missing gateway or an agent the gateway does not know must not stop the account's deletion,
// but any other gateway failure must stop it before the server is asked.
TEST_F(AgentsAppTest, DeletingRemovesTheCloudAgentFirst) {
  owner();
  struct Case {
    const char* what;
    // Runs inside the loop, after the faults of the previous round are cleared and the agent is
    // created.
    std::function<void()> arrange;
    std::string text;  // "" when the account is deleted
  } cases[] = {
      {"no gateway", [&] { testserver::SetGatewayFault(*srv_, testserver::GatewayFault::kNotFound); }, ""},
      {"never connected", [] {}, ""},
      {"another gateway error", [&] { testserver::RefuseGateway(*srv_, "limit", "slow down"); },
       "слишком много агентов или попыток, попробуйте позже"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testserver::SetGatewayFault(*srv_, testserver::GatewayFault::kNone);
    testserver::RefuseGateway(*srv_, "", "");
    // The count of list requests so far serves as a suffix to keep the logins of the rounds apart.
    uint64_t a = agent(std::string("a") + std::to_string(srv_->Requests(proto::TypeListAgents)));
    c.arrange();
    // The counter runs on through all rounds, so each round compares against its own starting
    // value.
    int before = srv_->Requests(proto::TypeDeleteAgent);
    base::Status st = app_->DeleteAgent(a);
    if (c.text.empty()) {
      EXPECT_TRUE(st.ok()) << st.Text();
      EXPECT_EQ(srv_->Requests(proto::TypeDeleteAgent), before + 1);
    } else {
      EXPECT_EQ(st.Text(), c.text);
      EXPECT_EQ(srv_->Requests(proto::TypeDeleteAgent), before) << "the account is left alone";
    }
  }
  testserver::RefuseGateway(*srv_, "", "");
  EXPECT_EQ(app_->DeleteAgent(999).Text(), "такого агента у вас нет: обновите список");
}

TEST_F(AgentsAppTest, CloudAgentsThroughTheGateway) {
  owner();
  // The name is trimmed and put in lower case before it reaches the gateway, so the link below is
  // for "helper".
  auto link = app_->ConnectCloudAgent("  Helper ", true);
  ASSERT_TRUE(link.ok()) << link.error().Text();
  EXPECT_EQ(base::DumpJson(cloudLinkJson(*link)),
            R"({"agent":"helper","url":"https://)" + srv_->Address() + R"(/mcp","header":"Bearer )" +
                testserver::GatewayToken(*srv_, "helper") + R"("})");

  auto list = app_->CloudAgents();
  ASSERT_TRUE(list.ok()) << list.error().Text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].Linked);
  EXPECT_TRUE((*list)[0].ReadOnly);
  auto mine = app_->MyAgents();
  ASSERT_TRUE(mine.ok());
  ASSERT_EQ(mine->size(), 1u) << "the gateway's agent is an agent account of this user";
  EXPECT_EQ((*mine)[0].Name, "helper");

  // A fresh link names the agent as given.
  auto bad = app_->NewCloudLink("Helper", false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "логин агента: латиница, цифры, _ - ., от 2 до 32 символов, с буквы или цифры");
  // The last recorded request shows that the name went out with its capital letter and that the
  // refusal came from the gateway. It is read before another call can add a request.
  EXPECT_EQ(testserver::GatewayRequests(*srv_).back().Agent, "Helper");

  ASSERT_TRUE(app_->RevokeCloudLink("helper").ok());
  list = app_->CloudAgents();
  ASSERT_TRUE(list.ok());
  // Revoking a link keeps the agent in the list and only clears Linked; deleting the account,
  // below, empties the list.
  EXPECT_FALSE((*list)[0].Linked);

  // Deleting the account removes it from the gateway as well.
  ASSERT_TRUE(app_->DeleteAgent((*mine)[0].ID).ok());
  list = app_->CloudAgents();
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());

  // The same fault that deletion tolerates is reported to the user when the cloud agents are
  // listed.
  testserver::SetGatewayFault(*srv_, testserver::GatewayFault::kNotFound);
  EXPECT_EQ(app_->CloudAgents().error().Text(),
            "на сервере нет шлюза для Claude в облаке: владельцу нужно обновить сервер и включить шлюз (setup-agent.bat)");
}

}  // namespace
}  // namespace velmora::desktop
