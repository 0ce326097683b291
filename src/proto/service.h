// Records of the server's own services: the chat bot, the support channels and the transcription
// service. Each is reached through the server with a status request and with administration requests
// sealed to the service's key; a transcription result comes back later as a push.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "proto/record.h"

namespace velmora::proto {

// Reply to 192.
struct BotStatusReply {
  bool Available = false;
  bool Configured = false;  // the service has its provider key
  std::string Login;        // the bot's account, matched ignoring letter case
  std::string Model;
  base::Bytes Key;  // the service's X25519 public key
  bool Voice = false;
  static constexpr auto fields() {
    return std::tuple{F(1, &BotStatusReply::Available), F(2, &BotStatusReply::Configured),
                      F(3, &BotStatusReply::Login),     F(4, &BotStatusReply::Model),
                      F(5, &BotStatusReply::Key),       F(6, &BotStatusReply::Voice)};
  }
  VELMORA_RECORD(BotStatusReply)
};

struct SupportRoom {
  uint64_t Room = 0;
  std::string Name;
  bool Shared = false;  // the channel's feed is seen by everyone with its link
  bool Paused = false;
  static constexpr auto fields() {
    return std::tuple{F(1, &SupportRoom::Room), F(2, &SupportRoom::Name), F(3, &SupportRoom::Shared),
                      F(4, &SupportRoom::Paused)};
  }
  VELMORA_RECORD(SupportRoom)
};

// Reply to 208.
struct SupportStatusReply {
  bool Available = false;
  std::string Login;
  base::Bytes Key;
  std::string BaseURL;  // kept, but nothing here depends on it
  std::vector<SupportRoom> Rooms;
  static constexpr auto fields() {
    return std::tuple{F(1, &SupportStatusReply::Available), F(2, &SupportStatusReply::Login),
                      F(3, &SupportStatusReply::Key), F(4, &SupportStatusReply::BaseURL),
                      F(5, &SupportStatusReply::Rooms)};
  }
  VELMORA_RECORD(SupportStatusReply)
};

// Request 210.
struct SupportAdmin {
  base::Bytes Sealed;  // the stamped JSON request, sealed to the service's key
  uint64_t Room = 0;   // the room of "add" and "remove"; 0 otherwise
  static constexpr auto fields() { return std::tuple{F(1, &SupportAdmin::Sealed), F(2, &SupportAdmin::Room)}; }
  VELMORA_RECORD(SupportAdmin)
};

// Requests 194 and 165, and the reply to 194, 165 and 210. Its one field shares the record's name,
// so the record spells out what VELMORA_RECORD would give it.
struct Sealed {
  base::Bytes Sealed;  // a sealed envelope holding a JSON object
  static constexpr auto fields() { return std::tuple{F(1, &Sealed::Sealed)}; }
  void MarshalTo(Encoder& e) const { MarshalFields(e, *this); }
  base::Status Unmarshal(base::BytesView b) { return UnmarshalFields(*this, b); }
  bool operator==(const struct Sealed&) const = default;
};

// Request 160.
struct Transcribe {
  uint64_t RoomID = 0;
  uint64_t MsgID = 0;
  uint64_t FileID = 0;
  base::Bytes Sealed;  // the stamped job description, sealed to the service's key
  bool Again = false;
  static constexpr auto fields() {
    return std::tuple{F(1, &Transcribe::RoomID), F(2, &Transcribe::MsgID), F(3, &Transcribe::FileID),
                      F(4, &Transcribe::Sealed), F(5, &Transcribe::Again)};
  }
  VELMORA_RECORD(Transcribe)
};

// The message was transcribed before.
inline constexpr uint64_t kTranscribedBefore = 3;

// Reply to 160.
struct TranscribeQueued {
  uint64_t Status = 0;
  static constexpr auto fields() { return std::tuple{F(1, &TranscribeQueued::Status)}; }
  VELMORA_RECORD(TranscribeQueued)
};

// Push 162. Fields 3, 6 and 8 are kept but carry no meaning for this client. The client only reads
// it; MarshalTo serves the test server.
struct Transcript {
  uint64_t RoomID = 0;
  uint64_t MsgID = 0;  // 0: the push is ignored
  uint64_t Field3 = 0;
  base::Bytes Sealed;  // the text, sealed by the service to this device
  std::string Provider;
  std::string Field6;
  std::string Error;  // empty on success, else a failure code such as "no_speech"
  uint64_t Field8 = 0;
  static constexpr auto fields() {
    return std::tuple{F(1, &Transcript::RoomID), F(2, &Transcript::MsgID),    F(3, &Transcript::Field3),
                      F(4, &Transcript::Sealed), F(5, &Transcript::Provider), F(6, &Transcript::Field6),
                      F(7, &Transcript::Error),  F(8, &Transcript::Field8)};
  }
  VELMORA_RECORD(Transcript)
};

// Reply to 163.
struct TranscribeStatusReply {
  bool Available = false;
  bool Configured = false;
  base::Bytes Key;
  std::string Provider;
  std::string Fallback;
  bool AdminsOnly = false;
  static constexpr auto fields() {
    return std::tuple{F(1, &TranscribeStatusReply::Available), F(2, &TranscribeStatusReply::Configured),
                      F(3, &TranscribeStatusReply::Key),       F(4, &TranscribeStatusReply::Provider),
                      F(5, &TranscribeStatusReply::Fallback),  F(6, &TranscribeStatusReply::AdminsOnly)};
  }
  VELMORA_RECORD(TranscribeStatusReply)
};

}  // namespace velmora::proto
