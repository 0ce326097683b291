// Server transcription on the application side: automatic and hand-made orders, the wait for the
// pushed result, the room switch, and the server-transcription settings screen's calls.
#include "base/format.h"
#include "client/changes.h"
#include "desktop/app.h"
#include "desktop/explain.h"
#include "transcribe/text.h"

namespace velmora::desktop {
namespace {

const base::Error ErrNoRoom = base::Error::New("комната не найдена");
const std::string kNoService =
    "на этом сервере нет службы расшифровки: сервер не обновлён или служба не включена (setup-transcribe.bat)";
const base::Error ErrSwitchRefused = base::Error::New(
    "включать расшифровку на сервере может только тот, кто управляет комнатой и состоит в ней (или только админ "
    "сервера, если так настроено)");
const base::Error ErrProvider = base::Error::New("провайдер: openrouter или gemini");

// Head start for a transcript made by the author's own devices before this one orders another.
constexpr auto kOthersWait = std::chrono::seconds(15);
constexpr auto kResultWait = std::chrono::seconds(420);
constexpr int64_t kDayMs = 24 * 3600 * 1000;

// The missing service is matched first, by error identity. Then the error's text is tried with
// explainFresh, and the general explanation is the last resort.
base::Error explainAdmin(const base::Error& err) {
  if (err.Is(client::ErrNoTranscribeService)) return base::Error::New(kNoService);
  if (auto fresh = explainFresh(err.Text())) return base::Error::New(*fresh);
  return explain(err);
}

// For errors that the service reports inside a successful reply. They are plain text, so there is
// no error identity to match.
std::string explainServiceAdmin(const std::string& message) {
  if (auto fresh = explainFresh(message)) return *fresh;
  return message;
}

}  // namespace

bool App::serverTranscribes(client::Client& c, uint64_t room) {
  auto r = c.Room(room);
  return r && r->Transcribe && c.ServerTranscribes();
}

bool App::canSetTranscribe(client::Client& c, uint64_t room) {
  return c.ServerTranscribes() && c.Room(room) && c.CanAdmin(room);
}

// A room the client knows is answered locally; otherwise the admin list is searched. A room found
// in neither is not an error: the result has default settings with just the room number filled in.
base::Result<proto::RoomSettings> App::roomSettings(client::Client& c, uint64_t room) {
  if (auto r = c.Room(room)) return r->Settings();
  VELMORA_ASSIGN_OR_RETURN(auto rooms, c.AdminRooms());
  for (const auto& info : rooms) {
    if (info.ID == room) return info.Settings();
  }
  return proto::RoomSettings{.RoomID = room};
}

// A line that is not the user's own must carry a file, as its attachment is read without a check.
void App::serverVoiceArrived(const std::shared_ptr<client::Client>& c, uint64_t room, const store::Line& line) {
  // The author's wish binds other people's devices; the user's own line is ordered even with the
  // mark set.
  if (!line.Own && line.File->NoTranscribe) return;
  // A line without a time passes this test. With one, 25 hours is 90,000,000 ms, above the
  // 86,400,000 allowed, so no order is made.
  if (line.Time > 0 && clock_.NowMs() - line.Time > kDayMs) return;
  std::chrono::milliseconds wait = line.Own ? std::chrono::milliseconds(0) : kOthersWait;
  // The deadline includes the wait plus 60 s for the rest: 75 s for another's line, 60 s for an
  // own one. With the wait alone, the context would expire just as the work begins.
  auto [ctx, cancel] = accountCtx(c, wait + std::chrono::seconds(60));
  bool started = voiceTask(c, [this, c, room, id = line.ID, wait, ctx = ctx, cancel = cancel] {
    if (ctx.SleepFor(clock_, wait)) {
      // The line is read again because it may have changed during the wait: a server transcript
      // may have come, or the line may be deleted, or the room switched off. A local transcript
      // does not stop the order.
      auto [now, found] = c->Line(room, id);
      if (found && (!now.Transcript || now.Transcript->Local) && !now.Deleted && serverTranscribes(*c, room)) {
        orderTranscript(c, room, false, now).IgnoreError();
      }
    }
    cancel();
  });
  // The task did not run, so its own cancel call will not happen.
  if (!started) cancel();
}

// A line is in the busy set from its order until a result, a failure or the end of the wait. The
// lock covers the set alone and is released before events and requests.
base::Status App::orderTranscript(const std::shared_ptr<client::Client>& c, uint64_t room, bool again,
                                  const store::Line& line) {
  {
    std::lock_guard l(voice_->mu);
    // A second order for a busy line succeeds silently, without another event or request.
    if (!voice_->busy.insert(line.ID).second) return base::Status::Ok();
  }
  emitRecord("transcript", TranscriptEvent{.Room = room, .Line = line.ID, .State = "working"});
  auto status = c->OrderTranscript(room, line.ID, again);
  if (!status.ok()) {
    base::Error text = explainOrder(status.error());
    transcriptFailed(room, line.ID, text.Text());
    return text;
  }
  // For an automatic order this status ends the matter, with nothing to wait for. A repeated order
  // goes on to wait for the new result.
  if (*status == proto::kTranscribedBefore && !again) {
    transcriptFailed(room, line.ID, "расшифровка уже была сделана: если её не видно, попросите расшифровать заново");
    return base::Status::Ok();
  }
  auto [ctx, cancel] = accountCtx(c, kResultWait);
  bool started = voiceTask(c, [this, room, id = line.ID, ctx = ctx, cancel = cancel] {
    // The sleep is 421 s against a deadline of 420 s, so the deadline ends it first, and the
    // context's error tells a timeout from a lock or an account switch.
    ctx.SleepFor(clock_, kResultWait + std::chrono::seconds(1));
    if (ctx.Err().Is(base::ErrDeadlineExceeded)) {
      transcriptFailed(room, id, "сервер не прислал расшифровку вовремя, попробуйте ещё раз");
    } else {
      // Locked or switched: the wait ends without an event, and the line is free to be ordered again.
      std::lock_guard l(voice_->mu);
      voice_->busy.erase(id);
    }
    cancel();
  });
  // Without a waiting task a silent server would leave the line busy for good, and later orders
  // would do nothing.
  if (!started) {
    cancel();
    std::lock_guard l(voice_->mu);
    voice_->busy.erase(line.ID);
  }
  return base::Status::Ok();
}

// Removing the busy mark decides who speaks: the caller that removes it emits the event, and a
// late timeout for a finished line stays quiet.
void App::transcriptFailed(uint64_t room, uint64_t line, const std::string& text) {
  bool was;
  {
    std::lock_guard l(voice_->mu);
    was = voice_->busy.erase(line) > 0;
  }
  if (was) emitRecord("transcript", TranscriptEvent{.Room = room, .Line = line, .State = "failed", .Error = text});
}

void App::serverTranscriptFailed(uint64_t room, uint64_t line, const std::string& code) {
  transcriptFailed(room, line, explainTranscribeCode(code));
}

base::Status App::SetRoomTranscribe(uint64_t room, bool on) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto r = c->Room(room);
  if (!r) return ErrNoRoom;
  // Only switching on needs the service; switching off works without it.
  if (on && !c->ServerTranscribes()) return base::Error::New(kNoService);
  if (r->Transcribe == on) return base::Status::Ok();
  // The update carries the full set of room settings, so the current values are passed back to
  // keep them unchanged.
  proto::RoomSettings s = r->Settings();
  auto updated = c->UpdateRoom(room, s.Archived, s.NoAgents, s.RetentionSecs, on, s.Bot, s.BotContext);
  if (!updated.ok()) {
    if (const proto::Error* pe = updated.error().As<proto::Error>(); pe && pe->Code == 4) return ErrSwitchRefused;
    return explain(updated.error());
  }
  emitRecord("room", roomView(*c, *updated));
  // The room is already switched by now, so a failed announcement does not fail the call.
  SendMessage(room,
              on ? "Расшифровка голосовых на сервере включена: голосовые в этой комнате теперь расшифровывает сервер."
                 : "Расшифровка голосовых на сервере выключена.",
              0, "")
      .IgnoreError();
  return base::Status::Ok();
}

