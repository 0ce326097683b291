/*
 * Checks voice messages from the file name to the finished transcript. The first tests call the
 * naming and error-text functions directly; the rest run an App against a test server, with a fake
 * speech-to-text client in place of the real one. They share a pattern: note the size of the event
 * record, act, then wait for an event after that point, so that older events cannot satisfy the
 * wait. Tests of timed waits use a fake clock and must see the waiting task asleep before they
 * advance it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/format.h"
#include "client/changes.h"
#include "desktop/conversation_test.h"
#include "desktop/voice.h"
#include "media/reader.h"
#include "proto/session.h"
#include "server/transcribe_handlers.h"
#include "transcribe/errors.h"

namespace velmora::desktop {
namespace {

// The extension is matched without regard to case and gives both the outgoing extension and the
// type, so "recording.WEBM" leaves as ".weba". A dot in a directory name does not count, with
// either kind of slash.
TEST(VoiceFormats, TheTableIsTheOnlyOneAccepted) {
  struct Case {
    std::string name, ext, mime;
  } cases[] = {
      {"recording.m4a", ".m4a", "audio/mp4"},  {"recording.WEBM", ".weba", "audio/webm"},
      {"r.weba", ".weba", "audio/webm"},       {"r.ogg", ".ogg", "audio/ogg"},
      {"r.Opus", ".opus", "audio/ogg"},        {"r.mp3", "", ""},
      {"recording", "", ""},                   {"dir.m4a/recording", "", ""},
      {"dir.ogg\\file", "", ""},
  };
  for (const auto& c : cases) {
    auto f = voiceFormatOf(c.name);
    // A refused name gives no format at all, which the table writes as two empty strings.
    EXPECT_EQ(f ? f->ext : "", c.ext) << c.name;
    EXPECT_EQ(f ? f->mime : "", c.mime) << c.name;
  }
}

TEST(VoiceFormats, NameCarriesTheLocalTime) {
  const char* old = std::getenv("TZ");
  // The value is copied because the pointer from getenv may not survive the setenv call below.
  std::string saved = old ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Months count from 0 and years from 1900, so this is 7 March 2026, 14:05:09.
  std::tm tm{.tm_sec = 9, .tm_min = 5, .tm_hour = 14, .tm_mday = 7, .tm_mon = 2, .tm_year = 126};
  // The extra 999 ms show that the time is cut to the second, not rounded: the name must still end
  // in 09.
  int64_t ms = int64_t(timegm(&tm)) * 1000 + 999;
  EXPECT_EQ(voiceName(ms, ".m4a"), "Голосовое 07.03 14-05-09.m4a");
  // The time zone belongs to the whole process, so it is put back for the other tests, and removed
  // if it was not set before.
  if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

// Wrapped errors must be recognised as well as bare ones. A bad key keeps the provider's detail in
// brackets, while the quota text drops it. An unknown error is quoted after a general opening,
// without its "transcribe: " prefix.
TEST(VoiceTexts, ExplainTranscribe) {
  using namespace transcribe;
  struct Case {
    base::Error in;
    std::string want;
  } cases[] = {
      {ErrBadKey, "Google не принял ключ Gemini: проверьте его в Настройки → «Голосовые и расшифровка»"},
      {base::Errorf("%w: API key not valid", ErrBadKey),
       "Google не принял ключ Gemini: проверьте его в Настройки → «Голосовые и расшифровка» (ответ Google: API key not valid)"},
      {base::Errorf("%w: x", ErrQuota), "лимит запросов Gemini исчерпан, попробуйте позже"},
      {ErrNoSpeech, "в записи не слышно речи"},
      {ErrRefused, "Google отказался расшифровывать эту запись"},
      {ErrTooLong, "голосовое слишком длинное для расшифровки"},
      {ErrNoModel, "такой модели Gemini нет: проверьте название в настройках"},
      {base::ErrDeadlineExceeded, "Google не ответил вовремя, попробуйте ещё раз"},
      {base::ErrCanceled, "расшифровка прервана"},
      {base::Errorf("%w (HTTP 503)", ErrUnreachable), "не удалось расшифровать: нет связи с Google"},
      {base::Error::New("transcribe: Google refused the request: bad"), "не удалось расшифровать: Google refused the request: bad"},
      {base::Error::New("odd"), "не удалось расшифровать: odd"},
  };
  for (const auto& c : cases) EXPECT_EQ(explainTranscribe(c.in).Text(), c.want) << c.in.Text();
  // An empty error means success and must not be turned into a failure text.
  EXPECT_TRUE(explainTranscribe(base::Error()).ok());
}

// An unlisted code such as "failed" is shown in brackets after a general text, and an empty code
// gives that kind of text without brackets.
TEST(VoiceTexts, CodesAndOrders) {
  struct Case {
    std::string code, want;
  } codes[] = {
      {"", "не удалось расшифровать"},
      {"busy", "очередь расшифровки занята, попробуйте позже"},
      {"quota", "лимит запросов у провайдера исчерпан, попробуйте позже"},
      {"bad_key", "провайдер не принял ключ сервера: сообщите админу"},
      {"blocked", "провайдер отказался расшифровывать эту запись"},
      {"timeout", "провайдер не ответил вовремя, попробуйте ещё раз"},
      {"bad_file", "сервер не смог открыть файл голосового"},
      {"too_long", "голосовое слишком длинное для провайдера сервера"},
      {"no_speech", "в записи не слышно речи"},
      {"limit_cost", "бюджет расшифровки на этот месяц исчерпан"},
      {"limit_user", "ваш лимит минут расшифровки на сегодня исчерпан"},
      {"unavailable", "служба расшифровки на сервере не отвечает"},
      {"limit_server", "лимит минут расшифровки сервера на сегодня исчерпан"},
      {"not_configured", "сервер не настроен для расшифровки: админ не ввёл ключ провайдера"},
      {"failed", "не удалось расшифровать на сервере (failed)"},
  };
  for (const auto& c : codes) EXPECT_EQ(explainTranscribeCode(c.code), c.want) << c.code;

  // Client errors are told apart by identity, server refusals by their number. Number 2 keeps the
  // server's message, while 5 and 6 replace it with a fixed text.
  struct Order {
    base::Error in;
    std::string want;
  } orders[] = {
      {client::ErrTranscribeOff, "в этой комнате расшифровка на сервере выключена"},
      {client::ErrNoTranscribeService, "сервер не настроен для расшифровки: админ не ввёл ключ провайдера"},
      {client::ErrNotPermitted, "автор попросил не расшифровывать это голосовое"},
      {client::ErrNotVoice, "это не голосовое сообщение"},
      {client::ErrMessageDeleted, "сообщение удалено"},
      {client::ErrNotInHistory, "сообщения нет в истории на этом устройстве"},
      {base::Error::WithDetail("too odd", proto::Error{2, "too odd"}), "это голосовое сервер расшифровать не может: too odd"},
      {base::Error::WithDetail("gone", proto::Error{5, "gone"}), "файла голосового уже нет на сервере"},
      {base::Error::WithDetail("many", proto::Error{6, "many"}),
       "сервер сейчас расшифровывает слишком много голосовых, попробуйте позже"},
  };
  for (const auto& o : orders) EXPECT_EQ(explainOrder(o.in).Text(), o.want) << o.in.Text();
}

// A speech-to-text client that answers at once, or holds each call until its context ends.
class fakeTranscriber : public Transcriber {
 public:
  // The fields are atomic because a test changes and reads them while a call runs on another
  // thread.
  std::atomic<bool> hold{false};
  std::atomic<int> calls{0};
  std::atomic<size_t> lastSize{0};
  base::Status Check(const base::Context&, const std::string& key, const std::string&) override {
    ++calls;
    if (key == "AIzaSyBADBADBADBADBADBADBAD") return transcribe::ErrBadKey;
    return base::Status::Ok();
  }
  base::Result<std::string> Transcribe(const base::Context& ctx, const std::string&, const std::string&,
                                       base::BytesView audio, const std::string&) override {
    // The call is counted before it can block, so a test that sees the count rise knows the run
    // has got this far.
    ++calls;
    lastSize = audio.size();
    if (hold) {
      std::mutex mu;
      std::unique_lock l(mu);
      std::condition_variable_any cv;
      // The predicate is never true and nobody notifies, so only a stop request on the context's
      // token ends this wait. The mutex is local because it guards nothing shared.
      cv.wait(l, ctx.Token(), [] { return false; });
      return ctx.Err();
    }
    return std::string("Привет из голосового");
  }
};

// The default server here has no transcription feature, so runs go to the fake client. A test of
// server transcription sets up its own server before it makes the App.
class VoiceTest : public ConversationTest {
 protected:
  void SetUp() override {
    ConversationTest::SetUp();
    serverWith(proto::FeatureMutations);
    t_ = std::make_shared<fakeTranscriber>();
  }
  App& start() {
    // The App shares this object with the fixture, so a test can hold its calls and read its
    // counters.
    App& app = makeApp([&](AppOptions& o) { o.Transcriber = t_; });
    joined();
    return app;
  }
  // A voice message sent straight through the client of `app`.
  uint64_t voiceFrom(App& app, uint64_t room, bool noTranscribe = false) {
    // This path skips the App's SendVoice, so no staged copy or length is needed. The message has
    // 2500 bytes of audio, a size the tests look for later.
    auto c = app.client();
    EXPECT_TRUE(c.ok());
    base::Bytes audio(2500, 0x33);
    media::BytesReader r(audio);
    auto a = (*c)->UploadReader(base::Context::Background(), room, r, audio.size(), "v.ogg", {});
    EXPECT_TRUE(a.ok()) << a.error().Text();
    // The voice marks are set by hand after the upload, and before queuing, as the queued content
    // takes a copy of the attachment.
    a->Voice = true;
    a->Mime = "audio/ogg";
    a->NoTranscribe = noTranscribe;
    auto q = (*c)->Queue(room, store::Content{.File = *a}, "");
    EXPECT_TRUE(q.ok());
    // The line number is taken from the delivered line; the queued entry is known by its key.
    auto [line, err] = (*c)->Deliver(room, q->Key);
    EXPECT_TRUE(err.ok()) << err.Text();
    return line.ID;
  }
  static auto state(uint64_t line, const std::string& s) {
    // The arguments are captured by value because the returned matcher outlives this call.
    return [line, s](const base::Json& j) { return j["line"] == line && j["state"] == s; };
  }
  std::shared_ptr<fakeTranscriber> t_;
};

TEST_F(VoiceTest, VoiceSettings) {
  App& app = start();
  auto v = app.GetVoiceSettings();
  ASSERT_TRUE(v.ok());
  // These are the values of a fresh device: manual mode, the default model, and no key hint while
  // there is no key.
  EXPECT_EQ(base::DumpJson(v->ToJson()),
            R"({"transcribe":"manual","keySet":false,"model":"gemini-flash-latest","allowOthers":true,"speed":1.0})");
  VoiceSettings s = *v;
  // Each refused save has one bad field, and the field is corrected before the next is spoiled, so
  // each message can come from one check alone.
  s.Speed = 1.25;
  EXPECT_EQ(app.SaveVoiceSettings(s).Text(), "скорость: 1, 1.5 или 2");
  s.Speed = 1.5;
  s.Transcribe = "sometimes";
  EXPECT_EQ(app.SaveVoiceSettings(s).Text(), "расшифровка: off, manual или auto");
  s.Transcribe = "auto";
  s.Model = "Gemini-Pro";
  EXPECT_EQ(app.SaveVoiceSettings(s).Text(),
            "название модели: латинские буквы, цифры, точка и дефис, например gemini-flash-latest");
  // The outer spaces are trimmed and the default name is then stored as empty, as the check on
  // GeminiModel below shows.
  s.Model = " gemini-flash-latest ";
  s.AllowOthers = false;
  size_t from = rec_.size();
  ASSERT_TRUE(app.SaveVoiceSettings(s).ok());
  ASSERT_GE(rec_.wait("voiceSettings", nullptr, from), 0);
  store::LocalSettings local = cl()->LocalSettings();
  EXPECT_EQ(local.GeminiModel, "");
  EXPECT_EQ(local.TranscribeMode, "auto");
  // AllowOthers was false, so the stored opposite must be true.
  EXPECT_TRUE(local.VoiceNoTranscribe);
  EXPECT_EQ(local.VoiceSpeed, 1.5);

  EXPECT_EQ(app.SetGeminiKey("AIza short").Text(),
            "это не похоже на ключ Gemini API: скопируйте его из Google AI Studio целиком");
  // Spaces, quotation marks and the zero-width space in the middle of a pasted key are removed
  // before its shape is checked. The hint then shows the last four characters.
  ASSERT_TRUE(app.SetGeminiKey("  «AIzaSyA12345\u200b67890abcdefghij» ").ok());
  EXPECT_EQ(cl()->LocalSettings().GeminiKey, "AIzaSyA1234567890abcdefghij");
  v = app.GetVoiceSettings();
  EXPECT_TRUE(v->KeySet);
  EXPECT_EQ(v->KeyHint, "…ghij");
  EXPECT_EQ(v->Transcribe, "auto") << "the key step left the mode alone";
  // The empty argument makes this test the key saved above.
  EXPECT_TRUE(app.TestGeminiKey("").ok());
  EXPECT_EQ(app.TestGeminiKey("AIzaSyBADBADBADBADBADBADBAD").Text(),
            "Google не принял ключ Gemini: проверьте его в Настройки → «Голосовые и расшифровка»");
  // Saving an empty key removes the stored one, so the next test has no key to fall back on.
  ASSERT_TRUE(app.SetGeminiKey("").ok());
  EXPECT_EQ(app.TestGeminiKey("").Text(), "добавьте ключ Gemini в Настройки → «Голосовые и расшифровка»");
}

TEST_F(VoiceTest, SendVoiceTakesOnlyAStagedRecording) {
  App& app = start();
  uint64_t r = room("голос", {});
  auto staged = app.StageClipboard("recording.WEBM", "audio/webm", base::Base64(base::Bytes(4000, 1)));
  ASSERT_TRUE(staged.ok()) << staged.error().Text();
  // The values lie 1 ms outside the limits of 2000 and 905000 ms. The upper limit is 15 minutes
  // plus 5 seconds.
  struct Case {
    uint64_t ms;
    std::string want;
  } durations[] = {{1999, "голосовое короче 2 секунд не отправляется"}, {905001, "голосовое длиннее 15 минут"}};
  // A refused send must leave the staged copy in place, as the same one is sent successfully
  // further down.
  for (const auto& c : durations) EXPECT_EQ(app.SendVoice(r, *staged, c.ms, {1, 2}, 0).Text(), c.want);
  store::DraftFile wrong = *staged;
  // The staged bytes are unchanged: the name alone decides the format.
  wrong.Name = "recording.mp3";
  EXPECT_EQ(app.SendVoice(r, wrong, 5000, {}, 0).Text(), "голосовое: запись не в том формате");
  // A file on disk, or a page that claims a small size, does not make a voice message.
  std::string disk = (dir_ / "secret.ogg").string();
  std::ofstream(disk) << "not a recording";
  // The Temp mark is the page's claim. Setting it on a path outside the staged copies must not
  // help, and clearing it must give the same refusal.
  store::DraftFile fromDisk{.Path = disk, .Name = "secret.ogg", .Size = 10, .Temp = true};
  EXPECT_EQ(app.SendVoice(r, fromDisk, 5000, {}, 0).Text(), "временная копия вложения не найдена");
  fromDisk.Temp = false;
  EXPECT_EQ(app.SendVoice(r, fromDisk, 5000, {}, 0).Text(), "временная копия вложения не найдена");
  // The limit is 20 << 20, or 20,971,520 bytes, and this recording is one byte longer.
  auto big = app.StageClipboard("r.m4a", "audio/mp4", base::Base64(base::Bytes((20 << 20) + 1, 2)));
  ASSERT_TRUE(big.ok());
  // The false size shows that the staged file is measured and the page's number is ignored.
  big->Size = 10;
  EXPECT_EQ(app.SendVoice(r, *big, 5000, {}, 0).Text(), "запись слишком большая");
  // Both limits are inclusive: each of these goes out (each send takes its staged copy).
  base::Status two = app.SendVoice(r, *staged, 2000, {1}, 0);
  EXPECT_TRUE(two.ok()) << two.Text();
  auto again = app.StageClipboard("recording.webm", "audio/webm", base::Base64(base::Bytes(4000, 3)));
  ASSERT_TRUE(again.ok()) << again.error().Text();
  base::Status fifteen = app.SendVoice(r, *again, 905000, {}, 0);
  EXPECT_TRUE(fifteen.ok()) << fifteen.Text();

  // An own recording is kept in the media cache; its transcription reads the kept copy.
  std::optional<store::Line> sent;
  // The copy may reach the cache after SendVoice has returned, so the history is polled every 50
  // ms for up to a minute. The size of 4000 is the plain audio, without the nonce and tag of the
  // staged file.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !sent && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    for (const store::Line& l : cl()->History(r)) {
      if (l.File && l.File->Voice && l.File->Size == 4000 && app.cached(r, *l.File)) sent = l;
    }
  }
  ASSERT_TRUE(sent) << "the own recording was not kept";
  ASSERT_TRUE(app.SetGeminiKey("AIzaSyA1234567890abcdefghij").ok());
  size_t from = rec_.size();
  ASSERT_TRUE(app.Transcribe(r, sent->ID).ok());
  ASSERT_GE(rec_.wait("transcript", state(sent->ID, "done"), from), 0);
  // The whole recording must reach the transcriber, without the encryption overhead.
  EXPECT_EQ(t_->lastSize.load(), 4000u);
}

TEST_F(VoiceTest, ManualRunEndsDone) {
  App& app = start();
  uint64_t r = room("голос", {});
  uint64_t id = voiceFrom(app, r);
  // Without a server to do the work, a run needs the user's key and is refused before any call.
  EXPECT_EQ(app.Transcribe(r, id).Text(), "добавьте ключ Gemini в Настройки → «Голосовые и расшифровка»");
  ASSERT_TRUE(app.SetGeminiKey("AIzaSyA1234567890abcdefghij").ok());
  size_t from = rec_.size();
  base::Status st = app.Transcribe(r, id);
  ASSERT_TRUE(st.ok()) << st.Text();
  // This can be checked without waiting, because a local run returns only after the transcriber
  // has answered.
  EXPECT_EQ(t_->lastSize.load(), 2500u) << "the audio was downloaded and handed over";
  ASSERT_GE(rec_.wait("transcript", state(id, "working"), from), 0);
  ASSERT_GE(rec_.wait("transcript", state(id, "done"), from), 0);
  int changed = rec_.wait("changed", [&](const base::Json& j) { return j["line"]["id"] == id; }, from);
  ASSERT_GE(changed, 0);
  EXPECT_EQ(cl()->Line(r, id).first.Transcript->Text, "Привет из голосового");
  // No line has this number, so the run is refused although a key is set.
  EXPECT_EQ(app.Transcribe(r, 777).Text(), "сообщения нет в истории на этом устройстве");

  // Mode "off" also blocks runs by hand, even with a key and a line that was transcribed before.
  VoiceSettings off = *app.GetVoiceSettings();
  off.Transcribe = "off";
  ASSERT_TRUE(app.SaveVoiceSettings(off).ok());
  EXPECT_EQ(app.Transcribe(r, id).Text(),
            "расшифровка выключена: включите её в Настройки → «Голосовые и расшифровка»");
}

TEST_F(VoiceTest, LockMidRunEndsIt) {
  App& app = start();
  uint64_t r = room("голос", {});
  uint64_t id = voiceFrom(app, r);
  ASSERT_TRUE(app.SetGeminiKey("AIzaSyA1234567890abcdefghij").ok());
  t_->hold = true;
  size_t from = rec_.size();
  // The run needs its own thread: with hold set, Transcribe does not return until the lock cancels
  // it.
  std::thread run([&] {
    base::Status st = app.Transcribe(r, id);
    EXPECT_EQ(st.Text(), "расшифровка прервана");
  });
  ASSERT_GE(rec_.wait("transcript", state(id, "working"), from), 0);
  // The "working" event comes before the transcriber is called, so the event alone does not prove
  // that the call is in progress. The loop gives up after 20 s.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       t_->calls.load() == 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::yield();
  }
  ASSERT_EQ(t_->calls.load(), 1) << "the run reached the provider";
  // A second run of a busy line returns at once and says nothing.
  size_t before = rec_.size();
  EXPECT_TRUE(app.Transcribe(r, id).ok());
  // Locking cancels the run's context, which releases the held call. The cancelled run then
  // reports its end both to its caller and as an event.
  app.Lock();
  run.join();
  int failed = rec_.wait("transcript", state(id, "failed"), from);
  ASSERT_GE(failed, 0);
  EXPECT_EQ(rec_.all()[size_t(failed)].second["error"], "расшифровка прервана");
  // The count starts before the second call. A "working" or "failed" event from that call would
  // make it two.
  EXPECT_EQ(payloads(rec_, before, "transcript").size(), 1u) << "only the first run's end";
}

TEST_F(VoiceTest, AutomaticRunsOwnAtOnceOthersAfterTheWait) {
  // The fake clock starts at the real time, so that new messages look recent to the check on a
  // message's age.
  base::FakeClock clock{base::TimePoint(std::chrono::milliseconds(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())))};
  App& app = makeApp([&](AppOptions& o) {
    o.Transcriber = t_;
    o.Clock = &clock;
  });
  joined();
  auto bob = otherUser("bob");
  uint64_t r = room("голос", {"bob"});
  ASSERT_GE(bob->rec.wait("room", [&](const base::Json& j) { return j["id"] == r; }), 0);
  VoiceSettings s = *app.GetVoiceSettings();
  s.Transcribe = "auto";
  ASSERT_TRUE(app.SaveVoiceSettings(s).ok());
  ASSERT_TRUE(app.SetGeminiKey("AIzaSyA1234567890abcdefghij").ok());

  // Bob's voice message waits 15 s for a transcript from Bob's own devices.
  size_t from = rec_.size();
  // Tasks may already be asleep on this clock, so the wait below looks for one more than this
  // number.
  int sleepers = clock.Sleepers();
  uint64_t id = voiceFrom(*bob->app, r);
  ASSERT_GE(rec_.wait("message", [&](const base::Json& j) { return j["line"]["id"] == id; }, from), 0);
  // The clock may move only once the task is asleep. Moved earlier, the 15 s would be counted from
  // the later time and the run would not start.
  ASSERT_TRUE(clock.WaitForSleepers(sleepers + 1, std::chrono::seconds(30)));
  // The zero timeout looks only at events already recorded: none may exist while the wait is on.
  EXPECT_EQ(rec_.wait("transcript", nullptr, from, std::chrono::milliseconds(0)), -1);
  clock.Advance(std::chrono::seconds(15));
  ASSERT_GE(rec_.wait("transcript", state(id, "done"), from, std::chrono::seconds(30)), 0);

  // Alice's own voice message, sent through the App's outbox path, starts at once.
  from = rec_.size();
  auto c = cl();
  base::Bytes audio(1200, 0x44);
  media::BytesReader rd(audio);
  auto a = c->UploadReader(base::Context::Background(), r, rd, audio.size(), "mine.m4a", {});
  ASSERT_TRUE(a.ok());
  a->Voice = true;
  // The clock is not advanced after this, so the transcript can arrive only if an own message has
  // no wait.
  ASSERT_TRUE(app.queue(c, r, store::Content{.File = *a}, "").ok());
  ASSERT_GE(rec_.wait("transcript", [](const base::Json& j) { return j["state"] == "done"; }, from,
                      std::chrono::seconds(30)),
            0);

  // A day and a second later nothing starts.
  clock.Advance(std::chrono::hours(24) + std::chrono::seconds(1));
  from = rec_.size();
  uint64_t old = voiceFrom(*bob->app, r);
  ASSERT_GE(rec_.wait("message", [&](const base::Json& j) { return j["line"]["id"] == old; }, from), 0);
  // Sixteen seconds pass the wait for others, so a missing run cannot be one that is still asleep.
  clock.Advance(std::chrono::seconds(16));
  // (Alice's own line may still announce its transcript again, as its change comes back: only the
  // old line counts here.)
  EXPECT_EQ(rec_.wait("transcript", [&](const base::Json& j) { return j["line"] == old; }, from, std::chrono::seconds(2)),
            -1)
      << "no automatic run";
  // The age limit belongs to automatic runs alone.
  EXPECT_TRUE(app.Transcribe(r, old).ok()) << "by hand it still runs";
  // The App goes before the clock it runs on.
  bob.reset();
  app_.reset();
}

TEST_F(VoiceTest, ServerRunsOrderWaitAndFail) {
  // This replaces the server from SetUp and must come before the App is made.
  serverWith(proto::FeatureMutations | proto::FeatureTranscribe);
  base::FakeClock clock{base::TimePoint(std::chrono::milliseconds(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())))};
  App& app = makeApp([&](AppOptions& o) {
    o.Transcriber = t_;
    o.Clock = &clock;
  });
  joined();
  auto bob = otherUser("bob");
  uint64_t r = room("голос", {"bob"});
  ASSERT_GE(bob->rec.wait("room", [&](const base::Json& j) { return j["id"] == r; }), 0);
  size_t from = rec_.size();
  ASSERT_TRUE(app.SetRoomTranscribe(r, true).ok());
  ASSERT_GE(rec_.wait("room", [&](const base::Json& j) { return j["id"] == r && j["transcribe"] == true; }, from), 0);
  // The room already has this value, so the call succeeds without a request. The count below stays
  // at one for the two calls.
  EXPECT_TRUE(app.SetRoomTranscribe(r, true).ok()) << "unchanged: nothing sent";
  EXPECT_EQ(srv_->Requests(proto::TypeRoomSettings), 1);

  // Bob's voice message: Alice's App orders it after the 15 s wait, whatever her own mode.
  from = rec_.size();
  int sleepers = clock.Sleepers();
  uint64_t id = voiceFrom(*bob->app, r);
  ASSERT_GE(rec_.wait("message", [&](const base::Json& j) { return j["line"]["id"] == id; }, from), 0);
  ASSERT_TRUE(clock.WaitForSleepers(sleepers + 1, std::chrono::seconds(30)));
  clock.Advance(std::chrono::seconds(15));
  ASSERT_GE(rec_.wait("transcript", state(id, "done"), from, std::chrono::seconds(30)), 0);
  auto line = cl()->Line(r, id).first;
  ASSERT_TRUE(line.Transcript);
  // The source names the server and its provider, which tells this transcript from a local one.
  EXPECT_EQ(line.Transcript->Via, "server:gemini");
  // The App has a transcriber of its own, which must stay unused while the server does the work.
  EXPECT_EQ(t_->calls.load(), 0) << "no local run";

  // Done before: an automatic order says so; by hand (again) it waits for the new result.
  srv_->model().Locked([](testserver::World& w) {
    w.transcribe.OrderStatus = proto::kTranscribedBefore;
    return 0;
  });
  from = rec_.size();
  sleepers = clock.Sleepers();
  uint64_t twice = voiceFrom(*bob->app, r);
  ASSERT_GE(rec_.wait("message", [&](const base::Json& j) { return j["line"]["id"] == twice; }, from), 0);
  ASSERT_TRUE(clock.WaitForSleepers(sleepers + 1, std::chrono::seconds(30)));
  clock.Advance(std::chrono::seconds(15));
  // An automatic order does not ask for a repeat, so the "done before" status ends it at once with
  // an explanation and clears the busy mark.
  int failed = rec_.wait("transcript", state(twice, "failed"), from, std::chrono::seconds(30));
  ASSERT_GE(failed, 0);
  EXPECT_EQ(rec_.all()[size_t(failed)].second["error"],
            "расшифровка уже была сделана: если её не видно, попросите расшифровать заново");

  // No result within 420 s.
  srv_->model().Locked([](testserver::World& w) {
    // The server now accepts the order but holds back the result, which leaves the App's own time
    // limit to end the wait.
    w.transcribe.OrderStatus = 0;
    w.transcribe.Hold = true;
    return 0;
  });
  from = rec_.size();
  sleepers = clock.Sleepers();
  // The earlier failure freed the line, so it can be ordered again. The call returns once the
  // order is accepted; the wait for the result goes on in a task.
  ASSERT_TRUE(app.Transcribe(r, twice).ok());
  ASSERT_GE(rec_.wait("transcript", state(twice, "working"), from), 0);
  ASSERT_TRUE(clock.WaitForSleepers(sleepers + 1, std::chrono::seconds(30)));
  // This is exactly the deadline. The task's own sleep is a second longer, so it is the deadline
  // that produces the failure.
  clock.Advance(std::chrono::seconds(420));
  failed = rec_.wait("transcript", state(twice, "failed"), from, std::chrono::seconds(30));
  ASSERT_GE(failed, 0);
  EXPECT_EQ(rec_.all()[size_t(failed)].second["error"], "сервер не прислал расшифровку вовремя, попробуйте ещё раз");
  // The App goes before the clock it runs on.
  bob.reset();
  app_.reset();
}

}  // namespace
}  // namespace velmora::desktop
