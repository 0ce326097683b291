// The chat bot's and the support channels' calls as the page makes them.
#include "desktop/app.h"

namespace velmora::desktop {

// Each handler reads its arguments by position, and VELMORA_ASSIGN_OR_RETURN leaves on the first
// one that fails, so the App method behind it runs only once its arguments have all been read. An
// error from that method goes back to the page the same way. The handlers hold a bare this, so
// none may be called after the App is gone.
void App::registerServices(Bindings& b) {
  const std::string o = "App";
  // Captures by reference, which works only because reg is used inside this call; what outlives it
  // is fn, moved into the bindings.
  auto reg = [&](const std::string& name, Method fn) { b.Register(o, name, std::move(fn)); };

  reg("SetRoomBot", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string mode, ArgString(a, 1));
    // Read as signed so that a negative count such as -1 gets to SetRoomBot and its own range
    // message.
    VELMORA_ASSIGN_OR_RETURN(int64_t context, ArgInt(a, 2));
    return Done(SetRoomBot(room, mode, context));
  });
  reg("ServerBot", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(desktop::ServerBot s, GetServerBot());
    return base::Json(s.ToJson());
  });
  reg("SaveBotSettings", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, 0));
    // Two steps, the raw argument and then its decoding: a patch that does not decode ends the
    // call here, before SaveBotSettings runs.
    VELMORA_ASSIGN_OR_RETURN(bot::Patch p, bot::Patch::FromJson(j));
    VELMORA_ASSIGN_OR_RETURN(desktop::ServerBot s, SaveBotSettings(p));
    return base::Json(s.ToJson());
  });
  reg("TestBot", [this](const base::Json&) -> base::Result<base::Json> { return Done(TestBot()); });

  reg("ServerSupport", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(desktop::ServerSupport s, GetServerSupport());
    return base::Json(s.ToJson());
  });
  reg("SupportRooms", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto rooms, SupportRooms());
    return ListJson(rooms);
  });
  reg("SupportWarning", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string feed, ArgString(a, 1));
    VELMORA_ASSIGN_OR_RETURN(std::string text, SupportWarning(room, feed));
    return base::Json(text);
  });
  // Room 0 asks for a new room called name; another number picks an existing room.
  reg("CreateSupportChannel", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, 0));
    VELMORA_ASSIGN_OR_RETURN(SupportSettings s, SupportSettings::FromJson(j));
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 1));
    VELMORA_ASSIGN_OR_RETURN(std::string name, ArgString(a, 2));
    VELMORA_ASSIGN_OR_RETURN(SupportChannel ch, CreateSupportChannel(s, room, name));
    return base::Json(ch.ToJson());
  });
  reg("SaveSupportChannel", [this](const base::Json& a) -> base::Result<base::Json> {
    // The id comes first here and the settings second, while CreateSupportChannel takes its
    // settings first; the page has to keep to each order.
    VELMORA_ASSIGN_OR_RETURN(std::string id, ArgString(a, 0));
    VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, 1));
    VELMORA_ASSIGN_OR_RETURN(SupportSettings s, SupportSettings::FromJson(j));
    VELMORA_ASSIGN_OR_RETURN(SupportChannel ch, SaveSupportChannel(id, s));
    return base::Json(ch.ToJson());
  });
  reg("NewSupportLink", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string id, ArgString(a, 0));
    VELMORA_ASSIGN_OR_RETURN(SupportChannel ch, NewSupportLink(id));
    return base::Json(ch.ToJson());
  });
  reg("PauseSupportChannel", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string id, ArgString(a, 0));
    VELMORA_ASSIGN_OR_RETURN(bool pause, ArgBool(a, 1));
    VELMORA_ASSIGN_OR_RETURN(SupportChannel ch, PauseSupportChannel(id, pause));
    return base::Json(ch.ToJson());
  });
  reg("DeleteSupportChannel", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string id, ArgString(a, 0));
    return Done(DeleteSupportChannel(id));
  });
}

}  // namespace velmora::desktop
