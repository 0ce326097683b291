// Records of delivering and acknowledging messages, asking after earlier sends, inviting people and
// devices, reading the server's statistics, storing sealed file chunks on the server and arranging
// background delivery.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "proto/record.h"

namespace velmora::proto {

// Request 15.
struct Send {
  uint64_t RoomID = 0;
  base::Bytes Body;      // sealed with this device's sender key for the room
  base::Bytes ClientID;  // 16 random bytes kept for every retry; read receipts carry none
  bool Quiet = false;    // set on messages that carry only read receipts
  static constexpr auto fields() {
    return std::tuple{F(1, &Send::RoomID), F(2, &Send::Body), F(3, &Send::ClientID), F(4, &Send::Quiet)};
  }
  VELMORA_RECORD(Send)
};

// Reply to 15. The client only reads it; MarshalTo serves the test server.
struct SendOK {
  uint64_t ID = 0;
  int64_t Time = 0;
  static constexpr auto fields() { return std::tuple{F(1, &SendOK::ID), F(2, &SendOK::Time)}; }
  VELMORA_RECORD(SendOK)
};

// Request 18.
struct SendDirect {
  uint64_t ToDevice = 0;
  base::Bytes Body;  // the envelope sealed to that device
  static constexpr auto fields() { return std::tuple{F(1, &SendDirect::ToDevice), F(2, &SendDirect::Body)}; }
  VELMORA_RECORD(SendDirect)
};

// Push 17.
struct Message {
  uint64_t ID = 0;  // grows in the order the server stores a room's messages
  uint64_t RoomID = 0;
  uint64_t SenderID = 0;
  int64_t Time = 0;
  base::Bytes Body;  // its first 8 bytes name the sender key
  bool SenderAdmin = false;
  static constexpr auto fields() {
    return std::tuple{F(1, &Message::ID),   F(2, &Message::RoomID), F(3, &Message::SenderID),
                      F(4, &Message::Time), F(5, &Message::Body),   F(6, &Message::SenderAdmin)};
  }
  VELMORA_RECORD(Message)
};

// Push 19. The client only reads it; MarshalTo serves the test server. Field 3 is not read and the
// record keeps no field for it.
struct Direct {
  uint64_t ID = 0;
  uint64_t SenderID = 0;
  base::Bytes Body;
  static constexpr auto fields() { return std::tuple{F(1, &Direct::ID), F(2, &Direct::SenderID), F(4, &Direct::Body)}; }
  VELMORA_RECORD(Direct)
};

// Request 22: either a room message (RoomID, UpTo) or a direct message (DirectID alone).
struct Ack {
  uint64_t RoomID = 0;
  uint64_t UpTo = 0;
  uint64_t DirectID = 0;
  static constexpr auto fields() { return std::tuple{F(1, &Ack::RoomID), F(2, &Ack::UpTo), F(3, &Ack::DirectID)}; }
  VELMORA_RECORD(Ack)
};

// At most this many rooms are read from an invite; further entries are ignored.
inline constexpr size_t kMaxInviteRooms = 20;

// Requests 24 (a person, or a family member) and 122 (another device of this user).
struct CreateInvite {
  uint64_t Role = 0;
  uint64_t TTLSeconds = 0;
  std::string Login;            // held for the invitee (family invites)
  std::vector<uint64_t> Rooms;  // joined by the invitee (family invites)
  static constexpr auto fields() {
    return std::tuple{F(1, &CreateInvite::Role), F(2, &CreateInvite::TTLSeconds), F(3, &CreateInvite::Login),
                      F(4, &CreateInvite::Rooms, kMaxInviteRooms)};
  }
  VELMORA_RECORD(CreateInvite)
};

// Reply to 24, 101 and 122.
struct Invite {
  std::string Code;
  int64_t ExpiresAt = 0;
  std::string Login;
  std::vector<uint64_t> Rooms;
  static constexpr auto fields() {
    return std::tuple{F(1, &Invite::Code), F(2, &Invite::ExpiresAt), F(3, &Invite::Login),
                      F(4, &Invite::Rooms, kMaxInviteRooms)};
  }
  VELMORA_RECORD(Invite)
};

// Reply to 26: counters passed on for display.
struct Stats {
  uint64_t Users = 0;
  uint64_t Devices = 0;
  uint64_t Online = 0;
  uint64_t Messages = 0;
  uint64_t Directs = 0;
  uint64_t DBBytes = 0;
  uint64_t HeapBytes = 0;
  uint64_t UptimeSecs = 0;
  uint64_t Tasks = 0;
  uint64_t SysBytes = 0;
  uint64_t Load1x100 = 0;
  uint64_t DiskFree = 0;
  uint64_t DiskTotal = 0;
  uint64_t DataBytes = 0;
  uint64_t MaxDataBytes = 0;
  uint64_t CPUs = 0;
  uint64_t Files = 0;
  uint64_t FileBytes = 0;
  static constexpr auto fields() {
    return std::tuple{F(1, &Stats::Users),       F(2, &Stats::Devices),     F(3, &Stats::Online),
                      F(4, &Stats::Messages),    F(5, &Stats::Directs),     F(6, &Stats::DBBytes),
                      F(7, &Stats::HeapBytes),   F(8, &Stats::UptimeSecs),  F(9, &Stats::Tasks),
                      F(10, &Stats::SysBytes),   F(11, &Stats::Load1x100),  F(12, &Stats::DiskFree),
                      F(13, &Stats::DiskTotal),  F(14, &Stats::DataBytes),  F(15, &Stats::MaxDataBytes),
                      F(16, &Stats::CPUs),       F(17, &Stats::Files),      F(18, &Stats::FileBytes)};
  }
  VELMORA_RECORD(Stats)
};

// The plain size of every chunk of a stored file but the last.
inline constexpr uint64_t kFileChunkSize = 245760;

// Request 48.
struct FileCreate {
  uint64_t RoomID = 0;
  uint64_t Size = 0;
  static constexpr auto fields() { return std::tuple{F(1, &FileCreate::RoomID), F(2, &FileCreate::Size)}; }
  VELMORA_RECORD(FileCreate)
};

// Reply to 48 and 52.
struct FileInfo {
  uint64_t ID = 0;
  uint64_t RoomID = 0;
  uint64_t Size = 0;
  uint64_t Chunks = 0;
  uint64_t Received = 0;  // chunks held, counted from 0: an interrupted upload goes on here
  int64_t Expires = 0;

