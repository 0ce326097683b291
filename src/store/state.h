// `State`: the whole record of one account on one device, kept as JSON inside the encrypted state
// file and rewritten whole on every change. Key order, omit and null rules are the stored format.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "store/json_record.h"
#include "store/line.h"
#include "store/local_settings.h"
#include "store/outbox_record.h"
#include "store/state_records.h"
#include "e2e/sender_key.h"

namespace velmora::store {

// Most lines a room keeps in a format-1 history.
inline constexpr size_t kHistoryCap = 2000;

struct State {
  std::string Server;
  std::string Pin;
  bool Insecure = false;
  uint64_t UserID = 0;
  uint64_t DeviceID = 0;
  std::string Username;
  uint64_t Role = 0;
  base::Bytes Identity;
  std::vector<Edge> Edges;
  std::string RouteMode;
  std::string PreferEdge;
  int64_t PreferUntil = 0;
  std::map<uint64_t, e2e::SenderKey> SenderKeys;
  std::map<uint64_t, std::map<uint64_t, bool>> Distributed;
  std::map<std::string, e2e::ReceiverChain> Chains;
  std::map<uint64_t, base::Bytes> KnownKeys;
  std::map<uint64_t, bool> KnownUsers;
  std::map<uint64_t, bool> NewDevices;
  std::map<uint64_t, std::vector<Line>> History;
  std::map<std::string, Upload> Uploads;
  std::vector<base::Bytes> PinnedOwnerKeys;
  int64_t Joined = 0;
  LocalSettings Local;
  std::map<uint64_t, std::vector<OutboxRecord>> Pending;
  std::map<uint64_t, uint64_t> Read;
  bool ReadInit = false;
  std::map<uint64_t, Draft> Drafts;
  std::map<std::string, base::Bytes> Staged;
  std::map<uint64_t, store::RoomPrefs> RoomPrefs;
  std::map<uint64_t, RoomAlert> Alerts;
  std::map<uint64_t, uint64_t> Retention;
  SyncedSettings Synced;
  UIState UI;
  std::map<std::string, FamilyEntry> Family;
  std::map<uint64_t, std::string> FamilyWait;
  std::map<uint64_t, Confirmation> Confirmed;
  std::optional<store::FamilyJoin> FamilyJoin;
  std::string BotLogin;
  std::string UpdateChannel;
  int64_t Format = 0;
  base::Bytes DBKey;

  static constexpr auto jsonFields() {
    using S = State;
    return std::tuple{J("server", &S::Server),
                      J("pin", &S::Pin, kOmit),
                      J("insecure", &S::Insecure, kOmit),
                      J("user_id", &S::UserID),
                      J("device_id", &S::DeviceID),
                      J("username", &S::Username),
                      J("role", &S::Role),
                      J("identity", &S::Identity),
                      J("edges", &S::Edges, kOmit),
                      J("route_mode", &S::RouteMode, kOmit),
                      J("prefer_edge", &S::PreferEdge, kOmit),
                      J("prefer_until", &S::PreferUntil, kOmit),
                      J("sender_keys", &S::SenderKeys),
                      J("distributed", &S::Distributed),
                      J("chains", &S::Chains),
                      J("known_keys", &S::KnownKeys),
                      J("known_users", &S::KnownUsers),
                      J("new_devices", &S::NewDevices, kOmit),
                      J("history", &S::History),
                      J("uploads", &S::Uploads, kOmit),
                      J("pinned_owner_keys", &S::PinnedOwnerKeys, kOmit),
                      J("joined", &S::Joined, kOmit),
                      J("local", &S::Local),
                      J("pending", &S::Pending, kOmit),
                      J("read", &S::Read, kOmit),
                      J("read_init", &S::ReadInit, kOmit),
                      J("drafts", &S::Drafts, kOmit),
                      J("staged", &S::Staged, kOmit),
                      J("room_prefs", &S::RoomPrefs, kOmit),
                      J("alerts", &S::Alerts, kOmit),
                      J("retention", &S::Retention, kOmit),
                      J("synced", &S::Synced),
                      J("ui", &S::UI),
                      J("family", &S::Family, kOmit),
                      J("family_wait", &S::FamilyWait, kOmit),
                      J("confirmed", &S::Confirmed, kOmit),
                      J("family_join", &S::FamilyJoin, kOmit),
                      J("bot_login", &S::BotLogin, kOmit),
                      J("update_channel", &S::UpdateChannel, kOmit),
                      J("format", &S::Format, kOmit),
                      J("db_key", &S::DBKey, kOmit)};
  }

  // Seeds the read cursors once in an account's life (every line already there counts as read).
  // The maps need no creating here: an absent map and an empty one are the same value.
  void init();
  // Inserts a format-1 history line in id order; false for a duplicate non-zero id. Only the last
  // kHistoryCap lines of a room stay.
  bool addLine(uint64_t room, const Line& line);

  bool operator==(const State&) const = default;
};

std::string EncodeState(const State& s);
base::Result<State> DecodeState(std::string_view text);

}  // namespace velmora::store
