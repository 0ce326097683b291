/*
 * Tests identities, the envelopes sealed between them and the safety numbers made from their
 * signing keys. Random bytes are replaced by known ones where a test needs exact output, and two
 * tests rebuild the result from primitives instead of trusting a round trip. The failure cases
 * check which error comes back as well as that one does, since malformed input, bad keys and
 * failed authentication are kept apart.
 */
#include "e2e/identity.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/random.h"
#include "e2e/errors.h"
#include "e2e/safety_number.h"
#include "e2e/seal.h"

namespace velmora::e2e {
namespace {

using base::Bytes;

// A source that counts upwards from `start`, so that tests know every random byte.
base::ScopedRandomSource countingSource(uint8_t start) {
  // The counter lives in the lambda and carries on between draws: from start 0, a first draw of 32
  // bytes gets 0 to 31 and the next begins at 32.
  return base::ScopedRandomSource([n = start](std::span<uint8_t> out) mutable {
    for (auto& b : out) b = n++;
  });
}

Identity newIdentity() {
  auto id = NewIdentity();
  EXPECT_TRUE(id.ok());
  return *id;
}

TEST(Identity, StoredFormRoundTrip) {
  Identity id = newIdentity();
  Bytes stored = id.Bytes();
  ASSERT_EQ(stored.size(), 64u);
  auto back = IdentityFromBytes(stored);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->SignPub(), id.SignPub());
  EXPECT_EQ(back->DHPub(), id.DHPub());
  EXPECT_EQ(back->DHSig(), id.DHSig());
  EXPECT_EQ(back->Bytes(), stored);
  // One byte either side of 64, and nothing at all; the content is irrelevant, as the length is
  // checked first.
  for (size_t n : {0, 63, 65}) {
    EXPECT_EQ(IdentityFromBytes(Bytes(n, 7)).error().Text(), "e2e: malformed envelope");
    EXPECT_TRUE(IdentityFromBytes(Bytes(n, 7)).error().Is(ErrMalformed));
  }
}

TEST(Identity, DrawsSeedThenKeyAgreementKeyAndKeepsThemUnclamped) {
  // Has to stay in scope while the identity is drawn.
  auto src = countingSource(0);
  Identity id = newIdentity();
  // Bytes 0 to 31 are the seed and 32 to 63 the X25519 key. Clamping before storage would turn the
  // last byte from 0x3F into 0x7F and break the comparison.
  Bytes want(64);
  for (int k = 0; k < 64; ++k) want[k] = uint8_t(k);
  EXPECT_EQ(id.Bytes(), want) << "byte 32 (0x20) would be cleared by clamping";
  EXPECT_EQ(Bytes(id.SignPriv().begin(), id.SignPriv().begin() + 32), Bytes(want.begin(), want.begin() + 32));
  EXPECT_EQ(Bytes(id.SignPriv().begin() + 32, id.SignPriv().end()), id.SignPub());

  Key32 pub;
  // The library clamps its own copy of the scalar, so the unclamped stored key still leads to the
  // right public key.
  crypto_scalarmult_curve25519_base(pub.data(), want.data() + 32);
  EXPECT_EQ(id.DHPub(), Bytes(pub.begin(), pub.end()));
}

TEST(Identity, VerifyDeviceKeys) {
  Identity id = newIdentity();
  Bytes sign = id.SignPub(), dh = id.DHPub(), sig = id.DHSig();
  EXPECT_TRUE(VerifyDeviceKeys(sign, dh, sig));

  // The signature covers "velmora-dhkey-v1" || DHPub, nothing else.
  Bytes msg = base::ToBytes("velmora-dhkey-v1");
  base::Append(msg, dh);
  EXPECT_TRUE(Ed25519Verify(sign, msg, sig));

  // Takes its bytes by value, so the originals stay intact for the checks that follow.
  auto flip = [](Bytes b, size_t at) {
    b[at] ^= 0x01;
    return b;
  };
  // The first three refusals are for key lengths of 31, 31 and 33. The flips after them keep the
  // lengths right and fail in the signature check itself.
  EXPECT_FALSE(VerifyDeviceKeys(Bytes(sign.begin(), sign.end() - 1), dh, sig));
  EXPECT_FALSE(VerifyDeviceKeys(sign, Bytes(dh.begin(), dh.end() - 1), sig));
  EXPECT_FALSE(VerifyDeviceKeys(sign, Bytes(33, 1), sig));
  EXPECT_FALSE(VerifyDeviceKeys(flip(sign, 3), dh, sig));
  EXPECT_FALSE(VerifyDeviceKeys(sign, flip(dh, 31), sig));
  EXPECT_FALSE(VerifyDeviceKeys(sign, dh, flip(sig, 0)));
  EXPECT_FALSE(VerifyDeviceKeys(sign, dh, flip(sig, 63)));
  EXPECT_FALSE(VerifyDeviceKeys(sign, dh, Bytes(sig.begin(), sig.end() - 1)));
  // A valid signature by one device doesn't vouch for the same DH key under another device's name.
  EXPECT_FALSE(VerifyDeviceKeys(newIdentity().SignPub(), dh, sig));
}

TEST(Identity, JsonFormIsTheStoredFormInBase64) {
  Identity id = newIdentity();
  base::Json j = id;
  ASSERT_TRUE(j.is_string());
  EXPECT_EQ(j.get<std::string>(), base::Base64(id.Bytes()));
  EXPECT_EQ(j.get<Identity>(), id);
  // Three different refusals: "AAAA" is valid base64 but decodes to 3 bytes, 5 is no string, and
  // the last text doesn't decode.
  EXPECT_THROW(base::Json("AAAA").get<Identity>(), base::Json::exception);
  EXPECT_THROW(base::Json(5).get<Identity>(), base::Json::exception);
  EXPECT_THROW(base::Json("not base64!").get<Identity>(), base::Json::exception);
}

// Both identities are drawn anew for each test, so no test depends on particular keys.
class SealTest : public ::testing::Test {
 protected:
  Identity alice = newIdentity();
  Identity bob = newIdentity();
  Bytes payload = base::ToBytes("a sender-key distribution, say");
};

TEST_F(SealTest, OpensForItsRecipientOnly) {
  auto env = Seal(alice, 11, 22, bob.DHPub(), payload);
  ASSERT_TRUE(env.ok());
  // The overhead is the 32-byte ephemeral public key in front and the 16-byte tag at the end.
  EXPECT_EQ(env->size(), payload.size() + 48);
  auto got = Open(bob, 11, 22, alice.DHPub(), *env);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, payload);

