// Ambrik and the support channels through real Apps on the test server playing both services.
#include <gtest/gtest.h>

#include "desktop/conversation_test.h"
#include "e2e/identity.h"
#include "server/rooms.h"
#include "server/service_handlers.h"

namespace velmora::desktop {
namespace {

// The feature bits of a server that has both services; tests that need a server without them pass
// fewer bits to serverWith.
constexpr uint64_t kServices = proto::FeatureMutations | proto::FeatureBot | proto::FeatureSupport;

// Adds to the conversation fixture what these tests share: joining with a chosen role, further
// users with their own App, access to the state of the played services, and short forms for errors
// and room views.
class ServicesAppTest : public ConversationTest {
 protected:
  // Each call adds an invite on the test server, so the role is fixed by the link and not by the
  // App that joins with it.
  std::string inviteAs(uint64_t role) {
    return "velmora://" + srv_->Address() + "?invite=" + srv_->AddInvite(role) + "&pin=" + pin();
  }

  // This App joined as the server's owner.
  App& owner(const std::string& login = "olga") {
    // Returns once the App is online and its settings are synced, so a test can call it straight
    // away.
    App& app = makeApp();
    base::Status st = app.Join(inviteAs(proto::RoleOwner), login, "ноутбук", kPass);
    EXPECT_TRUE(st.ok()) << st.Text();
    int up = rec_.wait("status", online);
    EXPECT_GE(up, 0);
    // Looks for the settings event from the online status onward. If that wait failed, up is
    // negative, and max keeps it from turning into a huge index in the cast.
    EXPECT_GE(rec_.wait("settings", [](const base::Json& s) { return s["synced"] == true; }, size_t(std::max(up, 0))), 0);
    return app;
  }

  // A user with an App of their own and the given role.
  std::unique_ptr<peer> userAs(const std::string& login, uint64_t role) {
    // The user gets a separate recorder, so a test can tell what reached this person from what
    // reached the owner.
    auto p = std::make_unique<peer>();
    AppOptions o = options();
    // A directory per login keeps the Apps from sharing one state file.
    std::filesystem::create_directories(dir_ / login);
    o.StatePath = (dir_ / login / "state.bin").string();
    o.Emit = p->rec.emitter();
    p->app = std::make_unique<App>(std::move(o));
    base::Status st = p->app->Join(inviteAs(role), login, "телефон", kPass);
    EXPECT_TRUE(st.ok()) << st.Text();
    int up = p->rec.wait("status", online);
    EXPECT_GE(up, 0);
    // The same two waits as in owner(), but on this user's recorder.
    EXPECT_GE(p->rec.wait("settings", [](const base::Json& s) { return s["synced"] == true; }, size_t(std::max(up, 0))), 0);
    return p;
  }

  template <class F>
  auto services(F&& f) {
    // Runs f under the model's lock, because the server uses the same state. The plain auto return
    // type yields a copy, so a result does not refer into the state after the lock is released.
    return srv_->model().Locked([&](testserver::World& w) { return f(w.services); });
  }

  std::vector<std::string> supportOps() {
    // The operations the support service received, in order of arrival, copied under the lock; a
    // request without an op shows up as "".
    return services([](testserver::ServicesState& s) {
      std::vector<std::string> ops;
      for (const auto& r : s.Support.Requests) ops.push_back(r.value("op", ""));
      return ops;
    });
  }

  // Success gives "", so a single EXPECT_EQ checks both that a call went through and, if not, what
  // it said.
  static std::string err(const base::Status& s) { return s.ok() ? "" : s.error().Text(); }
  template <class T>
  static std::string err(const base::Result<T>& r) {
    return r.ok() ? "" : r.error().Text();
  }

