/*
 * Checks sender keys and receiver chains from both directions: the exact bytes of messages,
 * records and JSON, and the chain's behaviour under reordering, replay, tampering and long jumps.
 * A receiver must usually be given its Distribution before the key encrypts, because Encrypt moves
 * the key and a later Distribution starts past those messages. WindowTest shares one key, its
 * starting distribution and 2,003 messages, and its tests build receivers from that start with
 * fresh(). Comparing whole records before and after a refused call shows that no state changed.
 */
#include "e2e/sender_key.h"

#include <gtest/gtest.h>

#include "base/random.h"
#include "e2e/errors.h"

namespace velmora::e2e {
namespace {

using base::Bytes;

constexpr uint64_t kRoom = 42, kDevice = 7;

SenderKey newKey(uint64_t room = kRoom) {
  auto k = NewSenderKey(room, 3);
  EXPECT_TRUE(k.ok());
  return *k;
}

// Call it before encrypting: the receiver starts at the key's current iteration.
ReceiverChain chainOf(const SenderKey& k) { return ReceiverChain{k.Distribution(), {}}; }

// Folds plaintext or error text into one string, so a single comparison covers both outcome and
// content.
std::string textOf(const base::Result<Bytes>& r) { return r.ok() ? "ok: " + std::string(base::AsString(*r)) : r.error().Text(); }

// Messages 0..n-1 of one key, each carrying its own number.
std::vector<Bytes> messages(SenderKey& k, int n) {
  std::vector<Bytes> out;
  for (int i = 0; i < n; ++i) out.push_back(k.Encrypt(kDevice, base::ToBytes("m" + std::to_string(i))));
  return out;
}

TEST(SenderKey, NewKeyDrawsChainThenKeyIdThenSigningSeed) {
  // Yields 0, 1, 2 and so on, so the value of each field shows when it was drawn.
  base::ScopedRandomSource src([n = uint8_t(0)](std::span<uint8_t> out) mutable {
    for (auto& b : out) b = n++;
  });
  SenderKey k = newKey();
  Bytes chain(32);
  for (int i = 0; i < 32; ++i) chain[i] = uint8_t(i);
  EXPECT_EQ(k.Chain, chain);
  // Bytes 0x00 to 0x1F went to the chain, the next eight form the key id in big-endian order, and
  // the seed starts at 0x28.
  EXPECT_EQ(k.KeyID, 0x2021222324252627u);
  EXPECT_EQ(Bytes(k.SignPriv.begin(), k.SignPriv.begin() + 32)[0], 0x28);
  EXPECT_EQ(k.Iteration, 0u);
  EXPECT_EQ(k.RoomID, kRoom);
  EXPECT_EQ(k.Epoch, 3u);
  Distribution d = k.Distribution();
  EXPECT_EQ(d.SignPub, Bytes(k.SignPriv.begin() + 32, k.SignPriv.end()));
  EXPECT_EQ(d.Chain, k.Chain);
  EXPECT_EQ(d.Epoch, 3u);
}

TEST(SenderKey, MessageLayoutByteForByte) {
  SenderKey k = newKey();
  // Four distinct bytes expose a wrong byte order in the header, which iteration 0 would hide.
  k.Iteration = 0x01020304;
  SenderKey before = k;
  Bytes plain = base::ToBytes("hello room");
  Bytes msg = k.Encrypt(kDevice, plain);
  ASSERT_EQ(msg.size(), plain.size() + 92);

  Bytes header(12);
  putUint64(header.data(), before.KeyID);
  putUint32(header.data() + 8, 0x01020304);
  EXPECT_EQ(Bytes(msg.begin(), msg.begin() + 12), header);

  // The expected message is rebuilt from the primitives and the key's earlier state, so a changed
  // label, offset or order in Encrypt fails here.
  chainStep s = stepChain(before.Chain);
  EXPECT_EQ(s.messageKey, HmacSha256(before.Chain, Bytes{0x01}));
  EXPECT_EQ(s.next, HmacSha256(before.Chain, Bytes{0x02}));
  Bytes kn(44);
  ASSERT_TRUE(HkdfSha256(s.messageKey, {}, base::ToBytes("velmora-msg-v1"), kn).ok());
  Bytes ad = base::ToBytes("velmora-room-v1");
  Bytes ids(16);
  putUint64(ids.data(), kRoom);
  putUint64(ids.data() + 8, kDevice);
  base::Append(ad, ids);
  base::Append(ad, header);
  ASSERT_EQ(ad.size(), 43u);
  auto ct = ChaChaSeal(Bytes(kn.begin(), kn.begin() + 32), Bytes(kn.begin() + 32, kn.end()), ad, plain);
  ASSERT_TRUE(ct.ok());
  Bytes signedPart = ad;
  base::Append(signedPart, *ct);
  Bytes want = header;
  base::Append(want, *ct);
  auto sig = Ed25519Sign(before.SignPriv, signedPart);
  base::Append(want, Bytes(sig.begin(), sig.end()));
  EXPECT_EQ(msg, want);

  EXPECT_EQ(k.Iteration, 0x01020305u);
  EXPECT_EQ(k.Chain, Bytes(s.next.begin(), s.next.end()));
}

TEST(SenderKey, EmptyPlaintextAndShortMessages) {
  SenderKey k = newKey();
  ReceiverChain c = chainOf(k);
  Bytes msg = k.Encrypt(kDevice, {});
  ASSERT_EQ(msg.size(), 92u);
  auto got = c.Decrypt(kRoom, kDevice, msg);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_TRUE(got->empty());
  ReceiverChain before = c;
  // 91 bytes is one short of the fixed overhead, so the message is refused before the signature
  // check.
  EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice, Bytes(msg.begin(), msg.end() - 1))), "e2e: malformed envelope");
  EXPECT_EQ(c, before);
}

