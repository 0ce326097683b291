// The test server's in-memory world: users, their devices and the invites that create them.
// Rooms, messages, files and settings join it as the client grows; every access is under the
// model's own lock, taken by the handlers through `Model::Locked`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "proto/delivery.h"
#include "proto/edge.h"
#include "proto/session.h"
#include "server/admin_model.h"
#include "server/call_model.h"
#include "server/files_model.h"
#include "server/gateway_model.h"
#include "server/links_model.h"
#include "server/outbox_model.h"
#include "server/services_model.h"
#include "server/transcribe_model.h"

namespace velmora::testserver {

struct User {
  uint64_t ID = 0;
  std::string Login;
  uint64_t Role = 0;
  std::vector<uint64_t> Devices;
};

struct Invite {
  std::string Code;
  uint64_t Role = 0;
  bool Used = false;
  std::string Login;  // an invite for one more device of this user (or a reset of them)
  // A family invite: a new member held for `Login`, who joins `Rooms` at registration.
  bool Family = false;
  std::vector<uint64_t> Rooms;
  uint64_t Creator = 0;  // the user who made it; 0 from the console
  int64_t Created = 0, Expires = 0;
  // The rooms of the user who registers with it hear of the new device at once (family and reset
  // invites, whose inviter waits for that device).
  bool Announce = false;
  std::string UsedBy;  // the login that registered with it
};

struct World {
  uint64_t nextUser = 0;
  uint64_t nextDevice = 0;
  std::map<uint64_t, User> users;
  std::map<uint64_t, proto::Device> devices;
  std::map<std::string, Invite> invites;
  std::map<uint64_t, proto::Room> rooms;
  // The edge relays the server lists (224), and the administration model.
  std::vector<proto::EdgeInfo> edges;
  AdminState admin;
  // Sends remembered by client id, and the switches of the send-status query.
  OutboxState outbox;
  // Stored files and the switches of file requests.
  FilesState files;
  // Carried call signals and the TURN credentials.
  CallsState calls;
  // Relayed file-link sessions and the relay's terms and switches.
  LinksState links;
  // The transcription service behind the server.
  TranscribeState transcribe;
  // The chat-bot and support services behind the server.
  ServicesState services;
  // The agent gateway for cloud agents beside the server.
  GatewayState gateway;
  // Room messages in the order stored (sealed bytes only), what each device acknowledged per
  // room, and the directs waiting for each device.
  uint64_t nextRoom = 0;
  uint64_t nextDirect = 0;
  std::map<uint64_t, std::vector<proto::Message>> messages;
  std::map<uint64_t, std::map<uint64_t, uint64_t>> acked;  // device → room → up to
  std::map<uint64_t, std::vector<proto::Direct>> directs;  // to device
  // A pause after each push of a sync, as of a server busy with a long backlog.
  std::chrono::milliseconds syncPace{0};

  User* userByLogin(std::string_view login);
  // A device that joins a room, or a device new to a member, receives only what is sent from then
  // on: what came before was sealed under sender keys it was never given, so sending it again
  // would only fill its history with lines it cannot read.
  void startAfterStored(uint64_t device, uint64_t room);
  void startAfterStored(const User& u, uint64_t room);
};

class Model {
 public:
  // Runs `f` with the world locked; `f` must not call back into the server.
  template <class F>
  auto Locked(F&& f) {
    std::lock_guard lock(mu_);
    return f(w_);
  }

 private:
  std::mutex mu_;
  World w_;
};

}  // namespace velmora::testserver