  Identity eve = newIdentity();
  // Each row changes one side of the agreement. The ids go into the key derivation and the
  // sender's key into one of the two shared secrets, so a wrong value leads to a different key and
  // then to a failed tag. The last row shows that the sealer can't reopen its own envelope: the
  // ephemeral private key is not kept in it.
  struct Case {
    const char* name;
    const Identity& opener;
    uint64_t from, to;
    Bytes sender;
  } cases[] = {
      {"from and to swapped", bob, 22, 11, alice.DHPub()},
      {"other from", bob, 12, 22, alice.DHPub()},
      {"other to", bob, 11, 0, alice.DHPub()},
      {"other sender key", bob, 11, 22, eve.DHPub()},
      {"recipient's own key as sender", bob, 11, 22, bob.DHPub()},
      {"another recipient", eve, 11, 22, alice.DHPub()},
      {"the sealer itself", alice, 11, 22, bob.DHPub()},
  };
  for (const auto& c : cases) {
    auto r = Open(c.opener, c.from, c.to, c.sender, *env);
    // The same text for each row, so the error doesn't reveal which value was wrong.
    EXPECT_EQ(r.ok() ? "opened" : r.error().Text(), "e2e: message authentication failed") << c.name;
  }
}

TEST_F(SealTest, AnyChangedByteFails) {
  auto env = Seal(alice, 1, 2, bob.DHPub(), payload);
  ASSERT_TRUE(env.ok());
  // Covers the ephemeral key, the ciphertext and the tag in turn.
  for (size_t at = 0; at < env->size(); ++at) {
    Bytes bad = *env;
    bad[at] ^= 0x40;
    auto r = Open(bob, 1, 2, alice.DHPub(), bad);
    ASSERT_FALSE(r.ok()) << "byte " << at;
    EXPECT_TRUE(r.error().Is(ErrAuth)) << "byte " << at << ": " << r.error().Text();
  }
  // Goes from 78 bytes to 77, still above the 48-byte minimum, so this is a failed authentication
  // and not a malformed envelope.
  Bytes cut(env->begin(), env->end() - 1);
  EXPECT_TRUE(Open(bob, 1, 2, alice.DHPub(), cut).error().Is(ErrAuth));
}

