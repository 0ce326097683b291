// The bound calls of family invites and family devices as the page calls them.
#include "desktop/app.h"
#include "base/format.h"
#include "store/json_record.h"

namespace velmora::desktop {

namespace {

// Reads argument i as a list of ids. An absent or null argument is an empty list, while any other
// value that is not a list is an error. For ["dasha", [4, 7], 5] and i = 1 the result is 4 and 7;
// for ["dasha"] it is empty.
base::Result<std::vector<uint64_t>> argIDs(const base::Json& a, size_t i) {
  std::vector<uint64_t> out;
  if (!a.is_array() || a.size() <= i || a[i].is_null()) return out;
  if (!a[i].is_array()) return base::Error::New(base::Sprintf("argument %d: a list of numbers is expected", i));
  for (size_t k = 0; k < a[i].size(); ++k) {
    // The inner list is passed as if it were the argument list, so k counts within it, and one bad
    // id fails the whole call.
    VELMORA_ASSIGN_OR_RETURN(uint64_t id, ArgUint(a[i], k));
    out.push_back(id);
  }
  return out;
}

}  // namespace

// The registered functions keep a bare pointer to this App, so it must outlive any call made
// through the bindings.
void App::registerFamily(Bindings& b) {
  const std::string o = "App";
  // Holds b and o by reference, which is enough because it is used only while this method runs;
  // the functions it registers capture just the App.
  auto reg = [&](const std::string& name, Method fn) { b.Register(o, name, std::move(fn)); };

  reg("FamilyAvailable", [this](const base::Json&) -> base::Result<base::Json> { return base::Json(FamilyAvailable()); });
  reg("FamilyRooms", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto list, FamilyRooms());
    return ListJson(list);
  });
  reg("CreateFamilyInvite", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string login, ArgString(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::vector<uint64_t> rooms, argIDs(a, 1));
    VELMORA_ASSIGN_OR_RETURN(int64_t days, ArgInt(a, 2));
    bool mobile = false;
    // The fourth argument is optional: when absent or null, mobile data stays off, so a call with
    // login, rooms and days is complete. A value of another type is left to ArgBool, and its error
    // is returned.
    if (a.is_array() && a.size() > 3 && !a[3].is_null()) {
      VELMORA_ASSIGN_OR_RETURN(mobile, ArgBool(a, 3));
    }
    VELMORA_ASSIGN_OR_RETURN(Invite inv, CreateFamilyInvite(login, rooms, days, mobile));
    return base::Json(inv.ToJson());
  });
  reg("FamilyResetDevices", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t user, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string login, ArgString(a, 1));
    VELMORA_ASSIGN_OR_RETURN(int64_t hours, ArgInt(a, 2));
    VELMORA_ASSIGN_OR_RETURN(Invite inv, FamilyResetDevices(user, login, hours));
    return base::Json(inv.ToJson());
  });
  reg("ForgetFamily", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string login, ArgString(a, 0));
    return Done(ForgetFamily(login));
  });
  // The page's name has no "Get", unlike the method behind it.
  reg("FamilyInfo", [this](const base::Json&) -> base::Result<base::Json> { return base::Json(GetFamilyInfo().ToJson()); });
  reg("UpdateChannel", [this](const base::Json&) -> base::Result<base::Json> { return base::Json(UpdateChannel()); });
  reg("SetUpdateChannel", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string name, ArgString(a, 0));
    return Done(SetUpdateChannel(name));
  });
  reg("SendFamilyHealth", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, 0));
    store::FamilyHealth h;
    // Checked before the record is read, so a list or a number gets an error that names the
    // argument.
    if (!j.is_object()) return base::Error::New("argument 0: a report object is expected");
    VELMORA_TRY(store::RecordFromJson(j, h));
    return Done(SendFamilyHealth(h));
  });
  reg("FamilyMembers", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto list, FamilyMembers());
    return ListJson(list);
  });
}

}  // namespace velmora::desktop
