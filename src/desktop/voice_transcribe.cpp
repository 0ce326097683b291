// Local transcription with the user's own Gemini key: by hand, and automatically for arriving voice
// messages in the automatic mode. Runs are tied to the open account: locking it or switching the
// client ends their contexts. A line has at most one run at a time (the busy set), and at most two
// runs talk to the provider at once.
#include "base/format.h"
#include "client/changes.h"
#include "client/upload.h"
#include "desktop/app.h"
#include "desktop/message_actions.h"
#include "media/defragment.h"
#include "transcribe/provider.h"

namespace velmora::desktop {
namespace {

// These values are returned unchanged, and those that arise after the "working" event also reach
// the page, because transcribe copies their text into the Error field of its closing event.
const base::Error ErrNoLine = base::Error::New("сообщения нет в истории на этом устройстве");
const base::Error ErrDeleted = base::Error::New("сообщение удалено");
const base::Error ErrNotVoiceLine = base::Error::New("это не голосовое сообщение");
const base::Error ErrModeOff =
    base::Error::New("расшифровка выключена: включите её в Настройки → «Голосовые и расшифровка»");
const base::Error ErrAuthorAsked = base::Error::New("автор попросил не расшифровывать это голосовое");
const base::Error ErrTooLongLocal = base::Error::New("голосовое слишком длинное для расшифровки");
// Given when the run's own context ended, by its time limit or by locking. ErrLockedMidRun is for
// the later case: the provider answered, but the client is no longer the open one.
const base::Error ErrStopped = base::Error::New("расшифровка прервана");
const base::Error ErrLockedMidRun = base::Error::New("расшифровка прервана: Velmora заблокирована");
const base::Error ErrNotSendable = base::Error::New("расшифровку этого сообщения отправить нельзя");
const base::Error ErrStillDownloading = base::Error::New("голосовое ещё скачивается, попробуйте через минуту");

// How long an automatic run holds back for someone else's recording, so that a transcript from
// elsewhere can arrive first and make the run needless.
constexpr auto kOthersWait = std::chrono::seconds(15);
constexpr int64_t kDayMs = 24 * 3600 * 1000;

// A true result also proves that File is set; voiceAudio and voiceArrived dereference it on that
// strength.
bool isVoice(const store::Line& l) { return l.File && l.File->Voice; }

}  // namespace

// If c is no longer the open client there is no stop context to hang on to, so the caller gets one
// that is already cancelled and needs no separate check. The pointer is copied under mu_ and used
// after the lock is released.
std::pair<base::Context, base::CancelFunc> App::accountCtx(const std::shared_ptr<client::Client>& c,
                                                           std::chrono::milliseconds limit) {
  std::shared_ptr<stopper> stop;
  {
    std::lock_guard l(mu_);
    if (c_ == c) stop = stop_;
  }
  if (!stop) {
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    cancel();
    return {ctx, cancel};
  }
  // A child of the account's stop context: locking the account cancels it.
  return base::Context::WithTimeout(stop->ctx, clock_, limit);
}

// False means the body was not started and won't be, so the caller must release whatever the body
// would have released.
bool App::voiceTask(const std::shared_ptr<client::Client>& c, std::function<void()> body) {
  std::shared_ptr<taskGroup> tasks;
  {
    std::lock_guard l(mu_);
    if (c_ != c || !tasks_) return false;
    tasks = tasks_;
  }
  tasks->add(1);
  spawnTask(tasks, std::move(body));
  return true;
}

// The media cache is not in this build: nothing is kept, so the audio is downloaded into memory.
// The recording from the media cache's sealed copy, or nothing when there is none to read whole.
std::optional<base::Bytes> App::keptVoice(uint64_t room, const store::Attachment& a) {
  if (!cached(room, a)) return std::nullopt;
  auto f = openOriginal(room, a);
  if (!f.ok()) return std::nullopt;
  base::Bytes audio(a.Size);
  size_t got = 0;
  // Reads in steps of at most 1 MiB: a 2.5 MiB recording takes three full reads, at 0, 1 MiB and 2
  // MiB. A failed read, or an end before a.Size, wipes the partial audio and gives nothing, which
  // sends voiceAudio to the server.
  while (got < audio.size()) {
    auto n = (*f)->ReadAt(std::span<uint8_t>(audio).subspan(got, std::min<size_t>(audio.size() - got, 1 << 20)),
                          int64_t(got));
    if (!n.ok() || *n == 0) {
      std::fill(audio.begin(), audio.end(), 0);
      return std::nullopt;
    }
    got += *n;
  }
  return audio;
}

base::Result<base::Bytes> App::voiceAudio(const std::shared_ptr<client::Client>& c, uint64_t room, const store::Line& line) {
  const store::Attachment& a = *line.File;
  // A kept copy is read from the media cache; without one (or with a damaged one) the recording
  // comes from the server into memory, and is not kept.
  base::Bytes audio;
  if (std::optional<base::Bytes> kept = keptVoice(room, a)) {
    audio = std::move(*kept);
  } else {
    auto [ctx, cancel] = accountCtx(c, std::chrono::seconds(120));
    // With the full size reserved, the appends below don't reallocate while the data keeps to
    // a.Size, so no outgrown buffer is freed with audio still in it.
    audio.reserve(a.Size);
    base::Status st = c->downloadChunks(ctx, a, 0, client::chunkCount(a.Size), nullptr,
                                        [&](base::BytesView, base::BytesView plain) -> base::Status {
                                          audio.insert(audio.end(), plain.begin(), plain.end());
                                          return base::Status::Ok();
                                        });
    cancel();
    if (!st.ok()) {
      std::fill(audio.begin(), audio.end(), 0);
      return st.error();
    }
    if (audio.size() != a.Size) return ErrStillDownloading;
  }
  // When a defragmented form is produced it replaces the recording, whose bytes are wiped first;
  // otherwise the audio goes on as it came.
  if (std::optional<base::Bytes> plain = media::Defragment(audio)) {
    std::fill(audio.begin(), audio.end(), 0);
    return std::move(*plain);
  }
  return audio;
}

// The run by hand. Where the server transcribes for the room, the order goes there first, and the
// local run is only a fallback.
base::Status App::Transcribe(uint64_t room, uint64_t id) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto [line, found] = c->Line(room, id);
  if (!found) return ErrNoLine;
  if (serverTranscribes(*c, room) && isVoice(line) && !line.Deleted) {
    base::Status st = orderTranscript(c, room, true, line);
    if (st.ok()) return st;
    // The fallback hangs on the wording of the error: only a text containing "не настроен" (not
    // configured) leads on to the local run. Rewording that message would turn the fallback off.
    if (st.error().Text().find("не настроен") == std::string::npos) return st;
  }
  return transcribe(c, room, line);
}

