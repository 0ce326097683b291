// What the administration screens get from the server's lists: users with their devices, invites
// with their state, rooms with their settings, the server's counters and the audit journal, each
// as the page reads it (JSON keys as written in ToJson).
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "proto/admin.h"
#include "proto/delivery.h"

namespace velmora::desktop {

struct AdminDevice {
  uint64_t ID = 0;
  std::string Name;
  int64_t Created = 0;
  int64_t LastSeen = 0;
  bool Revoked = false;
  bool Online = false;
  std::string Client;
  uint64_t Caps = 0;
  bool Outdated = false;
  std::string Confirmed;
  base::OrderedJson ToJson() const;
};

struct AdminUser {
  uint64_t ID = 0;
  std::string Username;
  std::string Role;
  std::string Owner;
  int64_t Created = 0;
  bool Blocked = false;
  uint64_t QuotaMB = 0;
  bool CustomQuota = false;
  std::vector<AdminDevice> Devices;
  bool Family = false;
  base::OrderedJson ToJson() const;
};

struct AdminInviteRoom {
  uint64_t ID = 0;
  std::string Name;
};

struct AdminInvite {
  uint64_t ID = 0;
  std::string Role;
  std::string CreatedBy;
  int64_t Created = 0;
  int64_t Expires = 0;
  std::string UsedBy;
  bool Revoked = false;
  std::string ForUser;
  std::string State;
  bool Family = false;
  std::string Login;
  std::vector<AdminInviteRoom> Rooms;
  base::OrderedJson ToJson() const;
};

struct AdminRoom {
  uint64_t ID = 0;
  std::string Name;
  std::string CreatedBy;
  int64_t Created = 0;
  uint64_t Members = 0;
  uint64_t Messages = 0;
  bool Closed = false;
  bool NoAgents = false;
  uint64_t RetentionSecs = 0;
  bool Transcribe = false;
  std::string Bot;
  int64_t BotContext = 0;
  base::OrderedJson ToJson() const;
};

struct ServerStats {
  uint64_t Users = 0, Devices = 0, Online = 0, Messages = 0, Directs = 0, Files = 0, FileBytes = 0, DBBytes = 0,
           DataBytes = 0, MaxDataBytes = 0, HeapBytes = 0, SysBytes = 0;
  double Load = 0;
  uint64_t CPUs = 0, DiskFree = 0, DiskTotal = 0, UptimeSecs = 0;
  uint64_t Tasks = 0;  // the server's concurrent tasks, JSON "tasks"
  base::OrderedJson ToJson() const;
};

struct AuditEntry {
  uint64_t ID = 0;
  int64_t Time = 0;
  std::string Actor;
  std::string Action;
  std::string Detail;
  base::OrderedJson ToJson() const;
};

// The users sorted by login in byte order. `versionKnown`: the server announces its version, so
// a device without message actions is outdated; `family`: the logins of this device's family
// entries; `confirmed`: how this device confirmed a device's key.
std::vector<AdminUser> adminUsers(const std::vector<proto::UserInfo>& list, bool versionKnown,
                                  const std::set<std::string>& family,
                                  const std::function<std::string(uint64_t device)>& confirmed);
// One invite with its state at `nowMs`: used, then revoked, then expired, then waiting.
AdminInvite adminInvite(const proto::InviteInfo& in, int64_t nowMs);
AdminRoom adminRoom(const proto::RoomInfo& in);
ServerStats serverStats(const proto::Stats& s);
// Newest (highest id) first.
std::vector<AuditEntry> auditEntries(const std::vector<proto::AuditEntry>& list);

}  // namespace velmora::desktop