TEST(SenderKey, OutOfOrderAndAtMostOnce) {
  SenderKey k = newKey();
  ReceiverChain c = chainOf(k);
  auto m = messages(k, 2);
  EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice, m[1])), "ok: m1");
  // Message 1 stepped over iteration 0, whose key waits here until message 0 takes it.
  EXPECT_EQ(c.Skipped.size(), 1u);
  EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice, m[0])), "ok: m0");
  EXPECT_TRUE(c.Skipped.empty());
  for (const Bytes& again : m) {
    // Both iterations now lie behind the chain and neither has a stored key, so each replay fails
    // without changing anything.
    ReceiverChain before = c;
    EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice, again)), "e2e: message authentication failed");
    EXPECT_EQ(c, before);
  }
}

// One sender key, its distribution at iteration 0 and its first messages.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before messages() moves the key on, so it starts at iteration 0 and covers all 2,003
    // messages.
    dist0 = key.Distribution();
    m = messages(key, 2003);
  }
  ReceiverChain fresh() const { return ReceiverChain{dist0, {}}; }

  SenderKey key = newKey();
  Distribution dist0;
  std::vector<Bytes> m;
};

TEST_F(WindowTest, JumpOf2000IsAcceptedAnd2001Refused) {
  ReceiverChain c = fresh();
  EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice, m[2000])), "ok: m2000");
  EXPECT_EQ(c.Skipped.size(), 2000u);
  EXPECT_EQ(c.Dist.Iteration, 2001u);
  EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice, m[0])), "ok: m0") << "skipped keys serve older messages";
  EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice, m[1999])), "ok: m1999");
  EXPECT_EQ(c.Skipped.size(), 1998u);

  ReceiverChain d = fresh();
  EXPECT_EQ(textOf(d.Decrypt(kRoom, kDevice, m[2001])), "e2e: malformed envelope");
  EXPECT_EQ(d, fresh()) << "a refused jump leaves the chain unchanged";
  // This moves the chain to iteration 2 and stores key 0, so message 2001 is now a jump of 1,999.
  EXPECT_EQ(textOf(d.Decrypt(kRoom, kDevice, m[1])), "ok: m1") << "the window counts from the chain's iteration";
  EXPECT_EQ(textOf(d.Decrypt(kRoom, kDevice, m[2001])), "ok: m2001");
  EXPECT_EQ(d.Skipped.size(), 2000u) << "1 older key plus 1999 new ones";
}

