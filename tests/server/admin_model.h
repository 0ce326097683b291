// What the test server keeps for administration: per-user flags, quotas, synced settings and
// agent rules, revoked devices and invites, server settings, the audit log, the panic PIN and
// the panics received. Part of the server's `World`, under the model's lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "proto/admin.h"

namespace velmora::testserver {

struct AdminUser {
  bool Disabled = false;
  uint64_t QuotaMB = 0;
  bool CustomQuota = false;
  uint64_t OwnerID = 0;  // for an agent: the person who owns it
  int64_t Created = 0;
  proto::MySettings Settings;
  proto::AgentRules Rules;
};

// What the server recorded of a device's connections.
struct DeviceSeen {
  int64_t Created = 0, LastSeen = 0;
  std::string Client;  // the Hello's client text
};

struct AdminState {
  std::map<uint64_t, AdminUser> users;  // by user id; made on first use
  std::set<uint64_t> revokedDevices;
  std::map<std::string, uint64_t> inviteIDs;  // invite code → the id the lists show
  uint64_t nextInvite = 0;
  std::set<std::string> revokedInvites;
  std::map<std::string, uint64_t> settings;
  std::vector<proto::AuditEntry> audit;  // oldest first
  std::string panicPIN;
  std::vector<proto::Panic> panics;  // as they arrived
  std::map<uint64_t, DeviceSeen> seen;       // by device id
  std::map<uint64_t, int64_t> roomCreated;   // by room id, Unix ms
  // How many agents a rules reply (178) carries; 1 is the truth, 0 and 2 a broken server.
  int rulesReplyAgents = 1;
};

}  // namespace velmora::testserver