// The local run shared by both entry points; it blocks until the text is stored or the run fails.
// The refusals come before the busy mark, so they emit no event and leave nothing to undo.
base::Status App::transcribe(const std::shared_ptr<client::Client>& c, uint64_t room, const store::Line& line) {
  if (line.Deleted || line.Hidden) return ErrDeleted;
  if (!isVoice(line)) return ErrNotVoiceLine;
  store::LocalSettings s = c->LocalSettings();
  if (transcribeMode(s) == "off") return ErrModeOff;
  if (s.GeminiKey.empty()) return ErrNoGeminiKey;
  if (line.File->NoTranscribe && !line.Own) return ErrAuthorAsked;
  if (line.File->Size > transcribe::kGeminiMaxAudio) return ErrTooLongLocal;
  {
    std::lock_guard l(voice_->mu);
    // A second request for a line already in the set returns Ok at once, without an event; the
    // holder of the mark reports the outcome.
    if (!voice_->busy.insert(line.ID).second) return base::Status::Ok();
  }
  emitRecord("transcript", TranscriptEvent{.Room = room, .Line = line.ID, .State = "working"});

  // The work sits in a lambda so that its many early returns all lead to the one place below that
  // clears the busy mark and emits the closing event.
  auto run = [&]() -> base::Status {
    // These 180 seconds include the wait for a slot: after 100 seconds in the queue, 80 are left.
    // The download inside voiceAudio runs under its own limit of 120 seconds.
    auto [ctx, cancel] = accountCtx(c, std::chrono::seconds(180));
    struct ender {
      base::CancelFunc f;
      ~ender() { f(); }
    } end{cancel};
    if (!voice_->slot.take(ctx)) return ErrStopped;
    // Declared only after take succeeded, so a run that got no slot doesn't give one back.
    struct giver {
      slotQueue& q;
      ~giver() { q.give(); }
    } give{voice_->slot};
    auto got = voiceAudio(c, room, line);
    if (!got.ok()) return ctx.Done() ? ErrStopped : got.error();
    base::Bytes audio = std::move(got).value();
    auto text = voice_->t->Transcribe(ctx, s.GeminiKey, s.GeminiModel, audio, line.File->Mime);
    // Wiped before the result is looked at, so a failed request leaves no audio in this buffer
    // either.
    std::fill(audio.begin(), audio.end(), 0);
    if (!text.ok()) return explainTranscribe(text.error());
    // The request can outlast the account's session, so the client is compared again before
    // anything is written to its history.
    if (current() != c) return ErrLockedMidRun;
    auto stored = c->SetTranscript(room, line.ID, *text);
    if (!stored.ok()) {
      if (stored.error().Is(client::ErrNotPermitted)) return ErrNotSendable;
      return explainAction(stored.error());
    }
    changed(*c, room, *stored);
    return base::Status::Ok();
  };
  // The mark is cleared before the event goes out, so a retry prompted by "failed" isn't turned
  // away as already running.
  base::Status st = run();
  {
    std::lock_guard l(voice_->mu);
    voice_->busy.erase(line.ID);
  }
  emitRecord("transcript", TranscriptEvent{.Room = room,
                                           .Line = line.ID,
                                           .State = st.ok() ? "done" : "failed",
                                           .Error = st.ok() ? "" : st.error().Text()});
  return st;
}