TEST_F(WindowTest, StoredKeysNeverExceedTheWindow) {
  SenderKey k = key;  // continues after m[2002]
  ReceiverChain c = fresh();
  std::vector<Bytes> later = m;
  for (int i = 0; i < 3000; ++i) later.push_back(k.Encrypt(kDevice, base::ToBytes("m" + std::to_string(2003 + i))));
  // Each jump stays within the limit: 1500 from iteration 0, then 1499, 1499 and 501 from where
  // the chain stands. Untrimmed, the second would already leave 1500 + 1499 = 2999 stored keys.
  for (size_t at : {size_t(1500), size_t(3000), size_t(4500), size_t(5002)}) {
    ASSERT_TRUE(c.Decrypt(kRoom, kDevice, later[at]).ok()) << at;
    EXPECT_LE(c.Skipped.size(), 2000u) << at;
    for (const auto& [n, key] : c.Skipped) EXPECT_LT(n, c.Dist.Iteration);
  }
  EXPECT_EQ(c.Skipped.size(), 2000u);
  // The oldest keys were dropped first; the newest stay usable.
  EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice, later[0])), "e2e: message authentication failed");
  EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice, later[5001])), "ok: m5001");
}

TEST_F(WindowTest, WrongRoomKeyOrDevice) {
  ReceiverChain c = fresh();
  EXPECT_EQ(textOf(c.Decrypt(kRoom + 1, kDevice, m[0])), "e2e: unknown sender key");
  // The device number enters only through the associated data, so a wrong one shows up as a bad
  // signature; a wrong room is caught earlier by comparison.
  EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice + 1, m[0])), "e2e: message authentication failed");
  ReceiverChain other{newKey().Distribution(), {}};
  EXPECT_EQ(textOf(other.Decrypt(kRoom, kDevice, m[0])), "e2e: unknown sender key");
  EXPECT_EQ(c, fresh());
  EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice, m[0])), "ok: m0");
}

TEST_F(WindowTest, AnyChangedByteFailsAndChangesNothing) {
  const Bytes& msg = m[3];
  // The position decides the error: bytes 0 to 7 are the key id, while a change to the iteration,
  // ciphertext, tag or signature fails the signature check.
  for (size_t at = 0; at < msg.size(); ++at) {
    ReceiverChain c = fresh();
    Bytes bad = msg;
    bad[at] ^= 0x10;
    auto r = c.Decrypt(kRoom, kDevice, bad);
    ASSERT_FALSE(r.ok()) << at;
    // The key id is read before anything is checked: a changed one names no known key.
    EXPECT_TRUE(r.error().Is(at < 8 ? ErrUnknownKey : ErrAuth)) << at << ": " << r.error().Text();
    EXPECT_EQ(c, fresh()) << at;
  }
}

TEST_F(WindowTest, LateDistributionReadsOnlyFromItsIteration) {
  SenderKey k = newKey();
  auto early = messages(k, 5);
  ReceiverChain c{k.Distribution(), {}};
  EXPECT_EQ(c.Dist.Iteration, 5u);
  auto later = messages(k, 2);
  // Iterations 0 to 4 precede the shared chain key and have no stored keys.
  for (const Bytes& e : early) EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice, e)), "e2e: message authentication failed");
  // later[1] is iteration 6 although its text is m1, as messages() numbers from 0 on each call.
  EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice, later[1])), "ok: m1");
  EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice, later[0])), "ok: m0");
}

