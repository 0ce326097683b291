// The small plaintext records one device seals for another: call signals, family notes and
// file-link signals.
#include <gtest/gtest.h>

#include "store/call_signal.h"
#include "store/family_note.h"
#include "store/link_signal.h"

namespace velmora::store {
namespace {

using base::Bytes;

// Decodes the record twice: once for its field numbers in wire order, once into a fresh record.
// The list is needed because two swapped numbers would still survive a round trip if writing and
// reading agreed. The loop takes no values, so Next has to step over them.
template <class R>
void expectRoundTrip(const R& r, std::vector<uint64_t> wantFields) {
  Bytes wire = proto::Marshal(r);
  std::vector<uint64_t> fields;
  proto::Decoder d(wire);
  while (d.Next()) fields.push_back(d.Field);
  EXPECT_EQ(fields, wantFields);
  R back;
  ASSERT_TRUE(back.Unmarshal(wire).ok());
  EXPECT_TRUE(back == r);
}

TEST(PlaintextRecords, RoundTrip) {
  // Each field gets a value that is not zero or empty, since such fields are left off the wire and
  // would be missing from the list.
  expectRoundTrip(CallSignal{.CallID = Bytes(16, 7), .RoomID = 5, .Kind = kCallOffer, .Video = true,
                             .Data = "v=0\r\n", .Time = 1700000000000},
                  {1, 2, 3, 4, 5, 6});
  expectRoundTrip(FamilyNote{.Kind = kFamilyConfirmed, .Login = "vera", .Proof = Bytes(32, 1), .Device = 9,
                             .SignKey = Bytes(32, 2), .Health = R"({"screenLock":true})", .Time = 5},
                  {1, 2, 3, 4, 5, 6, 7});
  expectRoundTrip(LinkSignal{.Offer = Bytes(16, 1), .Session = Bytes(16, 2), .Kind = kLinkGet, .From = 3,
                             .Key = Bytes(32, 4), .Nets = {"192.168.1.0/24"}, .Lan = {"192.168.1.5:40000"},
                             .Reason = 1, .After = 60, .Time = 6},
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
}

TEST(PlaintextRecords, Bytes) {
  // A tag is the field number shifted left by one: RoomID is field 2, so 0x04, and Kind is field
  // 3, so 0x06. The low bit marks a value with a length in front.
  EXPECT_EQ(proto::Marshal(CallSignal{.RoomID = 2, .Kind = kCallRing}), (Bytes{0x04, 0x02, 0x06, 0x01}));
  // A negative clock is written as its unsigned bits and reads back.
  CallSignal neg{.Time = -1};
  Bytes wire = proto::Marshal(neg);
  // One tag byte and ten value bytes: 64 set bits at seven per byte fill nine bytes and leave one
  // bit over.
  EXPECT_EQ(wire.size(), 11u);
  CallSignal back;
  ASSERT_TRUE(back.Unmarshal(wire).ok());
  EXPECT_EQ(back.Time, -1);
  // Several networks and addresses keep their order; empty ones are not written.
  LinkSignal s{.Nets = {"10.0.0.0/8", "", "192.168.0.0/16"}};
  LinkSignal sBack;
  ASSERT_TRUE(sBack.Unmarshal(proto::Marshal(s)).ok());
  EXPECT_EQ(sBack.Nets, (std::vector<std::string>{"10.0.0.0/8", "192.168.0.0/16"}));
}

TEST(PlaintextRecords, DecoderErrorKeepsWhatWasRead) {
  // Kind 4, then a Login announcing 9 bytes with 2 left.
  FamilyNote n;
  EXPECT_TRUE(n.Unmarshal(Bytes{0x02, 0x04, 0x05, 0x09, 'a', 'b'}).Is(proto::ErrMalformed));
  // Fields are stored as they are read, so after an error the record may be half filled.
  EXPECT_EQ(n.Kind, 4u);
  EXPECT_EQ(n.Login, "");
  LinkSignal s;
  // 0x80 says that another byte of the number follows, and the input ends there.
  EXPECT_TRUE(s.Unmarshal(Bytes{0x06, 0x80}).Is(proto::ErrMalformed));
}

TEST(CallSignal, RingForKind) {
  // Indexed by kind: 1 gives 1, while 2, 4 and 5 give 2. Kind 0, kind 3 and those from 6 to 12
  // give 0.
  const uint64_t want[] = {0, 1, 2, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0};
  for (uint64_t kind = 0; kind <= 12; ++kind) EXPECT_EQ(RingFor(kind), want[kind]) << kind;
}

TEST(CallPeer, Json) {
  base::Json j = CallPeer{.Device = 3, .UserID = 1, .User = "anna"};
  // The whole text is compared, so key names and their order count too.
  EXPECT_EQ(base::DumpJson(j), R"({"device":3,"user":"anna","userId":1})");
}

}  // namespace
}  // namespace velmora::store