TEST_F(SealTest, EmptyPayloadAndShortEnvelopes) {
  auto env = Seal(alice, 0, 5, bob.DHPub(), {});
  ASSERT_TRUE(env.ok());
  // The smallest envelope there is: 32 + 0 + 16. One byte less, below, is refused by length as
  // malformed.
  EXPECT_EQ(env->size(), 48u);
  auto got = Open(bob, 0, 5, alice.DHPub(), *env);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(Open(bob, 0, 5, alice.DHPub(), Bytes(env->begin(), env->end() - 1)).error().Text(),
            "e2e: malformed envelope");
  EXPECT_TRUE(Open(bob, 0, 5, alice.DHPub(), {}).error().Is(ErrMalformed));
}

TEST_F(SealTest, BadKeys) {
  // The recipient key's length is checked when sealing; the sender key's, further down, when
  // opening.
  for (size_t n : {0, 31, 33}) {
    EXPECT_EQ(Seal(alice, 1, 2, Bytes(n, 9), payload).error().Text(), "e2e: invalid public key");
  }
  auto env = Seal(alice, 1, 2, bob.DHPub(), payload);
  ASSERT_TRUE(env.ok());
  EXPECT_TRUE(Open(bob, 1, 2, Bytes(31, 9), *env).error().Is(ErrBadKey));

  // Low-order recipient keys give an all-zero shared value: refused, not sealed under a known key.
  Bytes zero(32), one(32);
  // Keys are little-endian, so this encodes the coordinate 1, a low-order point like 0.
  one[0] = 1;
  EXPECT_TRUE(Seal(alice, 1, 2, zero, payload).error().Is(ErrBadKey));
  EXPECT_TRUE(Seal(alice, 1, 2, one, payload).error().Is(ErrBadKey));
  // A low-order sender key or ephemeral key on opening is an authentication failure.
  EXPECT_TRUE(Open(bob, 1, 2, zero, *env).error().Is(ErrAuth));
  Bytes lowEph = *env;
  // The envelope's first 32 bytes are the ephemeral public key.
  std::fill(lowEph.begin(), lowEph.begin() + 32, 0);
  EXPECT_TRUE(Open(bob, 1, 2, alice.DHPub(), lowEph).error().Is(ErrAuth));
}

// Same sender, recipient, ids and payload, yet the envelopes differ. The second comparison pins
// the difference to the ephemeral key itself.
TEST_F(SealTest, FreshEphemeralKeyEveryTime) {
  auto a = Seal(alice, 1, 2, bob.DHPub(), payload);
  auto b = Seal(alice, 1, 2, bob.DHPub(), payload);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_NE(Bytes(a->begin(), a->begin() + 32), Bytes(b->begin(), b->begin() + 32));
}

