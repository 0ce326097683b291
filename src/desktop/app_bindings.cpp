// The App's methods as the page calls them: arguments read from the call's JSON array, results
// turned into JSON; lists are always arrays.
#include "desktop/app.h"

namespace velmora::desktop {

// Publishes the App's operations to the page by registering one handler per name under the object
// name "App". A handler reads its arguments by position, stops at the first one that cannot be
// read, and only then calls the App method and turns its result into JSON. Handlers hold a plain
// pointer to this App, so it must outlive every call made through the bindings. The core calls are
// registered here, and the register helpers at the end receive the same bindings to add their own.
void App::Register(Bindings& b) {
  const std::string o = "App";
  b.Register(o, "Status", [this](const base::Json&) -> base::Result<base::Json> { return base::Json(GetStatus().ToJson()); });
  b.Register(o, "DeviceName", [this](const base::Json&) -> base::Result<base::Json> { return base::Json(DeviceName()); });
  b.Register(o, "Features", [this](const base::Json&) -> base::Result<base::Json> { return base::Json(Features()); });
  // The four strings are positional: link, login, device, passphrase. All are read before Join
  // runs, so a bad fourth argument returns its error with nothing started.
  b.Register(o, "Join", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string link, ArgString(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string login, ArgString(a, 1));
    VELMORA_ASSIGN_OR_RETURN(std::string device, ArgString(a, 2));
    VELMORA_ASSIGN_OR_RETURN(std::string pass, ArgString(a, 3));
    return Done(Join(link, login, device, pass));
  });
  b.Register(o, "Unlock", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string pass, ArgString(a, 0));
    return Done(Unlock(pass));
  });
  b.Register(o, "UnlockRemembered", [this](const base::Json&) -> base::Result<base::Json> { return Done(UnlockRemembered()); });
  b.Register(o, "Lock", [this](const base::Json&) -> base::Result<base::Json> {
    // Lock returns no result to pass on, so the page gets an empty JSON value and this handler has
    // no error path.
    Lock();
    return base::Json();
  });
  b.Register(o, "Panic", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string level, ArgString(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string pin, ArgString(a, 1));
    return Done(Panic(level, pin));
  });
  b.Register(o, "SetLockMode", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string mode, ArgString(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string pass, ArgString(a, 1));
    return Done(SetLockMode(mode, pass));
  });
  b.Register(o, "Alerts", [this](const base::Json&) -> base::Result<base::Json> { return ListJson(Alerts()); });
  b.Register(o, "Rooms", [this](const base::Json&) -> base::Result<base::Json> {
    // Unlike Alerts above, Rooms can fail. Its error is returned as an error, so the page can tell
    // a failure from an empty list.
    VELMORA_ASSIGN_OR_RETURN(auto rooms, Rooms());
    return ListJson(rooms);
  });
  b.Register(o, "ShowRoom", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    // The room is read as unsigned but the count as signed, and the count goes to ShowRoom as it
    // came, so any range limit has to be applied there.
    VELMORA_ASSIGN_OR_RETURN(int64_t n, ArgInt(a, 1));
    VELMORA_ASSIGN_OR_RETURN(auto p, ShowRoom(room, n));
    return base::Json(p.ToJson());
  });
  b.Register(o, "OpenRoom", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(int64_t n, ArgInt(a, 1));
    VELMORA_ASSIGN_OR_RETURN(auto lines, OpenRoom(room, n));
    return JsonList(lines);
  });
  b.Register(o, "CloseRoom", [this](const base::Json&) -> base::Result<base::Json> { return Done(CloseRoom()); });
  // Registers a method that takes (room, line, n) and returns lines. The inner handler copies the
  // member pointer fn but not b, because b is a reference that must not be used after Register
  // returns. For example, arguments [7, 120, 50] under "Older" become Older(7, 120, 50).
  auto slice = [this, &b, o](const std::string& name, auto fn) {
    b.Register(o, name, [this, fn](const base::Json& a) -> base::Result<base::Json> {
      VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
      VELMORA_ASSIGN_OR_RETURN(uint64_t line, ArgUint(a, 1));
      VELMORA_ASSIGN_OR_RETURN(int64_t n, ArgInt(a, 2));
      VELMORA_ASSIGN_OR_RETURN(auto lines, (this->*fn)(room, line, n));
      return JsonList(lines);
    });
  };
  slice("Older", &App::Older);
  slice("Newer", &App::Newer);
  // Takes two counts, before and after, so it does not fit the three-argument shape of slice and
  // is written out.
  b.Register(o, "HistoryAround", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(uint64_t line, ArgUint(a, 1));
    VELMORA_ASSIGN_OR_RETURN(int64_t before, ArgInt(a, 2));
    VELMORA_ASSIGN_OR_RETURN(int64_t after, ArgInt(a, 3));
    VELMORA_ASSIGN_OR_RETURN(auto lines, HistoryAround(room, line, before, after));
    return JsonList(lines);
  });
  b.Register(o, "SearchHistory", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string text, ArgString(a, 1));
    VELMORA_ASSIGN_OR_RETURN(int64_t limit, ArgInt(a, 2));
    VELMORA_ASSIGN_OR_RETURN(auto lines, SearchHistory(room, text, limit));
    return JsonList(lines);
  });
  b.Register(o, "MarkRead", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(uint64_t upTo, ArgUint(a, 1));
    return Done(MarkRead(room, upTo));
  });
  b.Register(o, "Receipts", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(auto list, Receipts(room));
    // Receipts are not lines, so they go through their own list converter instead of JsonList.
    return ReceiptList(list);
  });
  registerConversation(b);
  registerMembers(b);
  registerSettings(b);
  registerFamily(b);
  registerAdmin(b);
  registerVoice(b);
  registerServices(b);
  registerMedia(b);
  registerNotifications(b);
  registerSupportReport(b);
  registerLinks(b);
}

}  // namespace velmora::desktop
