// Records of running the server from the client (users, devices, invites, rooms, server settings,
// the audit log, the panic), of each user's synced settings, own devices and AI agents, and the
// remote wipe order with the exact bytes its signature covers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "proto/record.h"

namespace velmora::proto {

// The common argument of the simple administration requests (98-102, 105, 109, 179): each request
// sets only the fields it needs.
struct Target {
  uint64_t UserID = 0;
  uint64_t DeviceID = 0;
  uint64_t InviteID = 0;
  uint64_t RoomID = 0;
  uint64_t Value = 0;
  bool On = false;
  static constexpr auto fields() {
    return std::tuple{F(1, &Target::UserID), F(2, &Target::DeviceID), F(3, &Target::InviteID),
                      F(4, &Target::RoomID), F(5, &Target::Value),    F(6, &Target::On)};
  }
  VELMORA_RECORD(Target)
};

struct DeviceInfo {
  uint64_t ID = 0;
  std::string Name;
  int64_t Created = 0;
  int64_t LastSeen = 0;
  bool Revoked = false;
  bool Online = false;
  std::string Client;
  uint64_t Caps = 0;
  static constexpr auto fields() {
    return std::tuple{F(1, &DeviceInfo::ID),      F(2, &DeviceInfo::Name),   F(3, &DeviceInfo::Created),
                      F(4, &DeviceInfo::LastSeen), F(5, &DeviceInfo::Revoked), F(6, &DeviceInfo::Online),
                      F(7, &DeviceInfo::Client),  F(8, &DeviceInfo::Caps)};
  }
  VELMORA_RECORD(DeviceInfo)
};

struct UserInfo {
  uint64_t ID = 0;
  std::string Username;
  uint64_t Role = 0;
  uint64_t OwnerID = 0;  // for an agent: the person who owns it
  int64_t Created = 0;
  bool Disabled = false;
  uint64_t QuotaMB = 0;
  bool CustomQuota = false;
  std::vector<DeviceInfo> Devices;  // revoked ones included
  static constexpr auto fields() {
    return std::tuple{F(1, &UserInfo::ID),       F(2, &UserInfo::Username),    F(3, &UserInfo::Role),
                      F(4, &UserInfo::OwnerID),  F(5, &UserInfo::Created),     F(6, &UserInfo::Disabled),
                      F(7, &UserInfo::QuotaMB),  F(8, &UserInfo::CustomQuota), F(9, &UserInfo::Devices)};
  }
  VELMORA_RECORD(UserInfo)
};

// Reply to 96 (every user) and 120 (the caller alone, with their devices).
struct UserList {
  std::vector<UserInfo> Users;
  static constexpr auto fields() { return std::tuple{F(1, &UserList::Users)}; }
  VELMORA_RECORD(UserList)
};

struct InviteRoom {
  uint64_t ID = 0;
  std::string Name;
  static constexpr auto fields() { return std::tuple{F(1, &InviteRoom::ID), F(2, &InviteRoom::Name)}; }
  VELMORA_RECORD(InviteRoom)
};

struct InviteInfo {
  uint64_t ID = 0;
  uint64_t Role = 0;
  std::string CreatedBy;  // empty when made at the server's console
  int64_t Created = 0;
  int64_t Expires = 0;
  std::string UsedBy;
  bool Revoked = false;
  std::string ForUser;
  std::string Login;  // non-empty for a family invite
  std::vector<InviteRoom> Rooms;
  static constexpr auto fields() {
    return std::tuple{F(1, &InviteInfo::ID),      F(2, &InviteInfo::Role),   F(3, &InviteInfo::CreatedBy),
                      F(4, &InviteInfo::Created), F(5, &InviteInfo::Expires), F(6, &InviteInfo::UsedBy),
                      F(7, &InviteInfo::Revoked), F(8, &InviteInfo::ForUser), F(9, &InviteInfo::Login),
                      F(10, &InviteInfo::Rooms)};
  }
  VELMORA_RECORD(InviteInfo)
};

struct InviteList {
  std::vector<InviteInfo> Invites;
  static constexpr auto fields() { return std::tuple{F(1, &InviteList::Invites)}; }
  VELMORA_RECORD(InviteList)
};

// Request 108: states all six settings of a room at once; a setting left at zero is set to zero.
struct RoomSettings {
  uint64_t RoomID = 0;
  bool Archived = false;
  bool NoAgents = false;
  uint64_t RetentionSecs = 0;
  bool Transcribe = false;
  uint64_t Bot = 0;
  uint64_t BotContext = 0;
  static constexpr auto fields() {
    return std::tuple{F(1, &RoomSettings::RoomID),        F(2, &RoomSettings::Archived),
                      F(3, &RoomSettings::NoAgents),      F(4, &RoomSettings::RetentionSecs),
                      F(5, &RoomSettings::Transcribe),    F(6, &RoomSettings::Bot),
                      F(7, &RoomSettings::BotContext)};
  }
  VELMORA_RECORD(RoomSettings)
};

// The administration view of any room of the server.
struct RoomInfo {
  uint64_t ID = 0;
  std::string Name;
  std::string CreatedBy;  // a login here, unlike the user id in Room
  int64_t Created = 0;
  uint64_t Members = 0;
  uint64_t Messages = 0;
  bool Archived = false;
  bool NoAgents = false;
  uint64_t RetentionSecs = 0;
  bool Transcribe = false;
  uint64_t Bot = 0;
  uint64_t BotContext = 0;  // 0 means 30, applied where it is shown
  std::string Channel;