TEST_F(WindowTest, ValidSignatureOverBadCiphertextStillAdvances) {
  // The right signing key over a payload sealed under another chain: the signature holds, the
  // payload does not open, and the chain stays where it moved.
  SenderKey forger = key;
  // Iteration 4 makes a fresh chain step over 0 to 3, hence the four stored keys and the iteration
  // of 5 below.
  forger.Iteration = 4;
  forger.Chain = base::RandomBytes(32);
  Bytes msg = forger.Encrypt(kDevice, base::ToBytes("x"));
  ReceiverChain c = fresh();
  EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice, msg)), "e2e: message authentication failed");
  EXPECT_EQ(c.Dist.Iteration, 5u);
  EXPECT_EQ(c.Skipped.size(), 4u);
  // The genuine message 4 finds its iteration used up, while message 2 still has its key from the
  // true chain.
  EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice, m[4])), "e2e: message authentication failed");
  EXPECT_EQ(textOf(c.Decrypt(kRoom, kDevice, m[2])), "ok: m2");
}

TEST(Distribution, FieldEncoding) {
  Distribution d{.RoomID = 1, .Epoch = 0, .KeyID = 300, .Iteration = 0, .Chain = Bytes(32, 0xAA), .SignPub = Bytes(32, 0xBB)};
  // Each tag is twice the field number, plus 1 for a byte string: 0x02 is field 1, 0x06 field 3,
  // 0x0B field 5. 300 is the varint 0xAC 0x02, and 0x20 is the length 32.
  Bytes want = {0x02, 0x01, 0x06, 0xAC, 0x02, 0x0B, 0x20};
  want.insert(want.end(), 32, 0xAA);
  base::Append(want, Bytes{0x0D, 0x20});
  want.insert(want.end(), 32, 0xBB);
  EXPECT_EQ(proto::Marshal(d), want) << "zero Epoch and Iteration write no field";

  Distribution back;
  ASSERT_TRUE(back.Unmarshal(want).ok());
  EXPECT_EQ(back, d);

  d.Epoch = 9;
  d.Iteration = 0xFFFFFFFF;
  ASSERT_TRUE(back.Unmarshal(proto::Marshal(d)).ok());
  EXPECT_EQ(back, d);
}

TEST(Distribution, RefusesBadEncodings) {
  Distribution good{.RoomID = 1, .KeyID = 2, .Chain = Bytes(32, 1), .SignPub = Bytes(32, 2)};
  struct Case {
    const char* name;
    Distribution d;
  } cases[] = {
      {"31-byte chain", Distribution{.RoomID = 1, .Chain = Bytes(31, 1), .SignPub = Bytes(32, 2)}},
      {"33-byte key", Distribution{.RoomID = 1, .Chain = Bytes(32, 1), .SignPub = Bytes(33, 2)}},
      {"no chain", Distribution{.RoomID = 1, .SignPub = Bytes(32, 2)}},
      {"nothing", Distribution{}},
  };
  for (const auto& c : cases) {
    Distribution into = good;
    base::Status st = into.Unmarshal(proto::Marshal(c.d));
    EXPECT_EQ(st.Text(), "e2e: malformed envelope") << c.name;
    EXPECT_EQ(into, good) << c.name << ": nothing kept";
  }
  Distribution into = good;
  Bytes cut = proto::Marshal(good);
  // The last byte string now promises 32 bytes but has 31, so the codec fails before the length
  // check and returns its own error.
  cut.pop_back();
  EXPECT_TRUE(into.Unmarshal(cut).Is(proto::ErrMalformed));
  EXPECT_EQ(into, good);

  // Unknown fields are skipped; a field of the wrong kind reads as empty.
  Bytes extra = proto::Marshal(good);
  // 0x38 0x05 is field 28 with value 5. 0x09 0x01 0x00 is field 4, Iteration, written as a
  // one-byte string; it reads as 0, which good already holds.
  base::Append(extra, Bytes{0x38, 0x05, 0x09, 0x01, 0x00});
  ASSERT_TRUE(into.Unmarshal(extra).ok());
  EXPECT_EQ(into, good);
}

