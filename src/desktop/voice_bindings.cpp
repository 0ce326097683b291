// The voice and transcription calls as the page makes them.
#include "desktop/app.h"
#include "store/json_record.h"

namespace velmora::desktop {

// Handlers read their arguments by position and return the first decoding error before the App
// method is called, so a bad call changes nothing. They capture the bare App pointer and stay in
// the bindings after this method returns, so the App must live as long as the bindings may call
// them.
void App::registerVoice(Bindings& b) {
  const std::string o = "App";
  auto reg = [&](const std::string& name, Method fn) { b.Register(o, name, std::move(fn)); };

  // The five arguments are fetched before the file and the samples are checked for shape, so an
  // error in fetching the last one is reported ahead of a file that is not an object.
  reg("SendVoice", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(base::Json file, Arg(a, 1));
    VELMORA_ASSIGN_OR_RETURN(uint64_t duration, ArgUint(a, 2));
    VELMORA_ASSIGN_OR_RETURN(base::Json samples, Arg(a, 3));
    VELMORA_ASSIGN_OR_RETURN(uint64_t reply, ArgUint(a, 4));
    store::DraftFile f;
    if (!file.is_object()) return base::Error::New("argument 1: expected a file");
    VELMORA_TRY(store::RecordFromJson(file, f));
    std::vector<int64_t> levels;
    // Null counts as no samples and leaves the list empty. Any other value that is not a list is
    // refused.
    if (!samples.is_array() && !samples.is_null()) return base::Error::New("argument 3: expected a list of numbers");
    if (samples.is_array()) {
      levels.reserve(samples.size());
      for (const auto& v : samples) {
        if (!v.is_number()) return base::Error::New("argument 3: expected a list of numbers");
        double d = v.get<double>();
        // Converting a double outside the int64_t range is undefined in C++, so far values are
        // replaced before the cast: 3e12 becomes 256 and -2e9 becomes -1. The rest lose their
        // fraction, so 12.7 becomes 12.
        levels.push_back(d < -1e9 ? -1 : d > 1e9 ? 256 : int64_t(d));
      }
    }
    return Done(SendVoice(room, f, duration, levels, reply));
  });
  reg("VoiceSettings", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(VoiceSettings v, GetVoiceSettings());
    return base::Json(v.ToJson());
  });
  reg("SaveVoiceSettings", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, 0));
    VELMORA_ASSIGN_OR_RETURN(VoiceSettings v, VoiceSettings::FromJson(j));
    return Done(SaveVoiceSettings(v));
  });
  reg("SetGeminiKey", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string key, ArgString(a, 0));
    return Done(SetGeminiKey(key));
  });
  // The key is optional here: a missing or non-string argument becomes an empty key, which makes
  // the App test the stored one.
  reg("TestGeminiKey", [this](const base::Json& a) -> base::Result<base::Json> {
    std::string key;
    if (a.is_array() && !a.empty() && a[0].is_string()) key = a[0].get<std::string>();
    return Done(TestGeminiKey(key));
  });
  reg("Transcribe", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(uint64_t line, ArgUint(a, 1));
    return Done(Transcribe(room, line));
  });
  reg("SetRoomTranscribe", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(bool on, ArgBool(a, 1));
    return Done(SetRoomTranscribe(room, on));
  });
  reg("ServerTranscription", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(ServerTranscription s, GetServerTranscription());
    return base::Json(s.ToJson());
  });
  // The reply is the state read back after the save, not an echo of the patch.
  reg("SaveServerTranscription", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, 0));
    VELMORA_ASSIGN_OR_RETURN(transcribe::Patch p, transcribe::Patch::FromJson(j));
    VELMORA_ASSIGN_OR_RETURN(ServerTranscription s, SaveServerTranscription(p));
    return base::Json(s.ToJson());
  });
  reg("TestServerTranscription", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string provider, ArgString(a, 0));
    return Done(TestServerTranscription(provider));
  });
}

}  // namespace velmora::desktop