TEST_F(SealTest, EnvelopeLayoutByteForByte) {
  // The envelope rebuilt from its definition with a known ephemeral key.
  Bytes ephPriv(32);
  for (int k = 0; k < 32; ++k) ephPriv[k] = uint8_t(0xA0 + k);
  Bytes env;
  {
    // Hands out the fixed key only inside this block. It copies 32 bytes whatever the size of the
    // request, so it suits only draws of at least that length.
    base::ScopedRandomSource src([&](std::span<uint8_t> out) { std::copy(ephPriv.begin(), ephPriv.end(), out.begin()); });
    auto r = Seal(alice, 0x0102030405060708, 0x1112131415161718, bob.DHPub(), payload);
    ASSERT_TRUE(r.ok());
    env = *r;
  }
  auto ephPub = X25519Public(ephPriv);
  ASSERT_TRUE(ephPub.ok());
  Key32 dh1, dh2;
  // dh1 joins the ephemeral key with the recipient's, dh2 the sender's long-term key with the
  // recipient's; the second is what ties the envelope to its sender. They are concatenated in this
  // order.
  ASSERT_TRUE(X25519(ephPriv, bob.DHPub(), dh1).ok());
  ASSERT_TRUE(X25519(alice.DHPriv(), bob.DHPub(), dh2).ok());
  Bytes ikm(dh1.begin(), dh1.end());
  base::Append(ikm, dh2);
  // The salt is the ephemeral public key followed by the recipient's public key.
  Bytes salt(ephPub->begin(), ephPub->end());
  base::Append(salt, bob.DHPub());
  // The label is followed by the from and to ids, 8 bytes each, big-endian. The distinct bytes of
  // the ids passed to Seal would expose a swapped order.
  Bytes info = base::ToBytes("velmora-seal-v1");
  base::Append(info, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18});
  Bytes key(32);
  ASSERT_TRUE(HkdfSha256(ikm, salt, info, key).ok());
  // The nonce is constant, because the key already changes with each ephemeral key. The ephemeral
  // public key is also the associated data.
  auto ct = ChaChaSeal(key, Bytes(12, 0), Bytes(ephPub->begin(), ephPub->end()), payload);
  ASSERT_TRUE(ct.ok());
  Bytes want(ephPub->begin(), ephPub->end());
  base::Append(want, *ct);
  EXPECT_EQ(env, want);
}

TEST(SafetyNumber, FormatAndSymmetry) {
  Identity a = newIdentity(), b = newIdentity();
  std::string n = SafetyNumber(a.SignPub(), b.SignPub());
  // Twelve groups of five digits and eleven spaces: 60 + 11.
  EXPECT_EQ(n.size(), 71u);
  EXPECT_TRUE(std::regex_match(n, std::regex("([0-9]{5} ){11}[0-9]{5}"))) << n;
  // Two people comparing numbers each put their own key first, so the order of arguments must not
  // matter.
  EXPECT_EQ(SafetyNumber(b.SignPub(), a.SignPub()), n);
  EXPECT_NE(SafetyNumber(a.SignPub(), a.SignPub()), n);
  // A prefix sorts first, whichever side it is given on.
  EXPECT_EQ(SafetyNumber(base::ToBytes("ab"), base::ToBytes("abc")), SafetyNumber(base::ToBytes("abc"), base::ToBytes("ab")));
  // Bytes compare unsigned: 0x80 sorts after 0x01.
  EXPECT_EQ(SafetyNumber(Bytes{0x80}, Bytes{0x01}), SafetyNumber(Bytes{0x01}, Bytes{0x80}));
}

TEST(SafetyNumber, DigitsFromTheDigest) {
  // Already in sorted order, as 0x01 comes before 0x80; the call at the end passes them the other
  // way round.
  Bytes first{0x01, 0x02}, second{0x80};
  Bytes in = base::ToBytes("velmora-safety-v1");
  base::Append(in, first);
  base::Append(in, second);
  Key32 d = Sha256(in);
  std::string want;
  for (int i = 0; i < 12; ++i) {
    // Each group takes two bytes from the digest's first 24 and a third from its last 8, which
    // come round again from group 8 on. Bytes 0, 1 and 2 would give 258, printed as 00258.
    unsigned v = (d[2 * i] * 65536u + d[2 * i + 1] * 256u + d[24 + i % 8]) % 100000u;
    std::string g = std::to_string(v);
    // The remainder is below 100000, so it has at most five digits and the padding length can't go
    // negative.
    want += (i ? " " : "") + std::string(5 - g.size(), '0') + g;
  }
  EXPECT_EQ(SafetyNumber(second, first), want);
}

}  // namespace
}  // namespace velmora::e2e
