// Every record of the delivery, administration, service, edge, relay and call catalogue: a full
// round trip with every field set, the wire's field numbers in order, and the fixed byte examples.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "proto/admin.h"
#include "proto/call.h"
#include "proto/delivery.h"
#include "proto/edge.h"
#include "proto/relay.h"
#include "proto/service.h"

namespace velmora::proto {
namespace {

using base::Bytes;

// The field numbers of an encoding, in wire order.
std::vector<uint64_t> wireFields(const Bytes& b) {
  // Only the outer level is walked: a nested record counts as one field, and a list gives its
  // number once per written element.
  std::vector<uint64_t> out;
  Decoder d(b);
  while (d.Next()) out.push_back(d.Field);
  // Next returns false both at the end and on malformed input, so without this check a broken
  // encoding would look like a shorter one.
  EXPECT_TRUE(d.Err.ok());
  return out;
}

// Counts from 1 and includes n: upTo(3) is {1, 2, 3}. It suits records whose field numbers have no
// gap.
std::vector<uint64_t> upTo(uint64_t n) {
  std::vector<uint64_t> v;
  for (uint64_t k = 1; k <= n; ++k) v.push_back(k);
  return v;
}

// Hides the record type behind a plain function, so that checks of unrelated records fit in one
// vector and run in one loop.
struct Case {
  std::string name;
  std::function<void()> check;
};

// r must have every field set (one element per list), so that the wire shows each field once.
template <class R>
Case roundTrip(std::string name, R r, std::vector<uint64_t> fields) {
  // The record and the expected numbers are captured by value, because the check runs long after
  // the arguments of roundTrip are gone.
  return Case{name, [name, r, fields] {
                // The assertions below are the same source lines for every record, so the trace is
                // what tells which record failed.
                SCOPED_TRACE(name);
                Bytes wire = Marshal(r);
                // A member left at zero or empty is not written, so its number would be absent
                // here. This also catches a new field that the sample does not set.
                EXPECT_EQ(wireFields(wire), fields);
                R back;
                // A failed assertion returns from this lambda only, and the remaining records are
                // still checked.
                ASSERT_TRUE(back.Unmarshal(wire).ok());
                EXPECT_TRUE(back == r);
                // Comparing the bytes as well does not depend on the record's own operator==,
                // which the line before relies on.
                EXPECT_EQ(Marshal(back), wire);
                R empty;
                // A default record must encode to nothing. A member with a non-zero default would
                // break this, and a reader could not tell an absent field from a set one.
                EXPECT_TRUE(Marshal(empty).empty());
              }};
}

// Filler for ids, keys and signatures, with a different byte for each length. They must not be
// empty, because an empty byte string is left out of the encoding.
const Bytes k16(16, 0xA1);
const Bytes k32(32, 0xB2);
const Bytes k64(64, 0xC3);

TEST(Catalogue, RoundTripsEveryRecord) {
  // The negative LastSeen covers signed values: Int casts -5 to uint64_t, 2^64 - 5, which takes
  // ten varint bytes and must come back as -5. The non-ASCII name shows that strings travel as raw
  // bytes.
  DeviceInfo dev{.ID = 3, .Name = "ноутбук", .Created = 1700000000000, .LastSeen = -5, .Revoked = true,
                 .Online = true, .Client = "velmora-desktop/v0.4.28 windows/amd64", .Caps = 0x2C};
  // Samples that contain others are built after them, dev before user and rules before agent, so
  // one value is checked both alone and nested.
  UserInfo user{.ID = 1, .Username = "anna", .Role = 2, .OwnerID = 9, .Created = 17, .Disabled = true,
                .QuotaMB = 500, .CustomQuota = true, .Devices = {dev}};
  InviteRoom iroom{.ID = 4, .Name = "семья"};
  InviteInfo invite{.ID = 8, .Role = 1, .CreatedBy = "anna", .Created = 10, .Expires = 20, .UsedBy = "boris",
                    .Revoked = true, .ForUser = "vera", .Login = "gleb", .Rooms = {iroom}};
  // This also feeds the RoomSettings case through Settings(), which expects fields 1 to 7, so the
  // members copied there must stay non-zero.
  RoomInfo rinfo{.ID = 5, .Name = "work", .CreatedBy = "anna", .Created = 1, .Members = 3, .Messages = 99,
                 .Archived = true, .NoAgents = true, .RetentionSecs = 3600, .Transcribe = true, .Bot = 2,
                 .BotContext = 50, .Channel = "help"};
  AuditEntry audit{.ID = 77, .Time = 123, .Actor = "anna", .Action = "room.clear", .Detail = "room 5"};
  AgentRules rules{.AgentID = 12, .Muted = true, .Rooms = {4}, .Shared = true};
  AgentInfo agent{.ID = 12, .Username = "helper", .Created = 3, .Disabled = true, .Online = true, .Rules = rules};
  SendResult result{.ClientID = k16, .State = 1, .RoomID = 5, .ID = 1000, .Time = 1700000000001};
  SupportRoom sroom{.Room = 6, .Name = "Помощь", .Shared = true, .Paused = true};
  EdgeInfo edge{.Name = "eu-1", .Addr = "edge.example.org:443", .Region = "eu"};
  TurnServer turn{.URLs = {"turns:turn.example.org:5349"}, .Username = "u", .Password = "p", .Name = "main",
                  .Region = "eu"};

  // Two cases do not use upTo. Direct expects {1, 2, 4} because its table has no field 3.
  // MySettings ends with 9 because its Unknown bytes 0x12 0x05 are themselves a field 9, written
  // after the eight known ones. Stats is filled by position, so its values follow the declaration
  // order of the members.
  std::vector<Case> cases = {
      // Delivery, invitations, statistics and files.
      roundTrip("Send", Send{.RoomID = 5, .Body = {1, 2, 3}, .ClientID = k16, .Quiet = true}, upTo(4)),
      roundTrip("SendOK", SendOK{.ID = 1000, .Time = -1}, upTo(2)),
      roundTrip("SendDirect", SendDirect{.ToDevice = 3, .Body = {9}}, upTo(2)),
      roundTrip("Message",
                Message{.ID = 1, .RoomID = 2, .SenderID = 3, .Time = 4, .Body = k16, .SenderAdmin = true},
                upTo(6)),
      roundTrip("Direct", Direct{.ID = 1, .SenderID = 2, .Body = {7}}, {1, 2, 4}),
      roundTrip("Ack", Ack{.RoomID = 1, .UpTo = 2, .DirectID = 3}, upTo(3)),
      roundTrip("CreateInvite", CreateInvite{.Role = 1, .TTLSeconds = 86400, .Login = "gleb", .Rooms = {5}},
                upTo(4)),
      roundTrip("Invite", Invite{.Code = "abc", .ExpiresAt = 99, .Login = "gleb", .Rooms = {5}}, upTo(4)),
      roundTrip("Stats",
                Stats{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, upTo(18)),
      roundTrip("FileCreate", FileCreate{.RoomID = 5, .Size = 1 << 20}, upTo(2)),
      roundTrip("FileInfo",
                FileInfo{.ID = 1, .RoomID = 2, .Size = 3, .Chunks = 4, .Received = 5, .Expires = 6}, upTo(6)),
      roundTrip("FileChunk", FileChunk{.FileID = 1, .Index = 2, .Data = k32}, upTo(3)),
      roundTrip("FileRef", FileRef{.FileID = 1, .Index = 2}, upTo(2)),
      roundTrip("SendQuery", SendQuery{.ClientIDs = {k16}, .Cancel = true}, upTo(2)),
      roundTrip("SendResult", result, upTo(5)),
      roundTrip("SendStatusReply", SendStatusReply{.Results = {result}}, upTo(1)),
      roundTrip("PushSet", PushSet{.URL = "https://push.example.org/x"}, upTo(1)),
      roundTrip("Keepalive", Keepalive{.IdleSecs = 150}, upTo(1)),
      // Administration.
      roundTrip("Target",
                Target{.UserID = 1, .DeviceID = 2, .InviteID = 3, .RoomID = 4, .Value = 5, .On = true}, upTo(6)),
      roundTrip("DeviceInfo", dev, upTo(8)),
      roundTrip("UserInfo", user, upTo(9)),
      roundTrip("UserList", UserList{.Users = {user}}, upTo(1)),
      roundTrip("InviteRoom", iroom, upTo(2)),
      roundTrip("InviteInfo", invite, upTo(10)),
      roundTrip("InviteList", InviteList{.Invites = {invite}}, upTo(1)),
      roundTrip("RoomInfo", rinfo, upTo(13)),
      roundTrip("RoomList", RoomList{.Rooms = {rinfo}}, upTo(1)),
      roundTrip("RoomSettings", rinfo.Settings(), upTo(7)),
      roundTrip("Setting", Setting{.Key = "max_upload_mb", .Value = 100}, upTo(2)),
      roundTrip("ServerSettings", ServerSettings{.Settings = {Setting{.Key = "a", .Value = 1}}}, upTo(1)),
      roundTrip("AuditQuery", AuditQuery{.Before = 40, .Limit = 50}, upTo(2)),
      roundTrip("AuditEntry", audit, upTo(5)),
      roundTrip("AuditList", AuditList{.Entries = {audit}}, upTo(1)),
      roundTrip("PanicPIN", PanicPIN{.Old = "1234", .New = "987654"}, upTo(2)),
      roundTrip("Panic", Panic{.Level = kPanicAll, .PIN = "987654", .Time = 1700000000000, .Sig = k64}, upTo(4)),
      roundTrip("WipeOrder", WipeOrder{.Time = 1700000000000, .SignKey = k32, .Sig = k64}, upTo(3)),
      roundTrip("MySettings",
                MySettings{.Theme = "dark", .Notify = 1, .HideReadReceipts = true, .VideoQuality = 3,
                           .AgentMuted = true, .AgentRooms = {4}, .TimeZoneMode = 2, .TimeZone = "Europe/Moscow",
                           .Unknown = {0x12, 0x05}},
                {1, 2, 3, 4, 5, 6, 7, 8, 9}),
      roundTrip("KeyOwner", KeyOwner{.SignKey = k32, .UserID = 1, .Role = 2}, upTo(3)),
      roundTrip("AgentRules", rules, upTo(4)),
      roundTrip("AgentInfo", agent, upTo(6)),
      roundTrip("AgentList", AgentList{.Agents = {agent}}, upTo(1)),
      // Services.
      roundTrip("BotStatusReply",
                BotStatusReply{.Available = true, .Configured = true, .Login = "bot", .Model = "m", .Key = k32,
                               .Voice = true},
                upTo(6)),
      roundTrip("SupportRoom", sroom, upTo(4)),
      roundTrip("SupportStatusReply",
                SupportStatusReply{.Available = true, .Login = "support", .Key = k32,
                                   .BaseURL = "https://example.org/s", .Rooms = {sroom}},
                upTo(5)),
      roundTrip("SupportAdmin", SupportAdmin{.Sealed = {1}, .Room = 6}, upTo(2)),
      roundTrip("Sealed", Sealed{.Sealed = {1, 2}}, upTo(1)),
      roundTrip("Transcribe",
                Transcribe{.RoomID = 1, .MsgID = 2, .FileID = 3, .Sealed = {4}, .Again = true}, upTo(5)),
      roundTrip("TranscribeQueued", TranscribeQueued{.Status = kTranscribedBefore}, upTo(1)),
      roundTrip("Transcript",
                Transcript{.RoomID = 1, .MsgID = 2, .Field3 = 3, .Sealed = {4}, .Provider = "gemini",
                           .Field6 = "six", .Error = "no_speech", .Field8 = 8},
                upTo(8)),
      roundTrip("TranscribeStatusReply",
                TranscribeStatusReply{.Available = true, .Configured = true, .Key = k32, .Provider = "gemini",
                                      .Fallback = "openrouter", .AdminsOnly = true},
                upTo(6)),
      // Edges, relayed file links and calls.
      roundTrip("EdgeInfo", edge, upTo(3)),
      roundTrip("EdgeList", EdgeList{.Edges = {edge}}, upTo(1)),
      roundTrip("Probe", Probe{.Size = kProbeSize}, upTo(1)),
      roundTrip("LinkInfo", LinkInfo{.Allowed = true, .MinMB = 100, .Kbps = 400, .CallKbps = 100}, upTo(4)),
      roundTrip("LinkOpen", LinkOpen{.Room = 1, .Peer = 2, .Session = k16, .Kbps = 400}, upTo(4)),
      roundTrip("LinkData", LinkData{.Session = k16, .Body = {5, 6}}, upTo(2)),
      roundTrip("LinkWait", LinkWait{.RetryMs = 2500, .Kbps = 50}, upTo(2)),
      roundTrip("LinkClose", LinkClose{.Session = k16, .Code = 1}, upTo(2)),
      roundTrip("CallSignal", CallSignal{.ToDevice = 7, .SenderID = 8, .Body = {1}, .Ring = kRingCall}, upTo(4)),
      roundTrip("TurnServer", turn, upTo(5)),
      roundTrip("TurnCreds",
                TurnCreds{.URLs = {"stun:stun.example.org"}, .Username = "u", .Password = "p",
                          .TTLSeconds = 3600, .Servers = {turn}},
                upTo(5)),
  };
  for (const Case& c : cases) c.check();
}

// Checks the encoding alone against literal bytes. A round trip cannot notice a field number that
// changes for writing and reading together, but these bytes can.
struct BytesCase {
  std::string name;
  Bytes got;
  Bytes want;
};

TEST(Catalogue, FixedBytes) {
  // Numbers above 127 take several bytes, seven bits each, lowest first: 300 is 0xAC 0x02, as 44 +
  // 2 * 128. A zero or empty list element is skipped, so rooms 5, 0, 7 arrive as 5, 7 and
  // positions in such a list carry no meaning. The 45 s ping gives 2 * 45 + 60 = 150, or 0x96
  // 0x01, while the 10 s ping is first raised to 30 and gives 120, or 0x78.
  BytesCase cases[] = {
      {"Target with a user and the switch", Marshal(Target{.UserID = 7, .On = true}), {0x02, 0x07, 0x0C, 0x01}},
      {"Target with nothing set", Marshal(Target{}), {}},
      {"RoomSettings with only Archived", Marshal(RoomSettings{.RoomID = 9, .Archived = true}),
       {0x02, 0x09, 0x04, 0x01}},
      {"BotStatusReply available with voice", Marshal(BotStatusReply{.Available = true, .Voice = true}),
       {0x02, 0x01, 0x0C, 0x01}},
      {"Probe of the client's size", Marshal(Probe{.Size = kProbeSize}), {0x02, 0x80, 0x80, 0x02}},
      {"CallSignal to device 7, empty body, no ring", Marshal(CallSignal{.ToDevice = 7}), {0x02, 0x07}},
      {"MySettings AgentRooms 5, 0, 7", Marshal(MySettings{.AgentRooms = {5, 0, 7}}), {0x0C, 0x05, 0x0C, 0x07}},
      {"AgentRules Rooms 5, 0, 7", Marshal(AgentRules{.Rooms = {5, 0, 7}}), {0x06, 0x05, 0x06, 0x07}},
      {"Ack of a direct message", Marshal(Ack{.DirectID = 300}), {0x06, 0xAC, 0x02}},
      {"read receipt Send has no client id", Marshal(Send{.RoomID = 1, .Body = {0xEE}, .Quiet = true}),
       {0x02, 0x01, 0x05, 0x01, 0xEE, 0x08, 0x01}},
      {"CreateInvite Rooms 0, 5", Marshal(CreateInvite{.Rooms = {0, 5}}), {0x08, 0x05}},
      {"LinkOpen request without a rate", Marshal(LinkOpen{.Room = 1, .Peer = 2, .Session = {0xAA}}),
       {0x02, 0x01, 0x04, 0x02, 0x07, 0x01, 0xAA}},
      {"TurnServer skips an empty URL", Marshal(TurnServer{.URLs = {"a", "", "b"}}),
       {0x03, 0x01, 'a', 0x03, 0x01, 'b'}},
      {"SupportAdmin for \"set\" has no room", Marshal(SupportAdmin{.Sealed = {0x01}}), {0x03, 0x01, 0x01}},
      {"LinkClose as this client sends it", Marshal(LinkClose{.Session = {0xAB}, .Code = 1}),
       {0x03, 0x01, 0xAB, 0x04, 0x01}},
      {"Keepalive for a 45 s ping", Marshal(KeepaliveFor(std::chrono::seconds(45))), {0x02, 0x96, 0x01}},
      {"Keepalive for a 10 s ping", Marshal(KeepaliveFor(std::chrono::seconds(10))), {0x02, 0x78}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// The outer framing is sound: entry one has 3 bytes and entry two has 4. Only inside the second
// does the length 9 run past the 2 bytes left, so the error has to travel up from the nested
// record.
TEST(Catalogue, NestedEntryFailureFailsTheList) {
  // Two edges; the second announces a 9-byte name with 2 bytes left.
  Bytes wire = {0x03, 0x03, 0x03, 0x01, 'a', 0x03, 0x04, 0x03, 0x09, 'b', 'c'};
  EdgeList list;
  // A failed decode does not undo what was read before it, so a caller must look at the status
  // before using the list.
  EXPECT_TRUE(list.Unmarshal(wire).Is(ErrMalformed));
  // Stops the test on a wrong count, since the next lines index both entries.
  ASSERT_EQ(list.Edges.size(), 2u) << "the failing entry is still added";
  EXPECT_EQ(list.Edges[0].Name, "a");
  // The decoder compares the length with the remaining input before handing out a value, so the
  // name stays empty and does not become "bc".
  EXPECT_EQ(list.Edges[1].Name, "");
}

// Covers both forms of the reply: a Servers list, whose order must survive, and top-level
// credentials with no list.
TEST(Catalogue, TurnCredsServersInOrder) {
  // Each nested server carries its own URLs list, so this also shows that the elements of one do
  // not run into the other.
  TurnCreds two{.Servers = {TurnServer{.URLs = {"turn:a"}}, TurnServer{.URLs = {"turn:b"}}}};
  TurnCreds back;
  ASSERT_TRUE(back.Unmarshal(Marshal(two)).ok());
  ASSERT_EQ(back.Servers.size(), 2u);
  EXPECT_EQ(back.Servers[0].URLs, std::vector<std::string>{"turn:a"});
  EXPECT_EQ(back.Servers[1].URLs, std::vector<std::string>{"turn:b"});

  TurnCreds top{.URLs = {"stun:x", "turn:y"}, .Username = "u", .Password = "p", .TTLSeconds = 600};
  TurnCreds topBack;
  ASSERT_TRUE(topBack.Unmarshal(Marshal(top)).ok());
  // Decoding does not build a server entry from the top-level members, so a reader has to handle
  // the empty list itself.
  EXPECT_TRUE(topBack.Servers.empty());
  EXPECT_EQ(topBack.URLs, top.URLs);
}

}  // namespace
}  // namespace velmora::proto