// The automatic entry point. The reference carries no ownership, so the shared pointer of the open
// client is taken and compared with it: a message from a replaced client is dropped, and the task
// below keeps its client alive.
void App::voiceArrived(client::Client& cl, uint64_t room, const store::Line& line) {
  if (line.ID == 0 || !isVoice(line) || line.Transcript || line.Deleted) return;
  std::shared_ptr<client::Client> c = current();
  if (c.get() != &cl) return;
  if (serverTranscribes(cl, room)) return serverVoiceArrived(c, room, line);
  store::LocalSettings s = cl.LocalSettings();
  if (transcribeMode(s) != "auto" || s.GeminiKey.empty()) return;
  if (!line.Own && line.File->NoTranscribe) return;
  // Messages older than 86,400,000 ms are left alone, so catching up on old history doesn't start
  // a run for each recording. A line without a positive time skips this test.
  if (line.Time > 0 && clock_.NowMs() - line.Time > kDayMs) return;
  std::chrono::milliseconds wait = line.Own ? std::chrono::milliseconds(0) : kOthersWait;
  // Covers only the wait, with 60 seconds to spare: 75 for others' recordings, 60 for own ones.
  // transcribe makes its own context.
  auto [ctx, cancel] = accountCtx(c, wait + std::chrono::seconds(60));
  bool started = voiceTask(c, [this, c, room, id = line.ID, wait, ctx = ctx, cancel = cancel] {
    if (ctx.SleepFor(clock_, wait)) {
      // The line is read afresh after the wait, since it may have been deleted or transcribed
      // meanwhile. A transcript marked Local doesn't stop the run; any other does.
      auto [now, found] = c->Line(room, id);
      if (found && (!now.Transcript || now.Transcript->Local) && !now.Deleted) {
        transcribe(c, room, now).IgnoreError();
      }
    }
    cancel();
  });
  // The body that would have called cancel never ran.
  if (!started) cancel();
}

// Clears the line's busy mark when a transcript comes in. The event is sent only if there was a
// mark, so a transcript nobody was waiting for causes no "done".
void App::transcriptArrived(uint64_t room, const store::Line& line) {
  if (!line.Transcript) return;
  bool was;
  {
    std::lock_guard l(voice_->mu);
    was = voice_->busy.erase(line.ID) > 0;
  }
  if (was) emitRecord("transcript", TranscriptEvent{.Room = room, .Line = line.ID, .State = "done"});
}

}  // namespace velmora::desktop
