// The file-link calls as the page calls them.
#include "desktop/app.h"

namespace velmora::desktop {

// Each handler takes its arguments by position from a JSON array, and a missing or mistyped one
// returns its error before the App method is called. The handlers keep a bare `this`, so the App
// must outlive the calls made through the bindings.
void App::registerLinks(Bindings& b) {
  const std::string o = "App";
  auto reg = [&](const std::string& name, Method fn) { b.Register(o, name, std::move(fn)); };
  // Wraps the calls that take one id and return a status. The member pointer is copied into the
  // handler, because `op` ends with this helper while the handler stays registered.
  auto byId = [&](const std::string& name, base::Status (App::*op)(const std::string&)) {
    reg(name, [this, op](const base::Json& a) -> base::Result<base::Json> {
      VELMORA_ASSIGN_OR_RETURN(std::string id, ArgString(a, 0));
      return Done((this->*op)(id));
    });
  };
  reg("LinksAvailable", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    return base::Json(LinksAvailable(room));
  });
  reg("LinkCheck", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string path, ArgString(a, 1));
    VELMORA_ASSIGN_OR_RETURN(LinkCheck c, GetLinkCheck(room, path));
    return base::Json(c.ToJson());
  });
  reg("PickAndSendLink", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    return Done(PickAndSendLink(room));
  });
  reg("SendLink", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string path, ArgString(a, 1));
    std::string key;
    // The key may be left out or be null; SendLink then gets an empty string and makes a key
    // itself. Anything else that is not a string is an error.
    if (a.size() > 2 && !a[2].is_null()) {
      VELMORA_ASSIGN_OR_RETURN(key, ArgString(a, 2));
    }
    return Done(SendLink(room, path, key));
  });
  reg("CancelLinkPrepare", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string key, ArgString(a, 0));
    // The answer is the same empty value whether or not a preparation with this key was running.
    CancelLinkPrepare(key);
    return base::Json();
  });
  reg("LinkDownload", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(uint64_t line, ArgUint(a, 1));
    return Done(LinkDownload(room, line));
  });
  // LinkDownloadTo takes any path and empties it: it stays off the page's reach.
  byId("LinkPause", &App::LinkPause);
  byId("LinkResume", &App::LinkResume);
  byId("LinkCancel", &App::LinkCancel);
  byId("LinkStop", &App::LinkStop);
  byId("LinkForget", &App::LinkForget);
  byId("LinkShowInFolder", &App::LinkShowInFolder);
  reg("LinkStates", [this](const base::Json&) -> base::Result<base::Json> {
    base::Json out = base::Json::array();
    // The list is the engine's state now, in the same shape as the "filelink" events, so the page
    // can read both with the same code. With no engine it is empty.
    for (const auto& ev : LinkStates()) out.push_back(base::Json(xfer::EventJson(ev)));
    return out;
  });
  reg("LinkShares", [this](const base::Json&) -> base::Result<base::Json> { return ListJson(LinkShares()); });
  reg("LinkSettings", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(LinkSettings s, GetLinkSettings());
    return base::Json(s.ToJson());
  });
  reg("SaveLinkSettings", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, 0));
    // FromJson only gives the object its type; the allowed days and the absolute folder are
    // checked in SaveLinkSettings, so other callers are held to them as well.
    VELMORA_ASSIGN_OR_RETURN(LinkSettings s, LinkSettings::FromJson(j));
    return Done(SaveLinkSettings(s));
  });
  reg("PickLinkDir", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string dir, PickLinkDir());
    return base::Json(dir);
  });
  reg("LinkSummary", [this](const base::Json&) -> base::Result<base::Json> { return base::Json(LinkSummary()); });
}

}  // namespace velmora::desktop
