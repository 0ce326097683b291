// The protocol's catalogue of numbers: message types, the server's feature bits, device capability
// bits, member roles and the server's error codes with the texts the client recognises in them.
// Records live elsewhere (session.h, delivery.h, admin.h, ...); this header only names numbers.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::proto {

// Message type of a frame. Each name says what the frame carries; the comment gives the payload and,
// for requests, the record of a successful reply ("none" when only success matters).
enum Type : uint8_t {
  TypeError = 1,              // reply: Error, the failure of any request
  TypePing = 2,               // Empty → none; sent by the keep-alive thread
  TypeHello = 4,              // Hello → Challenge; first request on every link
  TypeRegister = 6,           // Register → AuthOK
  TypeLogin = 7,              // Login → none
  TypeCreateRoom = 9,         // CreateRoom → Room
  TypeAddMember = 10,         // MemberChange → Room
  TypeRemoveMember = 11,      // MemberChange → Room
  TypeListRooms = 12,         // Empty → Rooms
  TypeRoom = 13,              // push: Room created or changed, or this user added
  TypeSend = 15,              // Send → SendOK
  TypeMessage = 17,           // push: Message
  TypeSendDirect = 18,        // SendDirect → none
  TypeDirect = 19,            // push: Direct
  TypeSync = 20,              // Empty → none; the server pushes again what is unacknowledged
  TypeAck = 22,               // Ack → none
  TypeCreateInvite = 24,      // CreateInvite → Invite
  TypeStats = 26,             // Empty → Stats
  TypeFileCreate = 48,        // FileCreate → FileInfo
  TypeFileUpload = 50,        // FileChunk → none
  TypeFileDownload = 51,      // FileRef → FileChunk
  TypeFileStat = 52,          // FileRef → FileInfo
  TypeFileDone = 53,          // FileRef → none; this device has the whole file
  TypeCallSignal = 80,        // request and push: CallSignal → none
  TypeTurnCreds = 81,         // Empty → TurnCreds
  TypeListUsers = 96,         // Empty → UserList
  TypeSetRole = 98,           // Target → none
  TypeBlockUser = 99,         // Target → none
  TypeRevokeDevice = 100,     // Target → none
  TypeResetUser = 101,        // Target → Invite
  TypeSetQuota = 102,         // Target → none
  TypeListInvites = 103,      // Empty → InviteList
  TypeRevokeInvite = 105,     // Target → none
  TypeListAllRooms = 106,     // Empty → RoomList
  TypeRoomSettings = 108,     // RoomSettings → Room
  TypeClearRoom = 109,        // Target → none
  TypeGetServerSettings = 110,  // Empty → ServerSettings
  TypeSetServerSettings = 112,  // ServerSettings → ServerSettings
  TypeAudit = 113,            // AuditQuery → AuditList
  TypeSetPanicPIN = 115,      // PanicPIN → none
  TypePanic = 116,            // Panic → none
  TypeGetMySettings = 117,    // Empty → MySettings
  TypeSetMySettings = 119,    // MySettings → MySettings
  TypeMyDevices = 120,        // Empty → UserList: this user with their devices
  TypeWipeOrder = 121,        // push: WipeOrder
  TypeCreateDeviceInvite = 122,  // CreateInvite → Invite, for another device of this user
  TypeKeyOwner = 123,         // KeyOwner → KeyOwner
  TypeSendQuery = 128,        // SendQuery → SendStatusReply
  TypePushSet = 144,          // PushSet → none
  TypeKeepalive = 145,        // Keepalive → none
  TypeTranscribe = 160,       // Transcribe → TranscribeQueued
  TypeTranscript = 162,       // push: Transcript
  TypeTranscribeStatus = 163,  // Empty → TranscribeStatusReply
  TypeTranscribeAdmin = 165,  // Sealed → Sealed
  TypeListAgents = 176,       // Empty → AgentList
  TypeAgentRules = 178,       // AgentRules → AgentList
  TypeDeleteAgent = 179,      // Target → none
  TypeBotStatus = 192,        // Empty → BotStatusReply
  TypeBotAdmin = 194,         // Sealed → Sealed
  TypeSupportStatus = 208,    // Empty → SupportStatusReply
  TypeSupportAdmin = 210,     // SupportAdmin → Sealed
  TypePush211 = 211,          // push whose payload is never read; it only raises a client event
  TypeListEdges = 224,        // Empty → EdgeList
  TypeProbe = 226,            // Probe → a frame of type TypeProbeReply
  TypeProbeReply = 227,       // reply to a probe; payload ignored
  TypeLinkInfo = 240,         // Empty → LinkInfo
  TypeLinkOpen = 241,         // request and push: LinkOpen → LinkInfo
  TypeLinkData = 242,         // request and push: LinkData → none, or TypeLinkWait
  TypeLinkWait = 243,         // reply to link data: the sender should wait
  TypeLinkClose = 244,        // request and push: LinkClose → none
};

