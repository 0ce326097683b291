// Ambrik on the application side: the room switch, the owner's settings, the key test, and what
// each connect learns of the bot's account.
#include "base/format.h"
#include "desktop/app.h"
#include "desktop/explain.h"
#include "desktop/service_errors.h"
#include "transcribe/config.h"
#include "transcribe/text.h"

namespace velmora::desktop {
namespace {

const base::Error ErrNoRoom = base::Error::New("комната не найдена");
const base::Error ErrMode = base::Error::New("режим Ambrik: off, mentions или recent");
const base::Error ErrNoBot =
    base::Error::New("на этом сервере нет Ambrik: сервер не обновлён или служба бота не включена (setup-bot.bat)");
const base::Error ErrPeopleOnly = base::Error::New("комната только для людей: Ambrik тоже агент");
const base::Error ErrRefused =
    base::Error::New("подключать Ambrik может только тот, кто управляет комнатой и состоит в ней");
const base::Error ErrKey = base::Error::New("ключ не похож на ключ OpenRouter: скопируйте его целиком");
const base::Error ErrModel =
    base::Error::New("модель указывается как автор/модель, например anthropic/claude-haiku-5.5");
constexpr int64_t kMinContext = 5, kMaxContext = 200, kDefaultContext = 30;

// The desktop translation of one bot admin request.
base::Result<bot::AdminReply> botAdmin(client::Client& c, const std::string& op, const std::optional<bot::Patch>& patch) {
  // Failures come in three layers: the request itself fails, the body cannot be read as a reply,
  // or the reply carries its own error text. A successful result therefore has an empty Error.
  std::string req = base::DumpJson(bot::AdminRequest{.Op = op, .Patch = patch}.ToJson());
  auto body = c.BotAdmin(req);
  if (!body.ok()) return explainService(body.error(), botTexts());
  auto j = base::ParseJson(*body);
  if (!j.ok()) return base::Error::New(botTexts().unclear);
  auto reply = bot::AdminReply::FromJson(*j);
  if (!reply.ok()) return base::Error::New(botTexts().unclear);
  if (!reply->Error.empty()) return base::Error::New(explainBot(reply->Error));
  return reply;
}

uint64_t roleOf(client::Client& c) {
  // The role is copied out while the client's own mutex is held, since State() is shared.
  std::lock_guard l(c.mu);
  return c.State().Role;
}

std::string botNotice(uint64_t mode, uint64_t context) {
  if (mode == 1) {
    return "Ambrik подключён к комнате: он отвечает на обращения к нему и на ответы на свои сообщения. В OpenRouter "
           "уходят только эти сообщения и то, на что они отвечают.";
  }
  if (mode == 2) {
    return base::Sprintf(
        "Ambrik подключён к комнате и видит переписку: при каждом обращении к нему последние %d сообщений (с "
        "расшифровками голосовых) уходят в OpenRouter.",
        context == 0 ? kDefaultContext : int64_t(context));
  }
  return "Ambrik отключён от комнаты.";
}

}  // namespace

// The room is looked up once and tested for presence before its NoAgents flag is read, so an
// unknown room gives false.
bool App::canSetBot(client::Client& c, uint64_t room) {
  auto r = c.Room(room);
  return c.ServerHasBot() && r && !r->NoAgents && c.CanAdmin(room);
}

// Mode and context are validated before a client is asked for, so bad input gets the same error
// online or offline. Once the server accepts the change, the page is told and a notice is posted
// in the room.
base::Status App::SetRoomBot(uint64_t room, const std::string& mode, int64_t context) {
  uint64_t m;
  if (mode.empty() || mode == "off") {
    m = 0;
  } else if (mode == "mentions") {
    m = 1;
  } else if (mode == "recent") {
    m = 2;
  } else {
    return ErrMode;
  }
  // Zero means "not given". The range applies in every mode, so a context of 3 is refused even
  // with "off".
  if (context != 0 && (context < kMinContext || context > kMaxContext)) {
    return base::Errorf("последних сообщений: от %d до %d", kMinContext, kMaxContext);
  }
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto r = c->Room(room);
  if (!r) return ErrNoRoom;
  // These two checks apply only to switching on; the bot can still be switched off when the server
  // no longer has one or the room is for people only.
  if (m != 0 && !c->ServerHasBot()) return ErrNoBot;
  if (m != 0 && r->NoAgents) return ErrPeopleOnly;
  // The update sends the room's full set of settings, so it starts from the current ones;
  // otherwise archiving, retention and the others would be overwritten.
  proto::RoomSettings s = r->Settings();
  s.Bot = m;
  // Only "recent" changes the stored context. A room with 50 keeps 50 when switched to "mentions",
  // or to "recent" with 0.
  if (m == 2 && context != 0) s.BotContext = uint64_t(context);
  // Nothing changed, so no request is made and no second notice appears in the room.
  if (s.Bot == r->Bot && s.BotContext == r->BotContext) return base::Status::Ok();
  auto updated = c->UpdateRoom(room, s.Archived, s.NoAgents, s.RetentionSecs, s.Transcribe, s.Bot, s.BotContext);
  if (!updated.ok()) {
    const proto::Error* pe = updated.error().As<proto::Error>();
    // Both code and exact text must match; other errors with code 4 take the general explanation.
    // A change of the server's wording would end this match.
    if (pe && pe->Code == 4 && pe->Text == "only the room's creator or an admin") return ErrRefused;
    return explain(updated.error());
  }
  // Asked before the room view is built. The setting is already saved, so a failure here is
  // ignored.
  if (m != 0) c->BotStatus().status().IgnoreError();
  emitRecord("room", roomView(*c, *updated));
  // The context comes from the server's answer, not from the argument, which may be 0. A notice
  // that cannot be sent does not undo the switch.
  SendMessage(room, botNotice(m, updated->BotContext), 0, "").IgnoreError();
  return base::Status::Ok();
}

base::Result<desktop::ServerBot> App::GetServerBot() {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  desktop::ServerBot out;
  // A server without the bot is not an error: the page gets a record with all flags false.
  if (!c->ServerHasBot()) return out;
  c->ForgetBotStatus();
  auto st = c->BotStatus();
  if (!st.ok()) return explain(st.error());
  out.Available = st->Available;
  out.Configured = st->Configured;
  out.Login = st->Login;
  out.Model = st->Model;
  out.Voice = st->Voice;
  out.CanAdmin = roleOf(*c) == proto::RoleOwner;
  // Only the owner gets settings and usage. If that request fails, its text goes into Error and
  // the status fields above are still returned.
  if (out.Available && out.CanAdmin) {
    auto reply = botAdmin(*c, "get", std::nullopt);
    if (!reply.ok()) {
      out.Error = reply.error().Text();
    } else {
      out.Config = reply->Config;
      out.Usage = botUsage(reply->Usage, [&]() -> std::optional<std::map<uint64_t, std::string>> {
        auto rooms = c->AdminRooms();
        // Without room names the usage is still built; only the names are unknown.
        if (!rooms.ok()) return std::nullopt;
        std::map<uint64_t, std::string> names;
        for (const auto& info : *rooms) names[info.ID] = info.Name;
        return names;
      });
    }
  }
  return out;
}

base::Result<desktop::ServerBot> App::SaveBotSettings(const bot::Patch& patch) {
  // An absent field is not checked, and a key or model that is empty after trimming passes as
  // well. Only a non-empty value must have the right form.
  if (patch.Key) {
    std::string key = transcribe::CleanKey(*patch.Key);
    if (!key.empty() && !transcribe::ValidKey(key)) return ErrKey;
  }
  if (patch.Model) {
    std::string model = transcribe::trimSpace(*patch.Model);
    if (!model.empty() && !transcribe::ValidOpenRouterModel(model)) return ErrModel;
  }
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  // A refused change returns here; otherwise the state is read back from the server, so the page
  // shows what is in force.
  VELMORA_TRY(botAdmin(*c, "set", patch).status());
  return GetServerBot();
}

base::Status App::TestBot() {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  return botAdmin(*c, "test", std::nullopt).status();
}

void App::learnBot(client::Client& c) {
  if (!c.ServerHasBot()) return;
  // Read before BotStatus, so that the comparison below can tell whether this connect brought a
  // different login.
  std::string before = c.BotLogin();
  auto st = c.BotStatus();
  if (!st.ok() || st->Login.empty()) return;
  // Runs even when the login is unchanged, since alerts may have been settled meanwhile.
  dropSettledAlerts(c);
  if (st->Login == before) return;
  // Going from no login to a known one re-emits the rooms that have the bot switched on; rooms
  // with Bot 0 are skipped.
  for (const proto::Room& r : cachedRooms(c)) {
    if (r.Bot != 0) emitRecord("room", roomView(c, r));
  }
}

void App::dropSettledAlerts(client::Client& c) {
  // The client is asked before mu_ is taken, so its call does not run under the App's lock.
  std::vector<uint64_t> waiting = c.NewDevices();
  bool removed = false;
  {
    std::lock_guard l(mu_);
    // Only alerts of kind "new" can go. With such alerts for 7 and 9 and only 9 still waiting, 7
    // is removed.
    removed = std::erase_if(alerts_, [&](const auto& e) {
                return e.second.Kind == "new" && std::find(waiting.begin(), waiting.end(), e.first) == waiting.end();
              }) > 0;
  }
  // Emitted after the lock's scope has ended, and only if something was removed.
  if (removed) emitAlerts();
}

}  // namespace velmora::desktop
