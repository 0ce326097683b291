// The bound calls of the media cache as the page calls them.
#include "desktop/app.h"

namespace velmora::desktop {

void App::registerMedia(Bindings& b) {
  const std::string o = "App";
  auto reg = [&](const std::string& name, Method fn) { b.Register(o, name, std::move(fn)); };
  reg("MediaSettings", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(desktop::MediaSettings s, GetMediaSettings());
    return base::Json(s.ToJson());
  });
  reg("SaveMediaSettings", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, 0));
    VELMORA_ASSIGN_OR_RETURN(desktop::MediaSettings s, desktop::MediaSettings::FromJson(j));
    return Done(SaveMediaSettings(s));
  });
  reg("SetMetered", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(bool on, ArgBool(a, 0));
    SetMetered(on);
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
    return base::Json(started);
  });
}

}  // namespace velmora::desktop
