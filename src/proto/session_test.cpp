/*
 * Pins the wire form of the session records byte by byte, then plays the login exchange end to
 * end. One group of records is marshalled, compared with hand-written hex and read back; another
 * is read straight from hand-written hex. Smaller tests cover values derived from a record: the
 * capped de-duplication window, the error made from a failure reply, and a room's settings. In the
 * last test a server thread and the client trade frames over a socket pair, each through its own
 * FdStream, and the thread's findings are checked after it is joined.
 */
#include "proto/session.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/random.h"
#include "base/sodium_init.h"
#include "base/stream.h"
#include "proto/admin.h"
#include "proto/frame.h"

namespace velmora::proto {
namespace {

using base::Bytes;

// Messages are spelled in hex so that tags, lengths and text can be joined as strings: hex turns
// such a string into bytes, and hexOf turns readable text into its hex digits.
Bytes hex(const std::string& s) { return base::FromHex(s).value(); }
std::string hexOf(std::string_view s) { return base::Hex(base::AsBytes(s)); }
// Takes the byte as two hex digits, so rep("07", 64) is 128 characters standing for 64 bytes.
std::string rep(const std::string& byteHex, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += byteHex;
  return s;
}

TEST(Session, HelloText) {
  // Version and platform are literal here, in the Hello case and in the handshake test, so a
  // change to the constants behind HelloClient must be matched in each place.
  EXPECT_EQ(HelloClient(), "velmora-desktop/v0.4.28 linux/amd64");
  EXPECT_EQ(HelloClient("other"), "other/v0.4.28 linux/amd64");
  // 0x04 + 0x08 + 0x20.
  EXPECT_EQ(CapsAlways, 0x2Cu);
}

// The written form of every record the client sends, byte for byte, and that it reads back.
TEST(Session, WrittenRecordsExactBytes) {
  // marshal runs inside the loop, under the case's trace, and wire is the expected result in
  // lowercase hex. readsBack gets the bytes actually produced, not the expected ones.
  struct Case {
    const char* name;
    std::function<Bytes()> marshal;
    std::string wire;
    std::function<bool(base::BytesView)> readsBack;
  };
  // Builds a reader that decodes into a fresh record and compares it with its own copy of rec.
  // decltype(rec) names the declared type, so got can be modified although the captured copy is
  // const inside the lambda.
  auto same = [](auto rec) {
    return [rec](base::BytesView b) {
      decltype(rec) got;
      return got.Unmarshal(b).ok() && got == rec;
    };
  };
  Error err{CodeNotFound, "no such room"};
  // 0x2c with 0x10 and 0x01 gives 0x3d, the final byte of the expected Hello.
  Hello hello{HelloClient(), CapsAlways | CapFileLinks | CapMutations};
  Login login{42, Bytes(64, 0x07)};
  Register reg{"INVITE", "alice", "desk", Bytes(32, 0x01), Bytes(32, 0x02), Bytes(64, 0x03), Bytes(64, 0x04)};
  MemberChange change{3, "bob"};
  CreateRoom create{"Kitchen", true, {"bob", "", "carol"}};
  Device dev{6, 5, "desk", Bytes(32, 0x0a), Bytes(32, 0x0b), Bytes(64, 0x0c), 0x3d};
  Member onlyID{9};
  Room room{.ID = 3,
            .Name = "Kitchen",
            .Epoch = 2,
            .NoAgents = true,
            .Members = {onlyID, Member{}},
            .Archived = true,
            .RetentionSecs = 86400,
            .CreatedBy = 5,
            .Transcribe = true,
            .Bot = 2,
            .BotContext = 30,
            .Channel = "help"};
  Room cleanRoom = room;
  cleanRoom.Members = {onlyID};  // the all-zero member is not on the wire

  // A tag byte is twice the field number, plus one when a length and bytes follow: 0x02 is field 1
  // as a number, 0x05 is field 2 with a length. Numbers are written seven bits at a time, lowest
  // first, with the high bit set while more follow: 86400 is 80 a3 05, or 0 + 35*128 + 5*16384.
  // Zero and empty fields are left out, so Member{9} is just 0209. Where the writer drops a list
  // element, same is given the shortened record.
  const std::vector<Case> cases = {
      {"Error", [&] { return Marshal(err); }, "0205" "050c" + hexOf("no such room"), same(err)},
      {"Hello", [&] { return Marshal(hello); }, "0323" + hexOf("velmora-desktop/v0.4.28 linux/amd64") + "043d",
       same(hello)},
      {"Login", [&] { return Marshal(login); }, "022a" "0540" + rep("07", 64), same(login)},
      {"Register", [&] { return Marshal(reg); },
       "0306" + hexOf("INVITE") + "0505" + hexOf("alice") + "0704" + hexOf("desk") + "0920" + rep("01", 32) +
           "0b20" + rep("02", 32) + "0d40" + rep("03", 64) + "0f40" + rep("04", 64),
       same(reg)},
      {"MemberChange", [&] { return Marshal(change); }, "0203" "0503" + hexOf("bob"), same(change)},
      {"CreateRoom drops the empty login", [&] { return Marshal(create); },
       "0307" + hexOf("Kitchen") + "0401" "0703" + hexOf("bob") + "0705" + hexOf("carol"),
       same(CreateRoom{"Kitchen", true, {"bob", "carol"}})},
      {"Device", [&] { return Marshal(dev); },
       "0206" "0405" "0704" + hexOf("desk") + "0920" + rep("0a", 32) + "0b20" + rep("0b", 32) + "0d40" +
           rep("0c", 64) + "0e3d",
       same(dev)},
      {"Member with a user id alone", [&] { return Marshal(onlyID); }, "0209", same(onlyID)},
      {"empty Member", [] { return Marshal(Member{}); }, "", same(Member{})},
      {"Room leaves out the all-zero member", [&] { return Marshal(room); },
       "0203" "0507" + hexOf("Kitchen") + "0602" "0801" "0b020209" "0c01" "0e80a305" "1005" "1201" "1402" "161e" +
           "1904" + hexOf("help"),
       same(cleanRoom)},
      {"Empty", [] { return Marshal(Empty{}); }, "", [](base::BytesView) { return true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes wire = c.marshal();
    EXPECT_EQ(base::Hex(wire), c.wire);
    EXPECT_TRUE(c.readsBack(wire));
  }
}

// The records only the server writes, read from the server's bytes.
TEST(Session, ReadOnlyRecordsFromServerBytes) {
  const std::string nonce = rep("5a", 32);
  Challenge ch;
  // 0409 is field 2, which Challenge does not list, so reading must step over it. 0700 is an empty
  // Wipe. ff 3f gives 127 + 63*128 = 0x1fff, and five 80 bytes before 20 put 32 at bit 35, which
  // is 2^40.
  ASSERT_TRUE(ch.Unmarshal(hex("0320" + nonce + "0409" "0700" "08ff3f" "0a808080808020" "0d05" + hexOf("1.2.3"))).ok());
  EXPECT_EQ(base::Hex(ch.Nonce), nonce);
  EXPECT_TRUE(ch.Wipe.empty()) << "present but empty is no wipe order";
  EXPECT_EQ(ch.Features, 0x1fffu);
  EXPECT_TRUE(ch.Has(FeatureFileLinks));
  EXPECT_EQ(ch.DedupSecs, uint64_t{1} << 40);
  EXPECT_EQ(ch.DedupWindowSecs(), uint64_t{4294967296});
  EXPECT_EQ(ch.Version, "1.2.3");

  AuthOK ok;
  ASSERT_TRUE(ok.Unmarshal(hex("0205" "0406" "0705" + hexOf("alice") + "0802" "0b20" + rep("09", 32) + "0b00" "0b20" +
                               rep("08", 32)))
                  .ok());
  EXPECT_EQ(ok, (AuthOK{5, 6, "alice", RoleOwner, {Bytes(32, 9), Bytes{}, Bytes(32, 8)}}))
      << "an empty key is kept as an element on reading; only the writer drops it";

  Rooms list;
  // Each 03 starts one room of the list. The first is six bytes long: ID 1, then 0b02 wrapping a
  // member whose user id is 9. The second holds only ID 2.
  ASSERT_TRUE(list.Unmarshal(hex("0306" "02010b020209" "0302" "0202")).ok());
  ASSERT_EQ(list.List.size(), 2u);
  EXPECT_EQ(list.List[0].ID, 1u);
  EXPECT_EQ(list.List[0].Members.size(), 1u);
  EXPECT_EQ(list.List[1].ID, 2u);
}

TEST(Session, DedupWindowCap) {
  // The pairs sit on both sides of the cap: 4294967296 passes unchanged, and one more is cut back
  // to it.
  for (auto [secs, window] : std::vector<std::pair<uint64_t, uint64_t>>{
           {0, 0}, {60, 60}, {4294967296, 4294967296}, {4294967297, 4294967296}, {UINT64_MAX, 4294967296}}) {
    Challenge ch;
    ch.DedupSecs = secs;
    EXPECT_EQ(ch.DedupWindowSecs(), window) << secs;
  }
}

TEST(Session, ServerErrorIsAnErrorValueWithItsCode) {
  Error reply;
  ASSERT_TRUE(reply.Unmarshal(hex("0205" "050c" + hexOf("no such room"))).ok());
  base::Error e = reply.ToError();
  EXPECT_EQ(e.Text(), "no such room") << "no code in the text";
  base::Error wrapped = base::Errorf("client: add member: %w", e);
  // Wrapping with %w must keep the record reachable; the assertion stops the test before the next
  // line would dereference null.
  ASSERT_NE(wrapped.As<Error>(), nullptr);
  EXPECT_EQ(wrapped.As<Error>()->Code, CodeNotFound);
  EXPECT_TRUE(wrapped.Is(e));

  // A reply that does not decode still yields what was read of it.
  Error partial;
  // The text announces 0x0c = 12 bytes but only three follow. Code was decoded before that point
  // and stays 6, while Text stays empty.
  base::Status st = partial.Unmarshal(hex("0206" "050c" + hexOf("too")));
  EXPECT_TRUE(st.Is(ErrMalformed));
  EXPECT_EQ(partial.Code, CodeLimit);
  EXPECT_EQ(partial.ToError().Text(), "");
}

TEST(Session, RoomSettingsCarryTheRoomsValues) {
  Room r{.ID = 3, .Name = "x", .NoAgents = true, .Archived = true, .RetentionSecs = 60, .Transcribe = true, .Bot = 1,
         .BotContext = 12};
  // Name has no place in the settings; the other values set above are copied across, with ID
  // becoming RoomID.
  RoomSettings s = r.Settings();
  EXPECT_EQ(s, (RoomSettings{3, true, true, 60, true, 1, 12}));
}

TEST(Session, MalformedMemberStopsTheRoom) {
  // The second member's devices field runs off its end; the member is kept with what it had, and the
  // room's name after it is not read.
  Room r;
  // The second member spans four bytes: 0202 sets its user id, then 0b09 announces nine bytes when
  // none are left. The failure has to pass from the member up to the room, or the 0502 after it
  // would set Name.
  base::Status st = r.Unmarshal(hex("0203" "0b020201" "0b04" "0202" "0b09" "0502" + hexOf("zz")));
  EXPECT_TRUE(st.Is(ErrMalformed));
  EXPECT_EQ(r.ID, 3u);
  ASSERT_EQ(r.Members.size(), 2u);
  EXPECT_EQ(r.Members[1].UserID, 2u);
  EXPECT_TRUE(r.Name.empty());
}

// A byte stream over one end of a socket pair.
class FdStream final : public base::Reader, public base::Writer {
 public:
  // Takes ownership of fd and closes it on destruction; copying is disabled because two owners
  // would close the same descriptor twice.
  explicit FdStream(int fd) : fd_(fd) {}
  ~FdStream() override { ::close(fd_); }
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  // Blocks until at least one byte arrives and may return fewer than asked. An empty buffer is
  // answered first, since read would return 0 for it and that would pass for end of stream. A
  // signal only restarts the call.
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return size_t{0};
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) return base::ErrEOF;
      if (errno != EINTR) return base::Errorf("read: %d", errno);
    }
  }
  // Counts calls to Write, not to ::write, so a short write that needs another turn of the loop
  // still counts once.
  base::Status Write(base::BytesView b) override {
    ++writes;
    while (!b.empty()) {
      ssize_t n = ::write(fd_, b.data(), b.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return base::Errorf("write: %d", errno);
      b = b.subspan(static_cast<size_t>(n));
    }
    return base::Status::Ok();
  }
  // Ends only the sending direction: the peer reads what was already sent and then end of stream,
  // while fd_ stays open for the destructor.
  void CloseWrite() { ::shutdown(fd_, SHUT_WR); }
  int writes = 0;

 private:
  int fd_;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
// the partly read record is still returned.
template <class R>
R decode(const Frame& f) {
  R r;
  EXPECT_TRUE(r.Unmarshal(f.Payload).ok());
  return r;
}

// Hello → Challenge → Login across a real socket, with a real signature over the link's nonce, and
// one Error reply whose text is the server's alone.
TEST(Session, HandshakeAcrossASocketPair) {
  // libsodium has to be initialised before its other functions are used.
  base::EnsureSodium();
  uint8_t pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  FdStream clientEnd(fds[0]), serverEnd(fds[1]);

  std::string serverSaw;
  bool signatureGood = false;
  // Plays a scripted server: Challenge, login verdict, then an error for whatever request comes
  // third. Each reply repeats the request's ReqID, and a login that passes is answered with an
  // empty payload.
  std::thread server([&] {
    base::BufReader in(serverEnd);
    auto hello = ReadFrame(in);
    if (!hello.ok() || hello->Type != TypeHello) return;
    serverSaw = decode<Hello>(*hello).Client;
    Challenge ch;
    ch.Nonce = base::RandomBytes(kNonceSize);
    ch.Features = FeatureDedup | FeatureVersion;
    ch.DedupSecs = 600;
    ch.Version = "2.0.0";
    if (!WriteFrame(serverEnd, Frame{TypeHello, FlagReply, hello->ReqID, Marshal(ch)}).ok()) return;
    auto login = ReadFrame(in);
    if (!login.ok() || login->Type != TypeLogin) return;
    Login l = decode<Login>(*login);
    Bytes msg = AuthMessage(ch.Nonce);
    // 47 is the 15-byte label plus the 32-byte nonce. The signature's length is tested first
    // because the verify call takes no length and reads crypto_sign_BYTES from the pointer.
    signatureGood = l.DeviceID == 42 && msg.size() == 47 && l.Sig.size() == crypto_sign_BYTES &&
                    crypto_sign_verify_detached(l.Sig.data(), msg.data(), msg.size(), pk) == 0;
    Frame answer{TypeLogin, FlagReply, login->ReqID, {}};
    if (!signatureGood) answer = Frame{TypeError, FlagReply, login->ReqID, Marshal(Error{CodeAuth, "bad signature"})};
    if (!WriteFrame(serverEnd, answer).ok()) return;
    // A failing request, then a clean close.
    auto ping = ReadFrame(in);
    if (!ping.ok()) return;
    (void)WriteFrame(serverEnd, Frame{TypeError, FlagReply, ping->ReqID, Marshal(Error{CodeNotFound, "no such room"})});
    serverEnd.CloseWrite();
  });

  base::BufReader in(clientEnd);
  ASSERT_TRUE(WriteFrame(clientEnd, Frame{TypeHello, 0, 1, Marshal(Hello{HelloClient(), CapsAlways})}).ok());
  auto reply = ReadFrame(in);
  ASSERT_TRUE(reply.ok()) << reply.error().Text();
  EXPECT_TRUE(reply->IsReply());
  EXPECT_EQ(reply->ReqID, 1u);
  Challenge ch = decode<Challenge>(*reply);
  ASSERT_EQ(ch.Nonce.size(), kNonceSize);
  EXPECT_EQ(ch.DedupWindowSecs(), 600u);
  EXPECT_EQ(ch.Version, "2.0.0");

  Bytes msg = AuthMessage(ch.Nonce);
  // Sig gets its full size up front, since crypto_sign_detached writes straight into that memory.
  Login login{42, Bytes(crypto_sign_BYTES)};
  crypto_sign_detached(login.Sig.data(), nullptr, msg.data(), msg.size(), sk);
  ASSERT_TRUE(WriteFrame(clientEnd, Frame{TypeLogin, 0, 2, Marshal(login)}).ok());
  auto ok = ReadFrame(in);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->Type, TypeLogin);
  EXPECT_EQ(ok->ReqID, 2u);

  ASSERT_TRUE(WriteFrame(clientEnd, Frame{TypePing, 0, 3, {}}).ok());
  auto failed = ReadFrame(in);
  ASSERT_TRUE(failed.ok());
  ASSERT_EQ(failed->Type, TypeError);
  base::Error e = decode<Error>(*failed).ToError();
  EXPECT_EQ(e.Text(), "no such room");
  EXPECT_EQ(e.As<Error>()->Code, CodeNotFound);
  EXPECT_EQ(ReadFrame(in).error(), base::ErrEOF) << "a clean close between frames";

  // serverSaw, signatureGood and serverEnd.writes are changed by the thread without a lock, so
  // they may be read only after the join.
  server.join();
  EXPECT_EQ(serverSaw, "velmora-desktop/v0.4.28 linux/amd64");
  EXPECT_TRUE(signatureGood);
  EXPECT_EQ(clientEnd.writes, 3) << "one write call per frame";
  EXPECT_EQ(serverEnd.writes, 3);
}

}  // namespace
}  // namespace velmora::proto
