// The bound calls of rooms, members, invites and devices as the page calls them.
#include "desktop/app.h"

namespace velmora::desktop {

// Each bound method unpacks its positional JSON arguments, calls the App method and turns the
// result into JSON; the first argument that fails to convert ends the call with its error. The
// stored lambdas hold `this`, so the App must outlive their use through `b`.
void App::registerMembers(Bindings& b) {
  const std::string o = "App";
  auto reg = [&](const std::string& name, Method fn) { b.Register(o, name, std::move(fn)); };

  reg("CreateRoom", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string name, ArgString(a, 0));
    std::vector<std::string> members;
    // Members and noAgents are optional: left out or null, they mean no members and false. A
    // present value still goes through its converter, so a wrong one can fail the call.
    if (a.is_array() && a.size() > 1 && !a[1].is_null()) {
      VELMORA_ASSIGN_OR_RETURN(members, ArgStrings(a, 1));
    }
    bool noAgents = false;
    if (a.is_array() && a.size() > 2 && !a[2].is_null()) {
      VELMORA_ASSIGN_OR_RETURN(noAgents, ArgBool(a, 2));
    }
    VELMORA_ASSIGN_OR_RETURN(RoomView v, CreateRoom(name, members, noAgents));
    return base::Json(v.ToJson());
  });
  // AddMember and RemoveMember take the same arguments, room and then login, so one lambda serves
  // both through a member pointer. `fn` is captured by value because the stored lambda outlives
  // this function's locals.
  auto byLogin = [&](const std::string& name, base::Status (App::*fn)(uint64_t, const std::string&)) {
    reg(name, [this, fn](const base::Json& a) -> base::Result<base::Json> {
      VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
      VELMORA_ASSIGN_OR_RETURN(std::string login, ArgString(a, 1));
      return Done((this->*fn)(room, login));
    });
  };
  byLogin("AddMember", &App::AddMember);
  byLogin("RemoveMember", &App::RemoveMember);

  reg("CreateInvite", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string role, ArgString(a, 0));
    // Takes the role alone; the lifetime is kDefaultInviteHours, 168 hours or seven days.
    VELMORA_ASSIGN_OR_RETURN(Invite inv, CreateInvite(role));
    return base::Json(inv.ToJson());
  });
  reg("CreateInviteFor", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string role, ArgString(a, 0));
    // Only the conversion happens here; the range of 1 to 720 hours is checked in CreateInviteFor.
    VELMORA_ASSIGN_OR_RETURN(int64_t hours, ArgInt(a, 1));
    VELMORA_ASSIGN_OR_RETURN(Invite inv, CreateInviteFor(role, hours));
    return base::Json(inv.ToJson());
  });
  // Arguments are ignored, as role and lifetime aren't the page's to choose.
  reg("CreateDeviceInvite", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(Invite inv, CreateDeviceInvite());
    return base::Json(inv.ToJson());
  });
  reg("MyDevices", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto list, MyDevices());
    return ListJson(list);
  });
  reg("RevokeDevice", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t device, ArgUint(a, 0));
    return Done(RevokeDevice(device));
  });
  reg("Verify", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string login, ArgString(a, 0));
    // The login goes on as it came, without typedLogin, so the page must send the exact username.
    VELMORA_ASSIGN_OR_RETURN(auto list, Verify(login));
    return ListJson(list);
  });
  reg("NewSafetyCode", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t device, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string code, NewSafetyCode(device));
    // The reply is a bare string, unlike the objects that Verify lists.
    return base::Json(code);
  });
  reg("TrustDevice", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t device, ArgUint(a, 0));
    return Done(TrustDevice(device));
  });
}

}  // namespace velmora::desktop
