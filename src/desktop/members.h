// Who talks with whom: the invite links the App hands out, and what the page shows of a person's
// devices and of the user's own devices while their keys are compared. The App's calls that change
// rooms, members, invites and devices live in members.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace velmora::desktop {

// Answer of the invite calls.
struct Invite {
  std::string URI;
  std::string Page;
  int64_t Expires = 0;
  std::string Login;
  std::vector<uint64_t> Rooms;
  bool Family = false;
  base::OrderedJson ToJson() const;
};

// One device of another person, with the number to compare.
struct SafetyCode {
  uint64_t ID = 0;
  std::string Device;
  std::string Code;
  std::string Confirmed;
  std::string State;
  base::OrderedJson ToJson() const;
};

// One of the user's own devices.
struct DeviceView {
  uint64_t ID = 0;
  std::string Name;
  bool Current = false;
  std::string Code;
  std::string State;
  bool CanTrust = false;
  std::string Message;
  std::string Client;
  std::string Confirmed;
  base::OrderedJson ToJson() const;
};

inline constexpr int kDefaultInviteHours = 168;

// The server role number of a role word of an invite.
base::Result<uint64_t> inviteRole(const std::string& word);
// A login as the user typed it: trimmed, one leading "@" dropped, lower-cased; `trimAgain` trims once
// more after the "@" (room creation does, member changes don't).
std::string typedLogin(const std::string& text, bool trimAgain);
// "velmora://" + server + "?" + the form-encoded values in key order.
std::string linkOf(const std::string& server, const std::map<std::string, std::string>& values);
// The server's web join page of an invite link: the query travels in the fragment, so the web
// server never receives it; "" when the link has no host.
std::string pageLink(const std::string& uri);

}  // namespace velmora::desktop
