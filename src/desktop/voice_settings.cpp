// The voice settings of this device: transcription mode, the user's Gemini key and model, the wish
// not to be transcribed and the playback speed. Each change is one step on the device settings, so
// that it never undoes another writer's change of other keys.
#include "desktop/app.h"
#include "transcribe/text.h"

namespace velmora::desktop {
namespace {

const base::Error ErrMode = base::Error::New("расшифровка: off, manual или auto");
const base::Error ErrSpeed = base::Error::New("скорость: 1, 1.5 или 2");
const base::Error ErrModel =
    base::Error::New("название модели: латинские буквы, цифры, точка и дефис, например gemini-flash-latest");
const base::Error ErrKeyShape =
    base::Error::New("это не похоже на ключ Gemini API: скопируйте его из Google AI Studio целиком");

}  // namespace


base::Result<VoiceSettings> App::GetVoiceSettings() {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  return voiceSettingsOf(c->LocalSettings());
}

// The checks come before the update, so a refused value leaves the stored settings untouched.
base::Status App::SaveVoiceSettings(const VoiceSettings& v) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  if (v.Transcribe != "off" && v.Transcribe != "manual" && v.Transcribe != "auto") return ErrMode;
  // Exact comparison works here because 1, 1.5 and 2 have exact binary forms.
  if (v.Speed != 1 && v.Speed != 1.5 && v.Speed != 2) return ErrSpeed;
  std::string model = transcribe::trimSpace(v.Model);
  // The default model is stored as an empty name, so " gemini-flash-latest " is trimmed, matches
  // the default and is saved as "".
  if (model == transcribe::kGeminiModel) model.clear();
  if (!model.empty() && !transcribe::ValidModel(model)) return ErrModel;
  c->UpdateLocalSettings([&](store::LocalSettings& s) {
    // Manual mode is likewise stored as an empty string, and the page's AllowOthers is stored
    // inverted.
    s.TranscribeMode = v.Transcribe == "manual" ? "" : v.Transcribe;
    s.GeminiModel = model;
    s.VoiceNoTranscribe = !v.AllowOthers;
    s.VoiceSpeed = v.Speed;
  });
  emitRecord("voiceSettings", voiceSettingsOf(c->LocalSettings()));
  return base::Status::Ok();
}

base::Status App::SetGeminiKey(const std::string& key) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  std::string clean = transcribe::CleanKey(key);
  // An empty key is valid and removes the stored one.
  if (!clean.empty() && !transcribe::ValidKey(clean)) return ErrKeyShape;
  c->UpdateLocalSettings([&](store::LocalSettings& s) { s.GeminiKey = clean; });
  emitRecord("voiceSettings", voiceSettingsOf(c->LocalSettings()));
  return base::Status::Ok();
}

base::Status App::TestGeminiKey(const std::string& key) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  store::LocalSettings s = c->LocalSettings();
  std::string use = transcribe::CleanKey(key);
  // A typed key is tested without being saved; an empty one falls back to the stored key.
  if (use.empty()) use = s.GeminiKey;
  if (use.empty()) return ErrNoGeminiKey;
  // The limit runs on the system clock and has no parent to cancel it, so neither the App's own
  // clock nor a lock ends the check early.
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), base::SystemClock(),
                                                  std::chrono::seconds(30));
  base::Status st = voice_->t->Check(ctx, use, s.GeminiModel);
  cancel();
  if (st.ok()) return st;
  return explainTranscribe(st.error());
}

}  // namespace velmora::desktop
