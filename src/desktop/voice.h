// Voice messages and their transcription on the application side: the App's voice state, the
// speech-to-text client it uses with the user's own key, the records the page reads, and the
// Russian texts of transcription failures.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "store/local_settings.h"
#include "transcribe/config.h"

namespace velmora::desktop {

inline constexpr uint64_t kMinVoiceMs = 2000;
inline constexpr uint64_t kMaxVoiceMs = 905000;
inline constexpr uint64_t kMaxVoiceBytes = uint64_t(20) << 20;

// The speech-to-text client for transcription with the user's own key.
class Transcriber {
 public:
  virtual ~Transcriber() = default;
  virtual base::Status Check(const base::Context& ctx, const std::string& key, const std::string& model) = 0;
  virtual base::Result<std::string> Transcribe(const base::Context& ctx, const std::string& key,
                                               const std::string& model, base::BytesView audio,
                                               const std::string& type) = 0;
};

// The Gemini client as a Transcriber; `endpoint` and `caPEM` empty: the public service.
std::shared_ptr<Transcriber> geminiTranscriber(const std::string& endpoint, const std::string& caPEM);

// At most two local transcriptions at a time.
class slotQueue {
 public:
  // False when the context ended first.
  bool take(const base::Context& ctx);
  void give();

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int used_ = 0;
};

struct voiceState {
  std::shared_ptr<Transcriber> t;
  slotQueue slot;
  std::mutex mu;
  std::set<uint64_t> busy;  // mu
  std::mutex plainMu;
  uint64_t plainID = 0;     // plainMu
  base::Bytes plain;        // plainMu
};

// The voice state of a new App: `t`, or the Gemini client when none.
std::unique_ptr<voiceState> newVoiceState(std::shared_ptr<Transcriber> t);

struct VoiceSettings {
  std::string Transcribe;
  bool KeySet = false;
  std::string KeyHint;
  std::string Model;
  bool AllowOthers = false;
  double Speed = 1;
  base::OrderedJson ToJson() const;
  static base::Result<VoiceSettings> FromJson(const base::Json& j);
};
VoiceSettings voiceSettingsOf(const store::LocalSettings& s);
std::string transcribeMode(const store::LocalSettings& s);

struct TranscriptEvent {
  uint64_t Room = 0, Line = 0;
  std::string State, Error;
  base::OrderedJson ToJson() const;
};

struct ServerTranscription {
  bool Available = false, Configured = false;
  std::string Provider, Fallback;
  bool AdminsOnly = false, CanAdmin = false;
  std::optional<transcribe::View> Config;
  std::optional<transcribe::Summary> Usage;
  std::string Error;
  base::OrderedJson ToJson() const;
};

// The voice format table: the sent extension and type of a staged name's extension, or none.
struct voiceFormat {
  std::string ext, mime;
};
std::optional<voiceFormat> voiceFormatOf(std::string_view name);
// "Голосовое DD.MM HH-MM-SS" and the extension, at the given local time.
std::string voiceName(int64_t unixMs, const std::string& ext);

inline const base::Error ErrNoGeminiKey = base::Error::New("добавьте ключ Gemini в Настройки → «Голосовые и расшифровка»");

base::Error explainTranscribe(const base::Error& err);
std::string explainTranscribeCode(const std::string& code);
base::Error explainOrder(const base::Error& err);

}  // namespace velmora::desktop
