/*
 * Holds the parts of voice messages that need no App: the Gemini client behind the Transcriber
 * interface, the limit on parallel transcriptions, and the conversion of settings, events and
 * errors into what the page reads. Settings travel from the store through voiceSettingsOf and
 * ToJson to the page, and come back through FromJson. Failures take one of three routes:
 * explainTranscribe for the user's own key, explainTranscribeCode for codes from the server, and
 * explainOrder for a request to the server that failed.
 */
#include "desktop/voice.h"

#include <ctime>

#include "base/format.h"
#include "client/changes.h"
#include "desktop/explain.h"
#include "desktop/send.h"
#include "proto/session.h"
#include "transcribe/errors.h"
#include "transcribe/provider.h"
#include "transcribe/text.h"

namespace velmora::desktop {
namespace {

// Adapts transcribe::Gemini to the Transcriber interface, so that a test or another service can
// take its place in voiceState.
class geminiClient : public Transcriber {
 public:
  explicit geminiClient(transcribe::Gemini g) : g_(std::move(g)) {}
  base::Status Check(const base::Context& ctx, const std::string& key, const std::string& model) override {
    return g_.Check(ctx, key, model);
  }
  base::Result<std::string> Transcribe(const base::Context& ctx, const std::string& key, const std::string& model,
                                       base::BytesView audio, const std::string& type) override {
    return g_.Transcribe(ctx, key, model, audio, type);
  }

 private:
  transcribe::Gemini g_;
};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

std::shared_ptr<Transcriber> geminiTranscriber(const std::string& endpoint, const std::string& caPEM) {
  transcribe::Gemini g;
  g.Endpoint = endpoint;
  // Without a certificate g.HTTP stays as Gemini set it up. With one, a client that has these
  // roots replaces it, and its timeout must then be set here.
  if (!caPEM.empty()) {
    base::TLSSettings tls{.RootCAsPEM = caPEM};
    g.HTTP = update::HTTPClient(&tls);
    g.HTTP->Timeout = std::chrono::seconds(120);
  }
  return std::make_shared<geminiClient>(std::move(g));
}

std::unique_ptr<voiceState> newVoiceState(std::shared_ptr<Transcriber> t) {
  auto v = std::make_unique<voiceState>();
  v->t = t ? std::move(t) : geminiTranscriber("", "");
  return v;
}

// Waits until fewer than two slots are in use. Each true must be paired with exactly one give();
// after false nothing was taken and give() must not be called.
bool slotQueue::take(const base::Context& ctx) {
  std::unique_lock l(mu_);
  // The token stops on cancellation only; the short wake-ups notice a passed deadline.
  std::stop_token stop = ctx.Token();
  while (used_ >= 2) {
    if (ctx.Done()) return false;
    cv_.wait_for(l, stop, std::chrono::milliseconds(100), [&] { return used_ < 2; });
  }
  // A slot may come free just as the context ends, so it is checked once more before the slot is
  // counted.
  if (ctx.Done()) return false;
  ++used_;
  return true;
}

void slotQueue::give() {
  {
    std::lock_guard l(mu_);
    --used_;
  }
  // One slot came free, so one waiter is enough. The lock is already released, and the woken
  // thread need not wait for it.
  cv_.notify_one();
}

std::string transcribeMode(const store::LocalSettings& s) {
  return s.TranscribeMode.empty() ? "manual" : s.TranscribeMode;
}

// Turns the stored settings into those the page shows. Empty or zero fields mean "not set" and get
// their defaults here, and the key itself is never passed on, only whether there is one and a
// hint.
VoiceSettings voiceSettingsOf(const store::LocalSettings& s) {
  VoiceSettings v;
  v.Transcribe = transcribeMode(s);
  v.KeySet = !s.GeminiKey.empty();
  // Only keys longer than 8 characters get a hint, so at least five stay hidden: a key of 9 shows
  // its last 4.
  if (s.GeminiKey.size() > 8) v.KeyHint = "…" + s.GeminiKey.substr(s.GeminiKey.size() - 4);
  v.Model = s.GeminiModel.empty() ? std::string(transcribe::kGeminiModel) : s.GeminiModel;
  // The store keeps the refusal and the page shows the permission, hence the negation.
  v.AllowOthers = !s.VoiceNoTranscribe;
  v.Speed = s.VoiceSpeed == 0 ? 1 : s.VoiceSpeed;
  return v;
}

base::OrderedJson VoiceSettings::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["transcribe"] = Transcribe;
  j["keySet"] = KeySet;
  if (!KeyHint.empty()) j["keyHint"] = KeyHint;
  j["model"] = Model;
  j["allowOthers"] = AllowOthers;
  j["speed"] = Speed;
  return j;
}

// Reads only what the page may change: keySet and keyHint are ignored even when sent. A missing
// field keeps its default, so a left-out allowOthers reads as false. A value of the wrong type
// makes get throw, which becomes the same error as a non-object.
base::Result<VoiceSettings> VoiceSettings::FromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error::New("argument 0: expected the voice settings");
  VoiceSettings v;
  try {
    if (j.contains("transcribe")) v.Transcribe = j["transcribe"].get<std::string>();
    if (j.contains("model")) v.Model = j["model"].get<std::string>();
    if (j.contains("allowOthers")) v.AllowOthers = j["allowOthers"].get<bool>();
    if (j.contains("speed")) v.Speed = j["speed"].get<double>();
  } catch (const std::exception&) {
    return base::Error::New("argument 0: expected the voice settings");
  }
  return v;
}

base::OrderedJson TranscriptEvent::ToJson() const {
  base::OrderedJson j{{"room", Room}, {"line", Line}, {"state", State}};
  if (!Error.empty()) j["error"] = Error;
  return j;
}