  // Every chunk is on the server.
  bool Complete() const { return Chunks != 0 && Received == Chunks; }

  static constexpr auto fields() {
    return std::tuple{F(1, &FileInfo::ID),     F(2, &FileInfo::RoomID),   F(3, &FileInfo::Size),
                      F(4, &FileInfo::Chunks), F(5, &FileInfo::Received), F(6, &FileInfo::Expires)};
  }
  VELMORA_RECORD(FileInfo)
};

// Request 50 and reply to 51.
struct FileChunk {
  uint64_t FileID = 0;
  uint64_t Index = 0;
  base::Bytes Data;  // the sealed chunk
  static constexpr auto fields() {
    return std::tuple{F(1, &FileChunk::FileID), F(2, &FileChunk::Index), F(3, &FileChunk::Data)};
  }
  VELMORA_RECORD(FileChunk)
};

// Requests 51 (one chunk), 52 (the file's state) and 53 (downloaded and checked).
struct FileRef {
  uint64_t FileID = 0;
  uint64_t Index = 0;  // 51 only
  static constexpr auto fields() { return std::tuple{F(1, &FileRef::FileID), F(2, &FileRef::Index)}; }
  VELMORA_RECORD(FileRef)
};

// Request 128.
struct SendQuery {
  std::vector<base::Bytes> ClientIDs;
  bool Cancel = false;  // also withdraw them
  static constexpr auto fields() { return std::tuple{F(1, &SendQuery::ClientIDs), F(2, &SendQuery::Cancel)}; }
  VELMORA_RECORD(SendQuery)
};

// The server has stored the queried message.
inline constexpr uint64_t kSendStored = 1;

struct SendResult {
  base::Bytes ClientID;
  uint64_t State = 0;  // kSendStored, or not stored
  uint64_t RoomID = 0;
  uint64_t ID = 0;
  int64_t Time = 0;
  static constexpr auto fields() {
    return std::tuple{F(1, &SendResult::ClientID), F(2, &SendResult::State), F(3, &SendResult::RoomID),
                      F(4, &SendResult::ID), F(5, &SendResult::Time)};
  }
  VELMORA_RECORD(SendResult)
};

// Reply to 128: one result per queried id, in the order of the query. The client only reads it;
// MarshalTo serves the test server.
struct SendStatusReply {
  std::vector<SendResult> Results;
  static constexpr auto fields() { return std::tuple{F(1, &SendStatusReply::Results)}; }
  VELMORA_RECORD(SendStatusReply)
};

// Request 144: sets the wake-up address, or clears it when empty.
struct PushSet {
  std::string URL;
  static constexpr auto fields() { return std::tuple{F(1, &PushSet::URL)}; }
  VELMORA_RECORD(PushSet)
};

// Request 145: how long the link may stay silent before the server may take it for dead.
struct Keepalive {
  uint64_t IdleSecs = 0;
  static constexpr auto fields() { return std::tuple{F(1, &Keepalive::IdleSecs)}; }
  VELMORA_RECORD(Keepalive)
};

// The allowance announced for a ping interval: twice the interval (at least 30 s) plus 60 s, in
// whole seconds.
Keepalive KeepaliveFor(std::chrono::milliseconds pingEvery);

}  // namespace velmora::proto