TEST(KeyRecordsJson, SenderKeyExactForm) {
  // The largest 64-bit key id shows that integers are kept exact; a double could not hold it.
  SenderKey k{.RoomID = 5, .Epoch = 2, .KeyID = 18446744073709551615u, .Iteration = 7, .Chain = Bytes(32, 0),
              .SignPriv = Bytes(64, 0xFF)};
  base::OrderedJson j = k;
  std::string chain = base::Base64(Bytes(32, 0)), priv = base::Base64(Bytes(64, 0xFF));
  EXPECT_EQ(base::DumpJson(j), R"({"RoomID":5,"Epoch":2,"KeyID":18446744073709551615,"Iteration":7,"Chain":")" + chain +
                                   R"(","SignPriv":")" + priv + R"("})");
  EXPECT_EQ(j.get<SenderKey>(), k);
  base::Json sorted = k;
  EXPECT_EQ(sorted.get<SenderKey>(), k);

  // Unknown members are ignored; bad lengths and bad base64 are refused.
  base::Json extra = k;
  extra["Extra"] = true;
  EXPECT_EQ(extra.get<SenderKey>(), k);
  base::Json shortChain = k;
  shortChain["Chain"] = base::Base64(Bytes(31, 0));
  EXPECT_THROW(shortChain.get<SenderKey>(), base::Json::exception);
  base::Json badPriv = k;
  badPriv["SignPriv"] = "!!";
  EXPECT_THROW(badPriv.get<SenderKey>(), base::Json::exception);
  // -1 and 4294967296 lie just outside uint32_t and must be refused, not wrapped.
  base::Json negative = k;
  negative["Iteration"] = -1;
  EXPECT_THROW(negative.get<SenderKey>(), base::Json::exception);
  base::Json tooBig = k;
  tooBig["Iteration"] = 4294967296u;
  EXPECT_THROW(tooBig.get<SenderKey>(), base::Json::exception);
}

TEST(KeyRecordsJson, ReceiverChainExactFormAndUse) {
  SenderKey k = newKey();
  ReceiverChain c{k.Distribution(), {}};
  auto m = messages(k, 12);
  ASSERT_TRUE(c.Decrypt(kRoom, kDevice, m[11]).ok());
  // Message 11 left keys 0 to 10 stored. 9 and 10 are the useful pair because their numeric and
  // bytewise orders differ.
  c.Skipped.erase(c.Skipped.begin(), c.Skipped.find(9));  // keep 9 and 10

  base::OrderedJson j = c;
  std::string dump = base::DumpJson(j);
  EXPECT_EQ(dump.rfind(R"({"Dist":{"RoomID":42,"Epoch":3,"KeyID":)", 0), 0u) << dump;
  EXPECT_NE(dump.find(R"("Iteration":12,"Chain":")"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("Skipped":{"10":")" + base::Base64(c.Skipped.at(10)) + R"(","9":")" +
                      base::Base64(c.Skipped.at(9)) + R"("}})"),
            std::string::npos)
      << "iterations are decimal names, sorted bytewise: " << dump;

  ReceiverChain back = j.get<ReceiverChain>();
  EXPECT_EQ(back, c);
  EXPECT_EQ(textOf(back.Decrypt(kRoom, kDevice, m[10])), "ok: m10") << "the saved chain keeps working";
  ReceiverChain viaSorted = base::Json::parse(dump).get<ReceiverChain>();
  EXPECT_EQ(viaSorted, c);

  base::Json nullSkipped = c;
  nullSkipped["Skipped"] = nullptr;
  EXPECT_TRUE(nullSkipped.get<ReceiverChain>().Skipped.empty());
  // In turn: a sign, a leading zero, 2^32, a non-digit and no digits. 4294967296 has the permitted
  // ten digits and fails only on range.
  for (const char* bad : {"-1", "01", "4294967296", "x", ""}) {
    base::Json b = c;
    b["Skipped"] = base::Json::object({{bad, base::Base64(Bytes(32, 1))}});
    EXPECT_THROW(b.get<ReceiverChain>(), base::Json::exception) << bad;
  }
  base::Json shortKey = c;
  shortKey["Skipped"]["3"] = base::Base64(Bytes(16, 1));
  EXPECT_THROW(shortKey.get<ReceiverChain>(), base::Json::exception);
  base::Json noDist = c;
  noDist.erase("Dist");
  EXPECT_THROW(noDist.get<ReceiverChain>(), base::Json::exception);
}

}  // namespace
}  // namespace velmora::e2e