// The flags are written even when false, while empty texts and an unset Config or Usage are left
// out.
base::OrderedJson ServerTranscription::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["available"] = Available;
  j["configured"] = Configured;
  if (!Provider.empty()) j["provider"] = Provider;
  if (!Fallback.empty()) j["fallback"] = Fallback;
  j["adminsOnly"] = AdminsOnly;
  j["canAdmin"] = CanAdmin;
  if (Config) j["config"] = Config->ToJson();
  if (Usage) j["usage"] = Usage->ToJson();
  if (!Error.empty()) j["error"] = Error;
  return j;
}

// Looks backwards for the last dot and gives up at a path separator, so "a.ogg/voice" has no
// extension. Case does not matter, and anything outside the table gives none.
std::optional<voiceFormat> voiceFormatOf(std::string_view name) {
  size_t dot = std::string_view::npos;
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/' || name[i] == '\\') break;
    if (name[i] == '.') {
      dot = i;
      break;
    }
  }
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext = transcribe::lowerASCII(name.substr(dot));
  if (ext == ".m4a") return voiceFormat{".m4a", "audio/mp4"};
  // Both spellings are sent as ".weba", so the returned extension can differ from the one in the
  // name.
  if (ext == ".weba" || ext == ".webm") return voiceFormat{".weba", "audio/webm"};
  if (ext == ".ogg") return voiceFormat{".ogg", "audio/ogg"};
  if (ext == ".opus") return voiceFormat{".opus", "audio/ogg"};
  return std::nullopt;
}

// For 5 March, 14:07:09 and ".ogg" this gives "Голосовое 05.03 14-07-09.ogg". Dashes stand in for
// colons, which not every file system accepts.
std::string voiceName(int64_t unixMs, const std::string& ext) {
  std::time_t t = unixMs / 1000;
  std::tm tm{};
  // tm_mon counts from 0, hence the + 1 below. localtime_r fills our own tm, so threads do not
  // share a buffer.
  localtime_r(&t, &tm);
  return base::Sprintf("Голосовое %02d.%02d %02d-%02d-%02d%s", tm.tm_mday, tm.tm_mon + 1, tm.tm_hour, tm.tm_min,
                       tm.tm_sec, ext);
}

// Known errors are matched by identity first; the search in the text comes after them, and what is
// left keeps its own wording. No error comes back as no error.
base::Error explainTranscribe(const base::Error& err) {
  using namespace transcribe;
  if (!err) return err;
  const std::string& text = err.Text();
  if (err.Is(ErrBadKey)) {
    std::string out = "Google не принял ключ Gemini: проверьте его в Настройки → «Голосовые и расшифровка»";
    std::string own = ErrBadKey.Text() + ": ";
    // Google's reply is added only when something follows the prefix, which avoids empty brackets.
    if (text.starts_with(own) && text.size() > own.size()) out += " (ответ Google: " + text.substr(own.size()) + ")";
    return base::Error::New(out);
  }
  if (err.Is(ErrQuota)) return base::Error::New("лимит запросов Gemini исчерпан, попробуйте позже");
  if (err.Is(ErrNoSpeech)) return base::Error::New("в записи не слышно речи");
  if (err.Is(ErrRefused)) return base::Error::New("Google отказался расшифровывать эту запись");
  if (err.Is(ErrTooLong)) return base::Error::New("голосовое слишком длинное для расшифровки");
  if (err.Is(ErrNoModel)) return base::Error::New("такой модели Gemini нет: проверьте название в настройках");
  if (err.Is(base::ErrDeadlineExceeded)) return base::Error::New("Google не ответил вовремя, попробуйте ещё раз");
  if (err.Is(base::ErrCanceled)) return base::Error::New("расшифровка прервана");
  if (contains(text, "not reachable")) return base::Error::New("не удалось расшифровать: нет связи с Google");
  // "transcribe: " is 12 characters long.
  std::string rest = text.starts_with("transcribe: ") ? text.substr(12) : text;
  return base::Error::New("не удалось расшифровать: " + rest);
}

std::string explainTranscribeCode(const std::string& code) {
  static const std::pair<const char*, const char*> kTexts[] = {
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
  };
  for (const auto& [c, t] : kTexts) {
    if (code == c) return t;
  }
  // An unknown code, perhaps from a newer server, stays visible in the message.
  return "не удалось расшифровать на сервере (" + code + ")";
}

// Goes from the specific to the general: the client's own errors, then the server's by number, and
// explainSend for the rest.
base::Error explainOrder(const base::Error& err) {
  if (!err) return err;
  static const std::pair<const base::Error*, const char*> kTexts[] = {
      {&client::ErrTranscribeOff, "в этой комнате расшифровка на сервере выключена"},
      {&client::ErrNoTranscribeService, "сервер не настроен для расшифровки: админ не ввёл ключ провайдера"},
      {&client::ErrNotPermitted, "автор попросил не расшифровывать это голосовое"},
      {&client::ErrNotVoice, "это не голосовое сообщение"},
      {&client::ErrMessageDeleted, "сообщение удалено"},
      {&client::ErrNotInHistory, "сообщения нет в истории на этом устройстве"},
  };
  for (const auto& [e, t] : kTexts) {
    if (err.Is(*e)) return base::Error::New(t);
  }
  if (const proto::Error* pe = err.As<proto::Error>()) {
    // The server's text is kept for this code, because our sentence alone does not give the
    // reason.
    if (pe->Code == 2) return base::Error::New("это голосовое сервер расшифровать не может: " + err.Text());
    if (pe->Code == 5) return base::Error::New("файла голосового уже нет на сервере");
    if (pe->Code == 6) return base::Error::New("сервер сейчас расшифровывает слишком много голосовых, попробуйте позже");
  }
  return explainSend(err);
}

}  // namespace velmora::desktop
