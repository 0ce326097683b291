// The notification calls as the page makes them: the window's focus, a room's quiet hours and
// reminders; and the link preview card.
#include "desktop/app.h"

namespace velmora::desktop {

// Each handler reads its arguments by position and returns the error of the first bad one before
// the App method is called. The handlers capture `this`, so the App must outlive its bindings.
void App::registerNotifications(Bindings& b) {
  const std::string o = "App";
  b.Register(o, "SetFocused", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(bool focused, ArgBool(a, 0));
    SetFocused(focused);
    // SetFocused yields no status to pass on, so the page gets a null.
    return base::Json();
  });
  b.Register(o, "SetRoomQuiet", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string mode, ArgString(a, 1));
    // Minutes of the day: 1320 to 420 is 22:00 to 07:00, across midnight. The range is not checked
    // here but in SetRoomQuiet.
    VELMORA_ASSIGN_OR_RETURN(int64_t from, ArgInt(a, 2));
    VELMORA_ASSIGN_OR_RETURN(int64_t to, ArgInt(a, 3));
    return Done(SetRoomQuiet(room, mode, from, to));
  });
  b.Register(o, "SetRoomRemind", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string mode, ArgString(a, 1));
    // Zero for `every` or `times` is valid and means the device's own setting.
    VELMORA_ASSIGN_OR_RETURN(int64_t every, ArgInt(a, 2));
    VELMORA_ASSIGN_OR_RETURN(int64_t times, ArgInt(a, 3));
    return Done(SetRoomRemind(room, mode, every, times));
  });
  b.Register(o, "LinkPreview", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string url, ArgString(a, 0));
    // A failed preview reaches the page as an error, not as an empty card.
    VELMORA_ASSIGN_OR_RETURN(Preview p, LinkPreview(url));
    return base::Json(p.ToJson());
  });
  b.Register(o, "RunReminders", [this](const base::Json&) -> base::Result<base::Json> { return Done(RunReminders()); });
  b.Register(o, "NoticeDismissed", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    return Done(NoticeDismissed(room));
  });
}

}  // namespace velmora::desktop