  // The room's current settings, ready to have one changed and be sent as request 108.
  RoomSettings Settings() const;

  static constexpr auto fields() {
    return std::tuple{F(1, &RoomInfo::ID),          F(2, &RoomInfo::Name),          F(3, &RoomInfo::CreatedBy),
                      F(4, &RoomInfo::Created),     F(5, &RoomInfo::Members),       F(6, &RoomInfo::Messages),
                      F(7, &RoomInfo::Archived),    F(8, &RoomInfo::NoAgents),      F(9, &RoomInfo::RetentionSecs),
                      F(10, &RoomInfo::Transcribe), F(11, &RoomInfo::Bot),          F(12, &RoomInfo::BotContext),
                      F(13, &RoomInfo::Channel)};
  }
  VELMORA_RECORD(RoomInfo)
};

struct RoomList {
  std::vector<RoomInfo> Rooms;
  static constexpr auto fields() { return std::tuple{F(1, &RoomList::Rooms)}; }
  VELMORA_RECORD(RoomList)
};

struct Setting {
  std::string Key;
  uint64_t Value = 0;
  static constexpr auto fields() { return std::tuple{F(1, &Setting::Key), F(2, &Setting::Value)}; }
  VELMORA_RECORD(Setting)
};

// Reply to 110, request and reply of 112. The keys are the server's; nothing here gives them meaning.
struct ServerSettings {
  std::vector<Setting> Settings;
  static constexpr auto fields() { return std::tuple{F(1, &ServerSettings::Settings)}; }
  VELMORA_RECORD(ServerSettings)
};

struct AuditQuery {
  uint64_t Before = 0;  // 0 for the newest; else the smallest id already shown
  uint64_t Limit = 0;
  static constexpr auto fields() { return std::tuple{F(1, &AuditQuery::Before), F(2, &AuditQuery::Limit)}; }
  VELMORA_RECORD(AuditQuery)
};

struct AuditEntry {
  uint64_t ID = 0;
  int64_t Time = 0;
  std::string Actor;  // empty for the server itself
  std::string Action;
  std::string Detail;
  static constexpr auto fields() {
    return std::tuple{F(1, &AuditEntry::ID), F(2, &AuditEntry::Time), F(3, &AuditEntry::Actor),
                      F(4, &AuditEntry::Action), F(5, &AuditEntry::Detail)};
  }
  VELMORA_RECORD(AuditEntry)
};

struct AuditList {
  std::vector<AuditEntry> Entries;
  static constexpr auto fields() { return std::tuple{F(1, &AuditList::Entries)}; }
  VELMORA_RECORD(AuditList)
};

struct PanicPIN {
  std::string Old;  // empty when none is set yet
  std::string New;
  static constexpr auto fields() { return std::tuple{F(1, &PanicPIN::Old), F(2, &PanicPIN::New)}; }
  VELMORA_RECORD(PanicPIN)
};

// Panic levels: 1 erases the server's messages and files; 2 erases everything and orders every
// device that joined under the owner's keys to wipe itself.
inline constexpr uint64_t kPanicServer = 1;
inline constexpr uint64_t kPanicAll = 2;

struct Panic {
  uint64_t Level = 0;
  std::string PIN;
  int64_t Time = 0;  // level 2 only
  base::Bytes Sig;   // level 2 only: the wipe signature over Time
  static constexpr auto fields() {
    return std::tuple{F(1, &Panic::Level), F(2, &Panic::PIN), F(3, &Panic::Time), F(4, &Panic::Sig)};
  }
  VELMORA_RECORD(Panic)
};

// Push 121 and field 3 of the handshake reply. The client only reads it; MarshalTo is there for the
// test server, which plays the server and hands the order out.
struct WipeOrder {
  int64_t Time = 0;
  base::Bytes SignKey;  // the owner device that signed it
  base::Bytes Sig;
  static constexpr auto fields() {
    return std::tuple{F(1, &WipeOrder::Time), F(2, &WipeOrder::SignKey), F(3, &WipeOrder::Sig)};
  }
  VELMORA_RECORD(WipeOrder)
};

// The 15-byte label of the wipe signature.
inline constexpr std::string_view kWipeLabel = "velmora-wipe-v1";

// The exact 23 bytes a wipe signature covers: the label, then the order's time as 8 bytes
// big-endian (two's complement).
base::Bytes WipeMessage(int64_t time);

// The user's own settings kept on the server and shared by all of the user's devices. Fields this
// client does not know are kept as received and written back after the known ones, so a record read,
// changed and sent back loses nothing that a newer client or server added.
struct MySettings {
  std::string Theme;  // empty follows the system; "light" or "dark"
  uint64_t Notify = 0;
  bool HideReadReceipts = false;
  uint64_t VideoQuality = 0;
  bool AgentMuted = false;
  std::vector<uint64_t> AgentRooms;
  uint64_t TimeZoneMode = 0;  // 0 hidden, 1 auto, 2 manual
  std::string TimeZone;
  base::Bytes Unknown;  // whole fields (key, length, value) in arrival order; never a field of its own

