// What the page sees of family invites: the rooms an invite can give, the invited device's own
// family information, and one family entry with its phone's health and flags.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "store/state_records.h"

namespace velmora::desktop {

struct FamilyRoom {
  uint64_t ID = 0;
  std::string Name;
  uint64_t Members = 0;
  base::OrderedJson ToJson() const;
};

struct FamilyInfo {
  bool Family = false;
  std::string Login, From;
  bool MobileData = false, ProofSent = false;
  std::string Channel;
  base::OrderedJson ToJson() const;
};

struct FamilyMember {
  std::string Login;
  std::string State;
  uint64_t DeviceID = 0;
  std::string Device;
  int64_t Created = 0, Expires = 0;
  std::vector<uint64_t> Rooms;
  bool Here = false;
  std::optional<store::FamilyHealth> Health;
  int64_t HealthAt = 0;
  std::vector<std::string> Red, Yellow;
  base::OrderedJson ToJson() const;
};

// The user's warning text of a red flag; none for flags the user is not warned about.
std::optional<std::string> redFlagText(const std::string& flag);
// Unpadded URL-safe base64, as the keys and secrets of family links are written.
std::string linkBase64(base::BytesView b);

}  // namespace velmora::desktop