base::Result<ServerTranscription> App::GetServerTranscription() {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  c->ForgetTranscribeStatus();
  auto st = c->TranscribeStatus();
  if (!st.ok()) return explain(st.error());
  ServerTranscription out{.Available = st->Available,
                          .Configured = st->Configured,
                          .Provider = st->Provider,
                          .Fallback = st->Fallback,
                          .AdminsOnly = st->AdminsOnly};
  uint64_t role;
  {
    // The role is copied under the client's lock, which is released before the admin request
    // below.
    std::lock_guard l(c->mu);
    role = c->State().Role;
  }
  out.CanAdmin = role == 1 || role == 2;
  // A failed admin request does not fail the call: its text goes into the Error field, and the
  // page still gets the general status.
  if (out.Available && out.CanAdmin) {
    auto reply = c->TranscribeAdmin(transcribe::AdminRequest{.Op = "get"});
    if (!reply.ok()) {
      out.Error = explainAdmin(reply.error()).Text();
    } else if (!reply->Error.empty()) {
      out.Error = explainServiceAdmin(reply->Error);
    } else {
      out.Config = reply->Config;
      out.Usage = reply->Usage;
    }
  }
  return out;
}

base::Result<ServerTranscription> App::SaveServerTranscription(const transcribe::Patch& patch) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  if (patch.Keys) {
    // One malformed key rejects the whole patch before anything is sent. A key that is empty after
    // cleaning passes.
    for (const auto& [provider, key] : *patch.Keys) {
      std::string clean = transcribe::CleanKey(key);
      if (!clean.empty() && !transcribe::ValidKey(clean)) {
        return base::Errorf("ключ %s не похож на ключ API: скопируйте его целиком", provider);
      }
    }
  }
  auto reply = c->TranscribeAdmin(transcribe::AdminRequest{.Op = "set", .Patch = patch});
  if (!reply.ok()) return explainAdmin(reply.error());
  if (!reply->Error.empty()) return base::Error::New(explainServiceAdmin(reply->Error));
  // This reads the state from the server again, so an error here can follow a change that was
  // accepted.
  return GetServerTranscription();
}

base::Status App::TestServerTranscription(const std::string& provider) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  // Case and outer spaces do not matter: " Gemini " is tested as "gemini".
  std::string p = transcribe::lowerASCII(transcribe::trimSpace(provider));
  if (p != "gemini" && p != "openrouter") return ErrProvider;
  auto reply = c->TranscribeAdmin(transcribe::AdminRequest{.Op = "test", .Provider = p});
  if (!reply.ok()) return explainAdmin(reply.error());
  if (reply->Error.empty()) return base::Status::Ok();
  return base::Error::New(explainServiceAdmin(reply->Error));
}

}  // namespace velmora::desktop