  // The zone the user shares with others: TimeZone unless the mode is hidden.
  std::string SharedTimeZone() const;

  static constexpr auto fields() {
    return std::tuple{F(1, &MySettings::Theme),      F(2, &MySettings::Notify),
                      F(3, &MySettings::HideReadReceipts), F(4, &MySettings::VideoQuality),
                      F(5, &MySettings::AgentMuted), F(6, &MySettings::AgentRooms),
                      F(7, &MySettings::TimeZoneMode), F(8, &MySettings::TimeZone),
                      proto::Unknown(&MySettings::Unknown)};
  }
  VELMORA_RECORD(MySettings)
};

// Request and reply of 123.
struct KeyOwner {
  base::Bytes SignKey;
  uint64_t UserID = 0;
  uint64_t Role = 0;
  static constexpr auto fields() {
    return std::tuple{F(1, &KeyOwner::SignKey), F(2, &KeyOwner::UserID), F(3, &KeyOwner::Role)};
  }
  VELMORA_RECORD(KeyOwner)
};

struct AgentRules {
  uint64_t AgentID = 0;
  bool Muted = false;
  std::vector<uint64_t> Rooms;  // empty: every room it is a member of
  bool Shared = false;          // reply only; the client always sends false
  static constexpr auto fields() {
    return std::tuple{F(1, &AgentRules::AgentID), F(2, &AgentRules::Muted), F(3, &AgentRules::Rooms),
                      F(4, &AgentRules::Shared)};
  }
  VELMORA_RECORD(AgentRules)
};

struct AgentInfo {
  uint64_t ID = 0;
  std::string Username;
  int64_t Created = 0;
  bool Disabled = false;
  bool Online = false;
  AgentRules Rules;  // embedded: a second occurrence merges into the first
  static constexpr auto fields() {
    return std::tuple{F(1, &AgentInfo::ID),       F(2, &AgentInfo::Username), F(3, &AgentInfo::Created),
                      F(4, &AgentInfo::Disabled), F(5, &AgentInfo::Online),   F(6, &AgentInfo::Rules)};
  }
  VELMORA_RECORD(AgentInfo)
};

// Reply to 176 (the caller's agents) and 178 (the one agent just changed).
struct AgentList {
  std::vector<AgentInfo> Agents;
  static constexpr auto fields() { return std::tuple{F(1, &AgentList::Agents)}; }
  VELMORA_RECORD(AgentList)
};

}  // namespace velmora::proto
