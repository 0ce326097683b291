// The bound calls of the media cache as the page calls them.
#include "desktop/app.h"

namespace velmora::desktop {

// Registers the media calls under the object name App, each as a small adapter around an App
// method. An adapter reads its arguments by position, returns early with an error if one is
// missing or of the wrong type, calls the method and turns the result into JSON. No media work is
// done here, so argument order and names are the contract with the page.
void App::registerMedia(Bindings& b) {
  const std::string o = "App";
  auto reg = [&](const std::string& name, Method fn) { b.Register(o, name, std::move(fn)); };
  // The handlers hold a bare this, so the App must outlive the Bindings that keep them.
  reg("MediaSettings", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(desktop::MediaSettings s, GetMediaSettings());
    return base::Json(s.ToJson());
  });
  reg("SaveMediaSettings", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, 0));
    // Parsed in full before saving, so a record with a bad field changes nothing.
    VELMORA_ASSIGN_OR_RETURN(desktop::MediaSettings s, desktop::MediaSettings::FromJson(j));
    return Done(SaveMediaSettings(s));
  });
  reg("SetMetered", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(bool on, ArgBool(a, 0));
    SetMetered(on);
    // SetMetered has no outcome to report, so the page gets null.
    return base::Json();
  });
  reg("Thumb", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t line, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string url, Thumb(line));
    return base::Json(url);
  });
  reg("FetchMedia", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t line, ArgUint(a, 0));
    return Done(FetchMedia(line));
  });
  reg("AutoFetch", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t line, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(bool started, AutoFetch(line));
    // The page gets the flag itself, so false is an ordinary answer and differs from an error.
    return base::Json(started);
  });
  reg("Download", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t line, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string path, Download(line));
    return base::Json(path);
  });
  reg("Exported", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t line, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string path, Exported(line));
    return base::Json(path);
  });
  reg("CacheStats", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(desktop::CacheStats s, GetCacheStats());
    return base::Json(s.ToJson());
  });
  reg("ClearCache", [this](const base::Json& a) -> base::Result<base::Json> {
    // Room comes first and kind second; both are required, even when the caller wants only one of
    // them to matter.
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string kind, ArgString(a, 1));
    VELMORA_ASSIGN_OR_RETURN(int64_t freed, ClearCache(room, kind));
    return base::Json(freed);
  });
  reg("SharedItems", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string tab, ArgString(a, 1));
    VELMORA_ASSIGN_OR_RETURN(auto items, SharedItems(room, tab));
    // Made an array at once: a default Json is null, so a room without items would otherwise give
    // null and not [].
    base::Json out = base::Json::array();
    for (const SharedItem& i : items) out.push_back(base::Json(i.ToJson()));
    return out;
  });
  reg("ShowInFolder", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string path, ArgString(a, 0));
    return Done(ShowInFolder(path));
  });
}

}  // namespace velmora::desktop
