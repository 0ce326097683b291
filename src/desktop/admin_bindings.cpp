// The bound calls of the administration and of the agent settings as the page calls them.
#include "desktop/app.h"
#include "base/format.h"

namespace velmora::desktop {
namespace {

// Reads argument `i` as a list of ids, where null means an empty list. One bad element fails the
// whole call, so the App method never gets a shortened list.
base::Result<std::vector<uint64_t>> argIDs(const base::Json& a, size_t i) {
  VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, i));
  std::vector<uint64_t> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return base::Error::New(base::Sprintf("argument %d: a list of numbers is expected", i));
  for (size_t k = 0; k < j.size(); ++k) {
    // The list itself is passed as if it were an argument list, so each element goes through the
    // same check as a plain numeric argument.
    VELMORA_ASSIGN_OR_RETURN(uint64_t id, ArgUint(j, k));
    out.push_back(id);
  }
  return out;
}

// Unlike argIDs it does not take null for empty: the argument must be an object, though that
// object may have no keys.
base::Result<std::map<std::string, uint64_t>> argSettings(const base::Json& a, size_t i) {
  VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, i));
  if (!j.is_object()) return base::Error::New(base::Sprintf("argument %d: an object of numbers is expected", i));
  std::map<std::string, uint64_t> out;
  for (const auto& [k, v] : j.items()) {
    // A whole number may be held as signed or unsigned, so a signed one is accepted when it is not
    // negative. Without the test -1 would turn into 18446744073709551615 in the conversion below,
    // and 1.5 would lose its fraction.
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0)) {
      return base::Error::New(base::Sprintf("argument %d: %s is not a whole number", i, k));
    }
    out[k] = v.get<uint64_t>();
  }
  return out;
}

// Starting from object() makes an empty map give {} and not null.
base::Json settingsJson(const std::map<std::string, uint64_t>& m) {
  base::Json j = base::Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

}  // namespace

