// The bound calls of settings, the window state, drafts and time zones as the page calls them.
#include "desktop/app.h"
#include "store/json_record.h"

namespace velmora::desktop {

// Adds the calls to `b` under the object name "App". Each handler unpacks its JSON arguments,
// calls the App method and wraps the result; a bad argument returns before that method runs. The
// handlers hold a bare `this`, so the App must outlive the bindings.
void App::registerSettings(Bindings& b) {
  const std::string o = "App";
  auto reg = [&](const std::string& name, Method fn) { b.Register(o, name, std::move(fn)); };

  reg("Settings", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(desktop::Settings s, GetSettings());
    return base::Json(s.ToJson());
  });
  // Errors can come from three stages: a missing argument, a key of the wrong kind in FromJson, or
  // a value refused inside SaveSettings.
  reg("SaveSettings", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, 0));
    VELMORA_ASSIGN_OR_RETURN(desktop::Settings s, desktop::Settings::FromJson(j));
    return Done(SaveSettings(s));
  });
  // Has no error path: App::Theme answers "system" when there is no client.
  reg("Theme", [this](const base::Json&) -> base::Result<base::Json> { return base::Json(Theme()); });
  reg("SetTheme", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string name, ArgString(a, 0));
    return Done(SetTheme(name));
  });
  reg("UIState", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(store::UIState s, GetUIState());
    return base::Json(store::RecordJson(s));
  });
  reg("SetUIState", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, 0));
    store::UIState s;
    // The object test comes before RecordFromJson, so a wrong argument gets a message naming its
    // position.
    if (!j.is_object()) return base::Error::New("argument 0: expected the window state");
    VELMORA_TRY(store::RecordFromJson(j, s));
    return Done(SetUIState(s));
  });
  // The room number is read as unsigned before the lookup, so a bad one never reaches GetDraft.
  reg("Draft", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(store::Draft d, GetDraft(room));
    return base::Json(store::RecordJson(d));
  });
  // Takes the room first and the draft second, hence "argument 1" in the message below.
  reg("SaveDraft", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, 1));
    store::Draft d;
    if (!j.is_object()) return base::Error::New("argument 1: expected a draft");
    VELMORA_TRY(store::RecordFromJson(j, d));
    return Done(SaveDraft(room, d));
  });
  reg("Drafts", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto all, DraftPreviews());
    // Starting from an empty object means that having no drafts gives {} and not null. JSON keys
    // are strings, so room 42 appears under "42".
    base::Json out = base::Json::object();
    for (const auto& [room, text] : all) out[std::to_string(room)] = text;
    return out;
  });
  // The three strings are read in the order name, mime, data. The answer is a DraftFile record,
  // the same type that DropStaged reads back.
  reg("StageClipboard", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string name, ArgString(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string mime, ArgString(a, 1));
    VELMORA_ASSIGN_OR_RETURN(std::string data, ArgString(a, 2));
    VELMORA_ASSIGN_OR_RETURN(store::DraftFile f, StageClipboard(name, mime, data));
    return base::Json(store::RecordJson(f));
  });
  reg("DropStaged", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, 0));
    store::DraftFile f;
    if (!j.is_object()) return base::Error::New("argument 0: expected a file");
    VELMORA_TRY(store::RecordFromJson(j, f));
    return Done(DropStaged(f));
  });
  reg("SetDeviceTimeZone", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string zone, ArgString(a, 0));
    return Done(SetDeviceTimeZone(zone));
  });
  reg("TimeZones", [this](const base::Json& a) -> base::Result<base::Json> {
    std::vector<std::string> extra;
    // The list is optional: no arguments or a null first one leaves `extra` empty. Anything else
    // must pass ArgStrings, so a wrong kind is still an error.
    if (a.is_array() && !a.empty() && !a[0].is_null()) {
      VELMORA_ASSIGN_OR_RETURN(extra, ArgStrings(a, 0));
    }
    return ListJson(TimeZones(extra));
  });
}

}  // namespace velmora::desktop
