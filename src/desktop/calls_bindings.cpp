// The Calls methods as the page calls them.
#include "desktop/calls.h"

namespace velmora::desktop {

// Each handler reads its positional arguments in order, and the macro returns the first error at
// once, so the method of the same name runs only when its whole argument list was readable. The
// handlers keep a bare `this`, so this object must outlive every use the bindings make of them.
void Calls::Register(Bindings& b) {
  const std::string o = "Calls";
  b.Register(o, "Start", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(bool video, ArgBool(a, 1));
    // Inside the lambda this is the member function, not the handler being registered. Its success
    // value is the new call's id, which the page needs for Accept, Hangup, Signal and LogAppend.
    VELMORA_ASSIGN_OR_RETURN(std::string id, Start(room, video));
    return base::Json(id);
  });
  b.Register(o, "Accept", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string id, ArgString(a, 0));
    VELMORA_ASSIGN_OR_RETURN(bool video, ArgBool(a, 1));
    return Done(Accept(id, video));
  });
  b.Register(o, "Decline", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string id, ArgString(a, 0));
    return Done(Decline(id));
  });
  b.Register(o, "Hangup", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string id, ArgString(a, 0));
    return Done(Hangup(id));
  });
  // The order is call id, device, kind, data. Three of the four are strings, so swapping two of
  // them here would still compile and would only show up at run time.
  b.Register(o, "Signal", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string id, ArgString(a, 0));
    VELMORA_ASSIGN_OR_RETURN(uint64_t device, ArgUint(a, 1));
    VELMORA_ASSIGN_OR_RETURN(std::string kind, ArgString(a, 2));
    VELMORA_ASSIGN_OR_RETURN(std::string data, ArgString(a, 3));
    return Done(Signal(id, device, kind, data));
  });
  b.Register(o, "ICEServers", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto list, ICEServers());
    return ListJson(list);
  });
  // Current returns a plain string, not a Result, so the page never gets an error here; with no
  // account attached it gets an empty string.
  b.Register(o, "Current", [this](const base::Json&) -> base::Result<base::Json> { return base::Json(Current()); });
  b.Register(o, "Devices", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto d, Devices());
    return base::Json(d.ToJson());
  });
  b.Register(o, "SetDevices", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(base::Json d, Arg(a, 0));
    // The argument is taken as raw JSON and converted to a record here; the length limit on device
    // ids comes from SetDevices and reaches the page through Done.
    return Done(SetDevices(CallDevices::FromJson(d)));
  });
  b.Register(o, "VideoQuality", [this](const base::Json&) -> base::Result<base::Json> { return base::Json(VideoQuality()); });
  b.Register(o, "SetVideoQuality", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string q, ArgString(a, 0));
    return Done(SetVideoQuality(q));
  });
  b.Register(o, "Options", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto opts, Options());
    return base::Json(opts.ToJson());
  });
  b.Register(o, "SetOptions", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(base::Json opts, Arg(a, 0));
    // SetOptions checks the frame-rate limit before it looks for an account, so a bad limit is
    // reported as such even while calls are unavailable.
    return Done(SetOptions(CallOptions::FromJson(opts)));
  });
  b.Register(o, "Peer", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t device, ArgUint(a, 0));
    // The lookup is by device id, not by user, and fails when no shared room has that device.
    VELMORA_ASSIGN_OR_RETURN(auto info, Peer(device));
    return base::Json(info.ToJson());
  });
  b.Register(o, "LogAppend", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string id, ArgString(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::vector<std::string> lines, ArgStrings(a, 1));
    return Done(LogAppend(id, lines));
  });
  b.Register(o, "Logs", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto list, Logs());
    return ListJson(list);
  });
  b.Register(o, "LogPath", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string name, ArgString(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string path, LogPath(name));
    return base::Json(path);
  });
  b.Register(o, "LogExport", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string name, ArgString(a, 0));
    // Unlike LogDelete, which reports only a status, LogPath and LogExport both answer with a path
    // as a string.
    VELMORA_ASSIGN_OR_RETURN(std::string path, LogExport(name));
    return base::Json(path);
  });
  b.Register(o, "LogDelete", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string name, ArgString(a, 0));
    return Done(LogDelete(name));
  });
}

}  // namespace velmora::desktop