// The handlers share one shape: read the arguments by position, call the App method, turn its
// result into JSON. The first argument that fails returns its error at once, so the App method
// runs only with a complete set. The handlers keep `this`, so the App must outlive any call made
// through the bindings.
void App::registerAdmin(Bindings& b) {
  const std::string o = "App";
  // Captures the locals by reference, which is fine because it is used only inside this function;
  // the handlers it registers hold `this` and not these locals.
  auto reg = [&](const std::string& name, Method fn) { b.Register(o, name, std::move(fn)); };

  reg("AdminUsers", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto list, AdminUsers());
    return ListJson(list);
  });
  reg("AdminSetRole", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t user, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string role, ArgString(a, 1));
    return Done(AdminSetRole(user, role));
  });
  reg("AdminSetBlocked", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t user, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(bool on, ArgBool(a, 1));
    return Done(AdminSetBlocked(user, on));
  });
  // Replies with the invite that the reset produced and not with a plain success, since the page
  // needs it to let the user in again.
  reg("AdminResetUser", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t user, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(int64_t hours, ArgInt(a, 1));
    VELMORA_ASSIGN_OR_RETURN(Invite inv, AdminResetUser(user, hours));
    return base::Json(inv.ToJson());
  });
  reg("AdminSetQuota", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t user, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(uint64_t mb, ArgUint(a, 1));
    return Done(AdminSetQuota(user, mb));
  });
  reg("AdminInvites", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto list, AdminInvites());
    return ListJson(list);
  });
  reg("AdminRevokeInvite", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t id, ArgUint(a, 0));
    return Done(AdminRevokeInvite(id));
  });
  reg("AdminRooms", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto list, AdminRooms());
    return ListJson(list);
  });
  // The two flags stand side by side with the same type, so swapping them here or in the page
  // would pass every check and set the wrong one.
  reg("UpdateRoom", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(bool closed, ArgBool(a, 1));
    VELMORA_ASSIGN_OR_RETURN(bool noAgents, ArgBool(a, 2));
    VELMORA_ASSIGN_OR_RETURN(uint64_t retention, ArgUint(a, 3));
    return Done(UpdateRoom(room, closed, noAgents, retention));
  });
  reg("ClearRoom", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    return Done(ClearRoom(room));
  });
  // AdminStats gives a pair of counters and status, not a Result, so the macro does not fit. The
  // status is tested before the counters are used.
  reg("AdminStats", [this](const base::Json&) -> base::Result<base::Json> {
    auto [stats, st] = AdminStats();
    if (!st.ok()) return st.error();
    return base::Json(stats.ToJson());
  });
  reg("AdminServerSettings", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto m, AdminServerSettings());
    return settingsJson(m);
  });
  // The reply is the map that AdminSetServerSettings returns, not the values the page sent, so the
  // page should redraw from the reply.
  reg("AdminSetServerSettings", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto values, argSettings(a, 0));
    VELMORA_ASSIGN_OR_RETURN(auto m, AdminSetServerSettings(values));
    return settingsJson(m);
  });
  // Both numbers are handed on as they come, 0 included; `before` must not be negative, while
  // `limit` is read as signed.
  reg("AdminAudit", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t before, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(int64_t limit, ArgInt(a, 1));
    VELMORA_ASSIGN_OR_RETURN(auto list, AdminAudit(before, limit));
    return ListJson(list);
  });
  // The old PIN comes first. Both are strings, so a swapped order would not be noticed here.
  reg("SetPanicPIN", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string oldPIN, ArgString(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string newPIN, ArgString(a, 1));
    return Done(SetPanicPIN(oldPIN, newPIN));
  });

  reg("MyAgents", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto list, MyAgents());
    return ListJson(list);
  });
  // A null list of rooms reaches SetAgentRules as an empty one, through argIDs. The reply is the
  // agent as that call returned it.
  reg("SetAgentRules", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t agent, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(bool muted, ArgBool(a, 1));
    VELMORA_ASSIGN_OR_RETURN(auto rooms, argIDs(a, 2));
    VELMORA_ASSIGN_OR_RETURN(MyAgent got, SetAgentRules(agent, muted, rooms));
    return base::Json(got.ToJson());
  });
  reg("DeleteAgent", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t agent, ArgUint(a, 0));
    return Done(DeleteAgent(agent));
  });
  reg("AgentSettings", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto s, GetAgentSettings());
    return base::Json(s.ToJson());
  });
  // Both keys are optional. The settings start from a fresh struct, so a key left out goes on with
  // the struct's default and not with the value in force; a page that changes one setting has to
  // send the other as well.
  reg("SetAgentSettings", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, 0));
    if (!j.is_object()) return base::Error::New("argument 0: an object is expected");
    desktop::AgentSettings s;
    // The test comes first because [] on a missing key would add a null there, which the boolean
    // check would then refuse.
    if (j.contains("muted")) {
      if (!j["muted"].is_boolean()) return base::Error::New("argument 0: muted is not a boolean");
      s.Muted = j["muted"].get<bool>();
    }
    if (j.contains("rooms")) {
      // argIDs reads by position, so the value is wrapped in a list of one and asked for at index
      // 0: rooms [4, 9] becomes [[4, 9]]. Its own error text then says "argument 0", which is also
      // the true position of the settings object.
      VELMORA_ASSIGN_OR_RETURN(s.Rooms, argIDs(base::Json::array({j["rooms"]}), 0));
    }
    return Done(SetAgentSettings(s));
  });
  reg("CloudAgents", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto list, CloudAgents());
    return ListJson(list);
  });
  // Makes a handler from a pointer to an App method that takes a name and a read-only flag and
  // gives a CloudLink. `this` and the pointer are copied into the inner lambda, so the handler
  // stays valid after linkCall itself is gone.
  auto linkCall = [this](auto fn) {
    return [this, fn](const base::Json& a) -> base::Result<base::Json> {
      VELMORA_ASSIGN_OR_RETURN(std::string name, ArgString(a, 0));
      VELMORA_ASSIGN_OR_RETURN(bool readOnly, ArgBool(a, 1));
      VELMORA_ASSIGN_OR_RETURN(client::CloudLink l, (this->*fn)(name, readOnly));
      return base::Json(cloudLinkJson(l));
    };
  };
  reg("ConnectCloudAgent", linkCall(&App::ConnectCloudAgent));
  reg("NewCloudLink", linkCall(&App::NewCloudLink));
  // Does not go through linkCall, because it takes only the name and has no link to return.
  reg("RevokeCloudLink", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string name, ArgString(a, 0));
    return Done(RevokeCloudLink(name));
  });
}

}  // namespace velmora::desktop