// Bit 0 of a frame's flags marks a reply; no other bit means anything.
inline constexpr uint8_t FlagReply = 0x01;
inline constexpr bool IsReply(uint8_t flags) { return (flags & FlagReply) != 0; }

// Server feature bits (`Features` of Challenge). The client tests them before the matching requests.
inline constexpr uint64_t FeatureDedup = 0x1;          // room messages de-duplicated by client id
inline constexpr uint64_t FeatureMutations = 0x2;      // edits, deletions, reactions, pins
inline constexpr uint64_t FeatureBackground = 0x4;     // wake-up addresses (144), keep-alive allowances (145)
inline constexpr uint64_t FeatureCallWake = 0x8;       // waking devices for calls
inline constexpr uint64_t FeatureVersion = 0x10;       // Challenge carries a version text
inline constexpr uint64_t FeatureTranscribe = 0x20;    // server transcription (160–165)
inline constexpr uint64_t FeatureAgentRules = 0x40;    // per-agent rules and deletion (176–179)
inline constexpr uint64_t FeatureBot = 0x80;           // chat-bot service (192, 194)
inline constexpr uint64_t FeatureSupport = 0x100;      // support service (208, 210)
inline constexpr uint64_t FeatureFamily = 0x200;       // family invites
inline constexpr uint64_t FeatureTimeZones = 0x400;    // members' shared time zones
inline constexpr uint64_t FeatureEdges = 0x800;        // edge relays (224) and the direct-path probe (226)
inline constexpr uint64_t FeatureFileLinks = 0x1000;   // relayed file links (240–244)

// Device capability bits (`Caps` of Hello and Device).
inline constexpr uint64_t CapMutations = 0x1;     // keeps a message database and applies changes
inline constexpr uint64_t CapPhone = 0x2;         // a phone; never set by this program
inline constexpr uint64_t CapAlways4 = 0x4;       // set by every device of this program, read by nobody
inline constexpr uint64_t CapAlways8 = 0x8;       // likewise
inline constexpr uint64_t CapFileLinks = 0x10;    // accepts file links
inline constexpr uint64_t CapReactions = 0x20;    // shows the extended set of reactions
// What this program always announces; CapFileLinks and CapMutations are added as they apply.
inline constexpr uint64_t CapsAlways = CapAlways4 | CapAlways8 | CapReactions;

// Member roles (`Role` of Member, AuthOK and the administration records).
inline constexpr uint64_t RoleMember = 0;
inline constexpr uint64_t RoleAdmin = 1;
inline constexpr uint64_t RoleOwner = 2;
inline constexpr uint64_t RoleAgent = 3;  // the account of an AI agent

// Server error codes (`Code` of Error).
inline constexpr uint64_t CodeUnavailable = 1;  // a service behind the server did not answer
inline constexpr uint64_t CodeBadRequest = 2;
inline constexpr uint64_t CodeAuth = 3;         // invalid invite, device disabled, wrong panic PIN
inline constexpr uint64_t CodeForbidden = 4;    // not permitted, or switched off on the server or room
inline constexpr uint64_t CodeNotFound = 5;     // no such user/room/agent, device offline, file gone
inline constexpr uint64_t CodeLimit = 6;        // a limit was reached
inline constexpr uint64_t CodeQuota = 7;        // quota exceeded
inline constexpr uint64_t CodeConflict = 8;     // the server already holds it (login taken, ...)

// Server texts recognised inside error replies; the comment says how each is matched.
inline constexpr std::string_view TextPanicPIN = "panic PIN";                       // contained, code 3
inline constexpr std::string_view TextNotAllowedInRoom = "not allowed in room ";    // prefix, code 4
inline constexpr std::string_view TextOwnerOnly = "can only be changed by the owner";  // suffix, code 4
inline constexpr std::string_view TextUnknownUser = "unknown user";                 // prefix, code 5
inline constexpr std::string_view TextNoSuchRoom = "no such room";                  // whole, code 5
inline constexpr std::string_view TextStorageFull = "server storage is full";       // whole, code 6
inline constexpr std::string_view TextTooManyMessages = "too many messages, wait a minute";  // whole, code 6
inline constexpr std::string_view TextUsernameTaken = "username taken";             // whole, code 8

}  // namespace velmora::proto
