// Records of a link's opening, registration and login, and of rooms and their members: the server's
// failure reply, the hello and its challenge, the auth requests and replies, and the room records.
// Records that only the server writes (Challenge, AuthOK, Rooms) still have MarshalTo for the test server.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "proto/record.h"
#include "proto/types.h"

namespace velmora::proto {

struct RoomSettings;  // admin.h

// The program's name in the hello text; the shell may name it otherwise.
inline constexpr std::string_view kClientName = "velmora-desktop";

// The hello text: name "/v" version, a space, os "/" arch ("velmora-desktop/v0.4.28 linux/amd64").
std::string HelloClient(std::string_view name = kClientName);

// The server's failure reply (type 1). As an error its text is Text alone, so a failed request reads
// as the server's words; the record rides along for callers that need Code: err.As<proto::Error>().
struct Error {
  uint64_t Code = 0;
  std::string Text;

  base::Error ToError() const { return base::Error::WithDetail(Text, *this); }

  static constexpr auto fields() { return std::tuple{F(1, &Error::Code), F(2, &Error::Text)}; }
  VELMORA_RECORD(Error)
};

// Request 4, the first on every link.
struct Hello {
  std::string Client;
  uint64_t Caps = 0;
  static constexpr auto fields() { return std::tuple{F(1, &Hello::Client), F(2, &Hello::Caps)}; }
  VELMORA_RECORD(Hello)
};

// The only nonce length the client accepts.
inline constexpr size_t kNonceSize = 32;
// Upper bound of the de-duplication window the client believes, in seconds (2^32).
inline constexpr uint64_t kMaxDedupSecs = uint64_t{1} << 32;

// Reply to Hello (server's side; the client only reads it). Field 2 exists on the wire but is not kept.
struct Challenge {
  base::Bytes Nonce;
  base::Bytes Wipe;  // a WipeOrder record; empty means none, even when the field was present
  uint64_t Features = 0;
  uint64_t DedupSecs = 0;
  std::string Version;  // meaningful only with FeatureVersion

  bool Has(uint64_t feature) const { return (Features & feature) != 0; }
  // DedupSecs as the client uses it: capped at 2^32 s; 0 means no window.
  uint64_t DedupWindowSecs() const { return std::min(DedupSecs, kMaxDedupSecs); }

