// Decodes random bytes as one record of the message catalogue (the first byte picks which) and
// checks that what decodes is written back stably: encoding the decoded record, decoding that and
// encoding again gives the same bytes. One selector checks time-zone names against a plain reading
// of the same rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/call_signal.h"
#include "store/family_note.h"
#include "store/file_link.h"
#include "store/link_signal.h"
#include "proto/admin.h"
#include "proto/call.h"
#include "proto/delivery.h"
#include "proto/edge.h"
#include "proto/relay.h"
#include "proto/service.h"
#include "proto/timezone.h"

namespace {

using velmora::base::Bytes;
using velmora::base::BytesView;

// Checks one record type R by a round trip. The input itself is not compared with the first
// encoding, only the first encoding with the second, so input that decodes but isn't in the form
// Marshal writes is no failure.
template <class R>
void check(BytesView in) {
  R r;
  // Refused input is an ordinary outcome and ends the check without an abort.
  if (!r.Unmarshal(in).ok()) {
    (void)velmora::proto::Marshal(r);  // a partly read record must still be writable
    return;
  }
  Bytes once = velmora::proto::Marshal(r);
  R again;
  // Bytes written by Marshal must be accepted by Unmarshal of the same type.
  if (!again.Unmarshal(once).ok()) std::abort();
  if (velmora::proto::Marshal(again) != once) std::abort();
}

// Spelled out as ASCII ranges, so the locale plays no part. The slash is left out because
// plainZone counts it separately.
bool zoneChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
         c == '-';
}

// The zone-name rule read plainly, to hold the pattern against.
bool plainZone(std::string_view s) {
  // The empty test also guards the read of s[0] below.
  if (s.empty() || s.size() > 64) return false;
  if (!((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) return false;
  int slashes = 0;
  for (size_t k = 1; k < s.size(); ++k) {
    if (s[k] == '/') {
      // Allows two slashes, each followed by something other than a slash:
      // "America/Argentina/Buenos_Aires" passes, while "Europe/", "A//B" and "A/B/C/D" fail. The
      // end test comes before s[k + 1], which keeps that read inside the text.
      if (++slashes > 2 || k + 1 == s.size() || s[k + 1] == '/') return false;
    } else if (!zoneChar(s[k])) {
      return false;
    }
  }
  return true;
}

// Aborts on a disagreement in either direction, whether the name is wrongly accepted or wrongly
// refused.
void checkZone(BytesView in) {
  std::string_view s(reinterpret_cast<const char*>(in.data()), in.size());
  if (velmora::proto::ValidTimeZone(s) != plainZone(s)) std::abort();
}

using Checker = void (*)(BytesView);

namespace p = velmora::proto;
namespace s = velmora::store;

// The position in this table is the selector, so inserting or reordering entries changes which
// record a saved input reaches. With 66 entries, checkZone sits at 65 and is picked by first bytes
// 65, 131 and 197. Beyond 256 entries, one byte could no longer reach them all.
constexpr Checker kCheckers[] = {
    check<p::Send>,          check<p::SendOK>,       check<p::SendDirect>,     check<p::Message>,
    check<p::Direct>,        check<p::Ack>,          check<p::CreateInvite>,   check<p::Invite>,
    check<p::Stats>,         check<p::FileCreate>,   check<p::FileInfo>,       check<p::FileChunk>,
    check<p::FileRef>,       check<p::SendQuery>,    check<p::SendResult>,     check<p::SendStatusReply>,
    check<p::PushSet>,       check<p::Keepalive>,    check<p::Target>,         check<p::DeviceInfo>,
    check<p::UserInfo>,      check<p::UserList>,     check<p::InviteRoom>,     check<p::InviteInfo>,
    check<p::InviteList>,    check<p::RoomInfo>,     check<p::RoomList>,       check<p::RoomSettings>,
    check<p::Setting>,       check<p::ServerSettings>, check<p::AuditQuery>,   check<p::AuditEntry>,
    check<p::AuditList>,     check<p::PanicPIN>,     check<p::Panic>,          check<p::WipeOrder>,
    check<p::MySettings>,    check<p::KeyOwner>,     check<p::AgentRules>,     check<p::AgentInfo>,
    check<p::AgentList>,     check<p::BotStatusReply>, check<p::SupportRoom>,  check<p::SupportStatusReply>,
    check<p::SupportAdmin>,  check<p::Sealed>,       check<p::Transcribe>,     check<p::TranscribeQueued>,
    check<p::Transcript>,    check<p::TranscribeStatusReply>, check<p::EdgeInfo>, check<p::EdgeList>,
    check<p::Probe>,         check<p::LinkInfo>,     check<p::LinkOpen>,       check<p::LinkData>,
    check<p::LinkWait>,      check<p::LinkClose>,    check<p::CallSignal>,     check<p::TurnServer>,
    check<p::TurnCreds>,     check<s::CallSignal>,   check<s::FamilyNote>,     check<s::LinkSignal>,
    check<s::FileLink>,      checkZone,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no selector, and size - 1 below would wrap around.
  if (size == 0) return 0;
  constexpr size_t n = sizeof(kCheckers) / sizeof(kCheckers[0]);
  // The selector byte is not part of the record; a one-byte input hands the checker an empty view.
  kCheckers[data[0] % n](BytesView(data + 1, size - 1));
  return 0;
}