  // Reads the rooms anew on each call, so a view reflects the App's present state. For an unknown
  // room it records a failure and returns an empty view, which lets the test run on.
  RoomView viewOf(App& app, uint64_t room) {
    auto rooms = app.Rooms();
    EXPECT_TRUE(rooms.ok());
    for (const auto& v : *rooms) {
      if (v.ID == room) return v;
    }
    ADD_FAILURE() << "no room " << room;
    return {};
  }
};

// Follows one room through the bot's modes and checks three sides: what the caller is told, what
// the other member receives and what is sent to the server.
TEST_F(ServicesAppTest, TheRoomSwitch) {
  serverWith(kServices);
  App& app = owner();
  auto bob = userAs("bob", 0);
  uint64_t r = room("общая", {"bob"});
  // Bob must have the room before the notices start, because his recorder is used below to read
  // and count them.
  ASSERT_GE(bob->rec.wait("room", [&](const base::Json& v) { return v["id"] == r; }), 0);
  EXPECT_EQ(err(app.SetRoomBot(r, "loud", 0)), "режим Ambrik: off, mentions или recent");
  // These lie just outside 5 to 200 or below zero. Zero is not among them, as it means keep the
  // present number, which is checked further down.
  for (int64_t bad : {4, 201, -1}) EXPECT_EQ(err(app.SetRoomBot(r, "recent", bad)), "последних сообщений: от 5 до 200");
  EXPECT_EQ(err(app.SetRoomBot(999, "mentions", 0)), "комната не найдена");
  EXPECT_TRUE(viewOf(app, r).BotAllowed);

  // 5 and 200 are the ends of the range, and both must be accepted.
  ASSERT_EQ(err(app.SetRoomBot(r, "recent", 5)), "");
  EXPECT_EQ(viewOf(app, r).BotContext, 5);
  ASSERT_EQ(err(app.SetRoomBot(r, "recent", 200)), "");
  const std::string notice =
      "Ambrik подключён к комнате и видит переписку: при каждом обращении к нему последние 200 сообщений (с "
      "расшифровками голосовых) уходят в OpenRouter.";
  // The notice names the number 200, so this wait is met by the second change and not by the one
  // that set 5.
  ASSERT_GE(bob->rec.wait("message", [&](const base::Json& m) { return m["line"].value("text", "") == notice; }), 0)
      << "the notice reaches the other member";
  // The bot's account came into the room and is marked once its login is known.
  RoomView v = viewOf(app, r);
  EXPECT_EQ(v.Bot, "recent");
  bool marked = false;
  // One member has to carry both marks: being an agent is not enough without being recognized as
  // the bot.
  for (const auto& m : v.Members) marked = marked || (m.Name == "ambrik" && m.Bot && m.Agent);
  EXPECT_TRUE(marked);

  // Nothing changes: nothing is sent, nothing posted; "recent" with 0 and "mentions" with 50 keep the context.
  int sets = srv_->Requests(proto::TypeRoomSettings);
  // Remembers how far Bob's record goes, so the wait for the "mentions" notice considers later
  // events only.
  size_t seen = bob->rec.size();
  ASSERT_EQ(err(app.SetRoomBot(r, "recent", 0)), "");
  // The mode is still "recent" and 0 keeps the 200, so there is no difference to send and the
  // request count stands still.
  EXPECT_EQ(srv_->Requests(proto::TypeRoomSettings), sets);
  ASSERT_EQ(err(app.SetRoomBot(r, "mentions", 50)), "");
  v = viewOf(app, r);
  EXPECT_EQ(v.Bot, "mentions");
  // The 50 passed along with "mentions" is ignored; the 200 stays stored for a later return to
  // "recent".
  EXPECT_EQ(v.BotContext, 200);
  ASSERT_GE(bob->rec.wait("message", [](const base::Json& m) {
    return m["line"].value("text", "").starts_with("Ambrik подключён к комнате: он отвечает");
  }, seen), 0);
  // One notice each for 5, 200 and "mentions" makes 3. The wait above makes sure the third has
  // arrived before the count is taken.
  EXPECT_EQ(bob->rec.count("message"), 3) << "the unchanged call posted nothing";

  // A member who does not manage the room is refused by the server.
  EXPECT_EQ(err(bob->app->SetRoomBot(r, "off", 0)),
            "подключать Ambrik может только тот, кто управляет комнатой и состоит в ней");
  EXPECT_FALSE(viewOf(*bob->app, r).BotAllowed);
  // An empty mode switches the bot off, just as "off" does.
  ASSERT_EQ(err(app.SetRoomBot(r, "", 0)), "");
  ASSERT_GE(bob->rec.wait("message", [](const base::Json& m) {
    return m["line"].value("text", "") == "Ambrik отключён от комнаты.";
  }), 0);

  // People-only rooms keep the bot out, but switching off always goes through.
  auto people = cl()->CreateRoom("люди", true, {});
  ASSERT_TRUE(people.ok());
  EXPECT_EQ(err(app.SetRoomBot(people->ID, "mentions", 0)), "комната только для людей: Ambrik тоже агент");
  EXPECT_FALSE(viewOf(app, people->ID).BotAllowed);
  // Set directly in the server's model, because the App has just refused this very change. The
  // value 1 reaches the page as "mentions".
  srv_->model().Locked([&](testserver::World& w) { return w.rooms[people->ID].Bot = 1; });
  testserver::PushRoom(*srv_, people->ID);
  // The App has to know the bot is on before it is switched off, or the call below could run
  // against the old state and prove nothing.
  ASSERT_GE(rec_.wait("room", [&](const base::Json& j) { return j["id"] == people->ID && j["bot"] == "mentions"; }), 0);
  EXPECT_EQ(err(app.SetRoomBot(people->ID, "off", 0)), "");
  EXPECT_EQ(viewOf(app, people->ID).Bot, "off");
}

// Starts a server without the bot feature and checks that turning the bot on is refused while
// turning it off still works, so a room left with a mode is not stuck with it.
TEST_F(ServicesAppTest, WithoutTheBotOnlySwitchingOffWorks) {
  serverWith(proto::FeatureMutations);
  App& app = owner();
  uint64_t r = room("общая", {});
  EXPECT_FALSE(viewOf(app, r).BotAllowed);
  EXPECT_EQ(err(app.SetRoomBot(r, "mentions", 0)),
            "на этом сервере нет Ambrik: сервер не обновлён или служба бота не включена (setup-bot.bat)");
  // The mode is again put into the model by hand; 2 reaches the page as "recent".
  srv_->model().Locked([&](testserver::World& w) { return w.rooms[r].Bot = 2; });
  testserver::PushRoom(*srv_, r);
  ASSERT_GE(rec_.wait("room", [&](const base::Json& j) { return j["id"] == r && j["bot"] == "recent"; }), 0);
  EXPECT_EQ(err(app.SetRoomBot(r, "off", 0)), "");
  auto sb = app.GetServerBot();
  ASSERT_TRUE(sb.ok());
  // Asking for the state is not an error here: the answer says unavailable, leaves out login and
  // model, and gives even the owner no right to administer.
  EXPECT_EQ(base::DumpJson(sb->ToJson()), R"({"available":false,"configured":false,"voice":false,"canAdmin":false})");
}

// Takes the owner through reading, refused forms, saving and testing, then breaks the played
// service in one way after another to see how each failure is worded.
TEST_F(ServicesAppTest, TheOwnersBotSettings) {
  serverWith(kServices);
  App& app = owner();
  uint64_t r = room("кухня", {});
  // Usage for a room the App knows and for room 77, which it does not. With 9 questions against 4,
  // room 77 must come first, under a numbered name.
  services([&](testserver::ServicesState& s) {
    s.Bot.Usage.Rooms[r] = bot::Tally{.Questions = 4};
    s.Bot.Usage.Rooms[77] = bot::Tally{.Questions = 9};
    return 0;
  });
  auto sb = app.GetServerBot();
  ASSERT_TRUE(sb.ok()) << sb.error().Text();
  EXPECT_TRUE(sb->Available);
  EXPECT_FALSE(sb->Configured);
  EXPECT_EQ(sb->Login, "ambrik");
  EXPECT_EQ(sb->Model, "anthropic/claude-haiku-5.5");
  EXPECT_TRUE(sb->CanAdmin);
  ASSERT_TRUE(sb->Config);
  ASSERT_TRUE(sb->Usage);
  ASSERT_EQ(sb->Usage->Rooms.size(), 2u);
  EXPECT_EQ(sb->Usage->Rooms[0].Name, "комната 77");
  EXPECT_EQ(sb->Usage->Rooms[1].Name, "кухня");
  EXPECT_EQ(sb->Error, "");

  // No key has been saved yet, so the test call brings back the "no key" refusal in translation.
  EXPECT_EQ(err(app.TestBot()), "сначала введите и сохраните ключ OpenRouter");
  // Taken before the two bad forms, so that an unchanged count shows they were stopped in the App:
  // a key of 19 characters and a model whose author starts with a capital.
  int admin = srv_->Requests(proto::TypeBotAdmin);
  EXPECT_EQ(err(app.SaveBotSettings(bot::Patch{.Key = std::string(19, 'k')})),
            "ключ не похож на ключ OpenRouter: скопируйте его целиком");
  EXPECT_EQ(err(app.SaveBotSettings(bot::Patch{.Model = "Anthropic/claude"})),
            "модель указывается как автор/модель, например anthropic/claude-haiku-5.5");
  EXPECT_EQ(srv_->Requests(proto::TypeBotAdmin), admin) << "nothing is sent for a refused form";
  // The key has spaces around it and one inside, as a careless copy might, and is accepted all the
  // same.
  auto saved = app.SaveBotSettings(bot::Patch{.Key = " sk-or-v1-0123 456789abcdef ", .Model = "openai/gpt-4o:online"});
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  EXPECT_TRUE(saved->Configured);
  // The settings that come back show the key by its last four characters.
  EXPECT_EQ(saved->Config->KeyTail, "…cdef");
  EXPECT_EQ(saved->Model, "openai/gpt-4o:online");
  EXPECT_EQ(err(app.TestBot()), "");
  EXPECT_EQ(err(app.SaveBotSettings(bot::Patch{.MaxTokens = 10})), "длина ответа: от 50 до 4000 токенов");

  // The service's refusals and silences as the page reads them.
  services([](testserver::ServicesState& s) {
    // The service's clock now stands one second after the epoch, so the device's time is far more
    // than 5 minutes away from it.
    s.Bot.NowMs = [] { return int64_t(1'000); };
    return 0;
  });
  // The state call itself still succeeds and carries the failure in its Error field, so the page
  // can show the rest; TestBot below returns its failures as errors.
  EXPECT_EQ(app.GetServerBot()->Error,
            "часы этого устройства расходятся с сервером больше чем на 5 минут, поправьте время и повторите");
  services([](testserver::ServicesState& s) {
    // Puts the clock back first, since otherwise the time check could hide the mismatch under
    // test.
    s.Bot.NowMs = nullptr;
    s.Bot.WrongNonce = true;
    return 0;
  });
  EXPECT_EQ(err(app.TestBot()), "ответ службы не совпал с запросом, повторите действие");
  services([](testserver::ServicesState& s) {
    s.Bot.WrongNonce = false;
    // Code 1 is the one explainService turns into "not answering".
    s.Bot.FailCode = 1;
    return 0;
  });
  EXPECT_EQ(err(app.TestBot()), "служба Ambrik на сервере не отвечает");
  services([](testserver::ServicesState& s) {
    s.Bot.FailCode = 0;
    // With the service gone, the state call reports it as unavailable, while TestBot fails with
    // the text for a missing service.
    s.Bot.Available = false;
    return 0;
  });
  ASSERT_FALSE(app.GetServerBot()->Available);
  EXPECT_EQ(err(app.TestBot()),
            "служба Ambrik на сервере не работает или ещё не вошла в свой аккаунт (setup-bot.bat)");
}

// An admin who is not the owner can see that the services exist, but gets no configuration, usage
// or channels.
TEST_F(ServicesAppTest, ANonOwnerAdminSeesOnlyTheServicesState) {
  serverWith(kServices);
  // The owner joins first and the returned App is not needed; the calls under test are the
  // admin's.
  owner();
  auto admin = userAs("adam", proto::RoleAdmin);
  auto sb = admin->app->GetServerBot();
  ASSERT_TRUE(sb.ok());
  // Comparing the whole dump proves absence too: a config or usage key would make the text differ.
  EXPECT_EQ(base::DumpJson(sb->ToJson()),
            R"({"available":true,"configured":false,"login":"ambrik","model":"anthropic/claude-haiku-5.5",)"
            R"("voice":true,"canAdmin":false})");
  auto ss = admin->app->GetServerSupport();
  ASSERT_TRUE(ss.ok());
  EXPECT_EQ(base::DumpJson(ss->ToJson()), R"({"available":true,"login":"obrashcheniya","canAdmin":false})");
  EXPECT_EQ(err(admin->app->NewSupportLink("ch_x")), "каналы обращений ведёт только владелец сервера");
  // Neither kind of admin request went out, so the App does not ask for what this user may not
  // have, and the refused NewSupportLink was stopped before sending.
  EXPECT_EQ(srv_->Requests(proto::TypeBotAdmin) + srv_->Requests(proto::TypeSupportAdmin), 0);
}

// Checks the list the owner picks a channel's room from, with the reasons a room cannot be used,
// and the warning for rooms where others would read the visitors' messages.
TEST_F(ServicesAppTest, ChoosingARoomForAChannel) {
  serverWith(kServices);
  App& app = owner();
  auto bob = userAs("bob", 0);
  uint64_t alone = room("Ящик", {});
  uint64_t shared = room("банк", {"bob"});
  uint64_t closed = room("архив", {});
  auto people = cl()->CreateRoom("Люди", true, {});
  ASSERT_TRUE(people.ok());
  // Archived in the model and then pushed; the wait for readOnly makes sure the App has seen it
  // before the list is asked for.
  srv_->model().Locked([&](testserver::World& w) { return w.rooms[closed].Archived = true; });
  testserver::PushRoom(*srv_, closed);
  ASSERT_GE(rec_.wait("room", [&](const base::Json& j) { return j["id"] == closed && j["readOnly"] == true; }), 0);
  auto rooms = app.SupportRooms();
  ASSERT_TRUE(rooms.ok()) << rooms.error().Text();
  std::vector<std::string> order;
  // Folds each choice into one string: name, plus or minus for usable, then the reason, so order,
  // usability and reason are compared together.
  for (const auto& c : *rooms) order.push_back(c.Name + (c.Usable ? "+" : "-") + c.Why);
  // Usable rooms come before unusable ones, and the room with nobody else in it is ahead of the
  // one shared with Bob.
  EXPECT_EQ(order, (std::vector<std::string>{"Ящик+", "банк+", "архив-комната закрыта для переписки",
                                             "Люди-комната только для людей, а служба «Обращения» — агент"}));
  // Others leaves out the owner who is asking.
  EXPECT_EQ((*rooms)[1].Others, (std::vector<std::string>{"bob"}));

  // With nobody else in the room there is nothing to warn about, so the text is empty and not an
  // error.
  EXPECT_EQ(*app.SupportWarning(alone, "shared"), "");
  // One room, two feeds, two texts: with a private feed the concern is members reading visitors,
  // with a shared one it is visitors reading members.
  EXPECT_EQ(*app.SupportWarning(shared, "private"),
            "В комнате «банк» есть и другие люди: @bob. Они увидят всё, что пишут со страницы канала, а их ответы с "
            "«Ответить» или #меткой уйдут человеку на страницу. Для обращений лучше отдельная комната.");
  EXPECT_EQ(*app.SupportWarning(shared, "shared"),
            "В комнате «банк» есть и другие люди: @bob. Всё, что люди пишут в этой комнате, увидят на странице канала "
            "все, у кого есть ссылка. Для обращений лучше отдельная комната.");
  EXPECT_EQ(err(app.SupportWarning(999, "shared")), "комната не найдена");

  // Once a channel, a room says so, with the channel's name; its agents are named in warnings.
  SupportSettings s = supportDefaults("org");
  s.Name = "Касса";
  // The room is given by its id, so the name for a new one is left empty.
  auto ch = app.CreateSupportChannel(s, shared, "");
  ASSERT_TRUE(ch.ok()) << ch.error().Text();
  EXPECT_TRUE(ch->Bound);
  // The room event carries the channel, and the list below is read only after it, or it might
  // still call the room free.
  ASSERT_GE(rec_.wait("room", [&](const base::Json& j) {
    return j["id"] == shared && j.contains("support") && j["support"].value("name", "") == "Касса";
  }), 0);
  rooms = app.SupportRooms();
  ASSERT_TRUE(rooms.ok());
  for (const auto& c : *rooms) {
    if (c.ID == shared) {
      EXPECT_EQ(c.Why, "уже канал «Касса»");
      // Creating the channel brought the service's account into the room. It is listed as an agent
      // and not among the other people, and so gets a sentence of its own in the warning below.
      EXPECT_EQ(c.Agents, (std::vector<std::string>{"obrashcheniya"}));
    }
  }
  EXPECT_EQ(*app.SupportWarning(shared, "shared"),
            "В комнате «банк» есть и другие люди: @bob. Всё, что люди пишут в этой комнате, увидят на странице канала "
            "все, у кого есть ссылка. Для обращений лучше отдельная комната. Агенты в комнате (@obrashcheniya) будут "
            "читать обращения.");
}

// One channel from refused forms to removal. The steps build on each other: the channel created
// early on is the one later renamed, paused, given a new link and deleted.
TEST_F(ServicesAppTest, ChannelLifecycle) {
  serverWith(kServices);
  App& app = owner();
  SupportSettings s = supportDefaults("site");
  s.Name = "Сайт";
  // The site and the address are given untidily on purpose; the channel that comes back must hold
  // the cleaned forms.
  s.Embed = {"Shop.example.org/"};
  s.AllowIPs = {"10.1.2.3/8"};
  // Refused before anything is sent.
  SupportSettings noKind = s;
  // cleanSupport lets the kind through unchecked, so creating a channel has to refuse an empty one
  // itself.
  noKind.Kind = "";
  EXPECT_EQ(err(app.CreateSupportChannel(noKind, 0, "x")), "вид канала: организация или сайт");
  EXPECT_EQ(err(app.CreateSupportChannel(s, 0, "  ")), "выберите комнату или назовите новую");
  // 81 characters is one over the limit for a room name.
  EXPECT_EQ(err(app.CreateSupportChannel(s, 0, std::string(81, 'x'))), "название комнаты: до 80 знаков");
  // An id of spaces counts as missing, the same as an empty one.
  for (const char* blank : {"", "  "}) {
    EXPECT_EQ(err(app.SaveSupportChannel(blank, s)), "канал не указан");
    EXPECT_EQ(err(app.NewSupportLink(blank)), "канал не указан");
    EXPECT_EQ(err(app.PauseSupportChannel(blank, true)), "канал не указан");
  }
  // Still zero after all the calls above, so each of them was refused in the App.
  EXPECT_EQ(srv_->Requests(proto::TypeSupportAdmin), 0);

  // A new room, and the service joins it at the third poll of the wait.
  services([](testserver::ServicesState& sv) {
    // The played service enters the room when it is asked for the list a third time, which makes
    // CreateSupportChannel wait for it.
    sv.Support.JoinAtList = 3;
    return 0;
  });
  auto ch = app.CreateSupportChannel(s, 0, " Витрина ");
  ASSERT_TRUE(ch.ok()) << ch.error().Text();
  EXPECT_TRUE(ch->Bound);
  EXPECT_EQ(ch->RoomName, "Витрина");
  EXPECT_EQ(ch->Settings.Kind, "site");
  EXPECT_EQ(ch->Settings.Embed, (std::vector<std::string>{"https://shop.example.org"}));
  EXPECT_EQ(ch->Settings.AllowIPs, (std::vector<std::string>{"10.0.0.0/8"}));
  EXPECT_TRUE(ch->Link.starts_with("https://support.example.org/s/"));
  EXPECT_EQ(ch->Script, "<script src=\"" + ch->Link + "/widget.js\" async></script>");
  // One add and then exactly three lists: polling ends as soon as the service has joined. More or
  // fewer would mean the wait ran on or gave up early.
  EXPECT_EQ(supportOps(), (std::vector<std::string>{"add", "list", "list", "list"}));
  uint64_t room = ch->Room;
  // Waits for one event that has both the channel and the service's member marked as support, as
  // the two need not appear in the same event.
  ASSERT_GE(rec_.wait("room", [&](const base::Json& j) {
    if (j["id"] != room || !j.contains("support")) return false;
    for (const auto& m : j["members"]) {
      if (m["name"] == "obrashcheniya" && m.value("support", false)) return true;
    }
    return false;
  }), 0) << "the room shows the service's member";
  EXPECT_EQ(services([](testserver::ServicesState& sv) { return sv.Support.OuterRooms.front(); }), room);
  EXPECT_EQ(err(app.CreateSupportChannel(s, room, "")), "эта комната уже канал обращений");

  // A service that never joins: the channel comes back unbound after the wait, without an error.
  services([](testserver::ServicesState& sv) {
    // The service now never joins, so the wait has to end by itself.
    sv.Support.JoinAtList = -1;
    return 0;
  });
  uint64_t other = room;
  {
    auto r = cl()->CreateRoom("ещё", false, {});
    ASSERT_TRUE(r.ok());
    other = r->ID;
  }
  auto lone = app.CreateSupportChannel(s, other, "");
  ASSERT_TRUE(lone.ok()) << lone.error().Text();
  // The channel exists although the service is not in its room yet. The call succeeds, so a caller
  // must look at Bound to learn the difference.
  EXPECT_FALSE(lone->Bound);

  // Changes of one channel.
  SupportSettings renamed = ch->Settings;
  // Name and kind are changed together: the name must be saved, while the kind stays as it was at
  // creation.
  renamed.Name = "Витрина магазина";
  renamed.Kind = "org";
  auto saved = app.SaveSupportChannel(ch->ID, renamed);
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  EXPECT_EQ(saved->Settings.Name, "Витрина магазина");
  EXPECT_EQ(saved->Settings.Kind, "site") << "the kind stays";
  auto paused = app.PauseSupportChannel(ch->ID, true);
  ASSERT_TRUE(paused.ok());
  EXPECT_TRUE(paused->Paused);
  // The pause must also reach the room's view, not just the answer to the call.
  ASSERT_GE(rec_.wait("room", [&](const base::Json& j) {
    return j["id"] == room && j.contains("support") && j["support"].value("paused", false);
  }), 0);
  auto relinked = app.NewSupportLink(ch->ID);
  ASSERT_TRUE(relinked.ok());
  // The link before is no longer the channel's link, so pages that carry the old script need the
  // new one.
  EXPECT_NE(relinked->Link, ch->Link);
  auto list = app.GetServerSupport();
  ASSERT_TRUE(list.ok());
  // Two channels: the one followed here and the one left unbound.
  ASSERT_EQ(list->Channels.size(), 2u);
  EXPECT_EQ(list->Defaults.size(), 2u);
  EXPECT_EQ(list->FileTypes.size(), 5u);

  // Deleting: an unknown id sends no "remove"; a known one removes the channel and frees the room.
  size_t before = supportOps().size();
  EXPECT_EQ(err(app.DeleteSupportChannel("ch_none")), "канала уже нет");
  // Exactly one more operation: deletion looks the id up in the list first and stops there when it
  // is unknown.
  EXPECT_EQ(supportOps().size(), before + 1) << "only the list went out";
  EXPECT_EQ(err(app.DeleteSupportChannel(ch->ID)), "");
  EXPECT_EQ(supportOps().back(), "remove");
  // The support key has to disappear from the room, which is how the page learns that it is an
  // ordinary room again.
  ASSERT_GE(rec_.wait("room", [&](const base::Json& j) { return j["id"] == room && !j.contains("support"); }), 0);
}

// The new room is made before the channel is added, so a failed add leaves the room behind. The
// error must name it, or the owner would not know where the extra room came from.
TEST_F(ServicesAppTest, AFailedAddNamesTheRoomItMade) {
  serverWith(kServices);
  App& app = owner();
  services([](testserver::ServicesState& sv) {
    // Stays set for both calls below, so they fail alike and differ only in who made the room.
    sv.Support.FailCode = 1;
    return 0;
  });
  SupportSettings s = supportDefaults("org");
  s.Name = "Приёмная";
  EXPECT_EQ(err(app.CreateSupportChannel(s, 0, "Новая")),
            "служба «Обращения» на сервере не отвечает. Комната «Новая» создана, её можно выбрать в следующий раз или "
            "удалить");
  uint64_t made = 0;
  auto rooms = app.Rooms();
  ASSERT_TRUE(rooms.ok());
  for (const auto& v : *rooms) {
    if (v.Name == "Новая") made = v.ID;
  }
  // Proves the room the message speaks of really exists, and gives the id for choosing it in the
  // next call.
  ASSERT_NE(made, 0u);
  EXPECT_EQ(err(app.CreateSupportChannel(s, made, "")), "служба «Обращения» на сервере не отвечает")
      << "a chosen room is not named";
}


// Devices of the bot's account that came in before its login was known raise the usual alerts;
// once a connect learns the login, the unchanged ones are settled and their alerts go, while a
// device whose key changed keeps waiting with its alert.
TEST_F(ServicesAppTest, LearningTheBotSettlesItsUnchangedDevices) {
  serverWith(proto::FeatureMutations);
  App& app = owner();
  uint64_t r = room("дом", {});
  // Registers another device under the bot's login, each time through an invite for the service
  // account; the name tells the devices apart.
  auto botDevice = [&](const std::string& name) {
    auto st = client::RegisterVia(srv_->Address(), cert_.PinBase64(), true,
                                  testserver::ServiceAccountInvite(*srv_, "bot"), "ambrik", name, {}, {});
    EXPECT_TRUE(st.ok()) << st.error().Text();
    return st.ok() ? *st : store::State{};
  };
  store::State first = botDevice("bot-1");
  // Puts the bot's account into the room by hand and raises the epoch along with the change of
  // members.
  srv_->model().Locked([&](testserver::World& w) {
    w.rooms[r].Members.push_back(proto::Member{.UserID = first.UserID, .Username = "ambrik", .Role = proto::RoleAgent});
    return ++w.rooms[r].Epoch;
  });
  testserver::PushRoom(*srv_, r);
  ASSERT_GE(rec_.wait("room", [&](const base::Json& j) { return j["id"] == r && j["members"].size() == 2; }), 0);
  store::State second = botDevice("bot-2"), third = botDevice("bot-3");
  testserver::PushRoomsOf(*srv_, first.UserID);
  // Two alerts for three devices: bot-1 came with the account itself, and only the two added
  // afterwards are reported.
  ASSERT_GE(rec_.wait("alerts", [](const base::Json& a) { return a.size() == 2; }), 0);
  auto fresh = e2e::NewIdentity();
  ASSERT_TRUE(fresh.ok());
  // Replaces the third device's signing key, DH key and signature together, taking all of them
  // from one new identity so that they fit each other.
  srv_->model().Locked([&](testserver::World& w) {
    proto::Device& d = w.devices[third.DeviceID];
    d.SignKey = fresh->SignPub();
    d.DHKey = fresh->DHPub();
    d.DHSig = fresh->DHSig();
    return 0;
  });
  testserver::PushRoomsOf(*srv_, first.UserID);
  // The App has noticed the changed key before the reconnect; without this wait the third device
  // might be judged by its old key.
  ASSERT_GE(rec_.wait("warning", [](const base::Json& t) { return t.is_string(); }), 0);
  // A list with one alert may already have been recorded when bot-2 came in, so the wait below
  // must start from here.
  size_t from = rec_.size();
  srv_->Configure([](testserver::Options& o) { o.Features |= proto::FeatureBot; });
  // Dropping the connections makes the App connect again, and that is when it learns of the bot
  // feature and the login.
  srv_->CloseAll();
  int settled = rec_.wait("alerts", [](const base::Json& a) { return a.size() == 1; }, from);
  ASSERT_GE(settled, 0);
  auto alerts = app.Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].DeviceID, third.DeviceID);
  // The client agrees with the alert list: the device with the changed key is the one still
  // waiting for a decision.
  EXPECT_EQ(cl()->NewDevices(), (std::vector<uint64_t>{third.DeviceID}));
  EXPECT_EQ(cl()->BotLogin(), "ambrik");
  (void)second;
}

}  // namespace
}  // namespace velmora::desktop