  static constexpr auto fields() {
    return std::tuple{F(1, &Challenge::Nonce), F(3, &Challenge::Wipe), F(4, &Challenge::Features),
                      F(5, &Challenge::DedupSecs), F(6, &Challenge::Version)};
  }
  VELMORA_RECORD(Challenge)
};

// The label signed, with the link's nonce after it, by Register and Login.
inline constexpr std::string_view kAuthLabel = "velmora-auth-v1";
// The 47 bytes a device signs to prove itself on a link: the label followed by the nonce.
base::Bytes AuthMessage(base::BytesView nonce);

// Request 6: a new account and its first device, from an invite.
struct Register {
  std::string Invite;
  std::string Username;
  std::string DeviceName;
  base::Bytes SignKey;  // Ed25519, 32 bytes
  base::Bytes DHKey;    // X25519, 32 bytes
  base::Bytes DHSig;    // DHKey signed by SignKey, 64 bytes
  base::Bytes Sig;      // AuthMessage(nonce) signed by SignKey, 64 bytes
  static constexpr auto fields() {
    return std::tuple{F(1, &Register::Invite), F(2, &Register::Username), F(3, &Register::DeviceName),
                      F(4, &Register::SignKey), F(5, &Register::DHKey),   F(6, &Register::DHSig),
                      F(7, &Register::Sig)};
  }
  VELMORA_RECORD(Register)
};

// Request 7: a known device logs in on this link.
struct Login {
  uint64_t DeviceID = 0;
  base::Bytes Sig;  // as in Register
  static constexpr auto fields() { return std::tuple{F(1, &Login::DeviceID), F(2, &Login::Sig)}; }
  VELMORA_RECORD(Login)
};

// Reply to Register (server's side; the client only reads it).
struct AuthOK {
  uint64_t UserID = 0;
  uint64_t DeviceID = 0;
  std::string Username;
  uint64_t Role = 0;
  std::vector<base::Bytes> OwnerKeys;  // Ed25519 keys of the server's owners
  static constexpr auto fields() {
    return std::tuple{F(1, &AuthOK::UserID), F(2, &AuthOK::DeviceID), F(3, &AuthOK::Username),
                      F(4, &AuthOK::Role), F(5, &AuthOK::OwnerKeys)};
  }
  VELMORA_RECORD(AuthOK)
};

// One device of a user. ID is also the sender id of room messages and directs.
struct Device {
  uint64_t ID = 0;
  uint64_t UserID = 0;
  std::string Name;
  base::Bytes SignKey;
  base::Bytes DHKey;
  base::Bytes DHSig;
  uint64_t Caps = 0;
  static constexpr auto fields() {
    return std::tuple{F(1, &Device::ID),     F(2, &Device::UserID), F(3, &Device::Name), F(4, &Device::SignKey),
                      F(5, &Device::DHKey),  F(6, &Device::DHSig),  F(7, &Device::Caps)};
  }
  VELMORA_RECORD(Device)
};

// One member of a room with their current devices.
struct Member {
  uint64_t UserID = 0;
  std::string Username;
  uint64_t Role = 0;
  std::vector<Device> Devices;
  std::string TimeZone;  // empty when the user shares none
  static constexpr auto fields() {
    return std::tuple{F(1, &Member::UserID), F(2, &Member::Username), F(3, &Member::Role),
                      F(4, &Member::Devices), F(5, &Member::TimeZone)};
  }
  VELMORA_RECORD(Member)
};

// The server's view of a room (push 13; reply to 9, 10, 11 and 108).
struct Room {
  uint64_t ID = 0;
  std::string Name;
  uint64_t Epoch = 0;  // a sender key of another epoch is dropped and remade
  bool NoAgents = false;
  std::vector<Member> Members;
  bool Archived = false;
  uint64_t RetentionSecs = 0;  // 0 keeps messages
  uint64_t CreatedBy = 0;      // user id
  bool Transcribe = false;
  uint64_t Bot = 0;         // 0 off, 1 mentions, 2 recent
  uint64_t BotContext = 0;  // messages read in mode 2; shown as 30 when 0
  std::string Channel;      // non-empty for a support-request channel's room

  // The room's settings, ready to have one changed and be sent as request 108 (include admin.h).
  RoomSettings Settings() const;

  static constexpr auto fields() {
    return std::tuple{F(1, &Room::ID),          F(2, &Room::Name),          F(3, &Room::Epoch),
                      F(4, &Room::NoAgents),    F(5, &Room::Members),       F(6, &Room::Archived),
                      F(7, &Room::RetentionSecs), F(8, &Room::CreatedBy),   F(9, &Room::Transcribe),
                      F(10, &Room::Bot),        F(11, &Room::BotContext),   F(12, &Room::Channel)};
  }
  VELMORA_RECORD(Room)
};

// Reply to 12 (server's side; the client only reads it): every room the user belongs to.
// (C++ forbids a member named like its class, so the list is `List`.)
struct Rooms {
  std::vector<Room> List;
  static constexpr auto fields() { return std::tuple{F(1, &Rooms::List)}; }
  VELMORA_RECORD(Rooms)
};

// Request 9.
struct CreateRoom {
  std::string Name;
  bool NoAgents = false;
  std::vector<std::string> Members;  // logins of the other members
  static constexpr auto fields() {
    return std::tuple{F(1, &CreateRoom::Name), F(2, &CreateRoom::NoAgents), F(3, &CreateRoom::Members)};
  }
  VELMORA_RECORD(CreateRoom)
};

// Requests 10 (add) and 11 (remove).
struct MemberChange {
  uint64_t RoomID = 0;
  std::string Username;
  static constexpr auto fields() { return std::tuple{F(1, &MemberChange::RoomID), F(2, &MemberChange::Username)}; }
  VELMORA_RECORD(MemberChange)
};

}  // namespace velmora::proto
