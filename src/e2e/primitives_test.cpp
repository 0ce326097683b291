// The library bindings against the published vectors of their RFCs.
#include "e2e/primitives.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>

#include <string>

namespace velmora::e2e {
namespace {

using base::Bytes;

// Decodes a test vector after dropping spaces, colons and newlines. Bad hex is recorded as a
// failure and yields empty bytes; an ASSERT cannot be used here because the function returns a
// value.
Bytes hex(std::string_view s) {
  std::string clean;
  for (char c : s) {
    if (c != ' ' && c != ':' && c != '\n') clean.push_back(c);
  }
  auto b = base::FromHex(clean);
  EXPECT_TRUE(b.ok()) << s;
  return b.ok() ? *b : Bytes{};
}
// Copies a fixed-size array into Bytes, so results of any array length compare directly with what
// hex() returns.
template <size_t N>
Bytes vec(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// Ed25519 signatures are deterministic, so the signature can be compared byte for byte with the
// published one, not merely verified. The first vector also covers an empty message.
TEST(Primitives, Ed25519Rfc8032) {
  struct Case {
    const char* seed;
    const char* pub;
    const char* msg;
    const char* sig;
  } cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pub);
    Ed25519Pair pair;
    Ed25519FromSeed(hex(c.seed), pair);
    EXPECT_EQ(vec(pair.pub), hex(c.pub));
    // Rebuilds the expected 64-byte private key from the published halves, pinning the layout that
    // Ed25519Sign expects from its callers.
    Bytes priv = hex(c.seed);
    base::Append(priv, hex(c.pub));
    EXPECT_EQ(vec(pair.priv), priv) << "the private key is seed || public key";
    Bytes msg = hex(c.msg);
    EXPECT_EQ(vec(Ed25519Sign(pair.priv, msg)), hex(c.sig));
    EXPECT_TRUE(Ed25519Verify(pair.pub, msg, hex(c.sig)));
    Bytes bad = hex(c.sig);
    // One flipped bit in an otherwise valid signature must be enough to make it fail.
    bad[10] ^= 1;
    EXPECT_FALSE(Ed25519Verify(pair.pub, msg, bad));
    // A 31-byte key and a 63-byte signature are each one byte short, so the size check has to
    // return false before libsodium reads past the end.
    EXPECT_FALSE(Ed25519Verify(Bytes(31), msg, hex(c.sig)));
    EXPECT_FALSE(Ed25519Verify(pair.pub, msg, Bytes(63)));
  }
}

// The scalars are given unclamped, so a match shows that clamping is applied: the first one starts
// with a5, whose low three bits are cleared to give a0. The second u ends in 93, whose top bit is
// set and must be ignored.
TEST(Primitives, X25519Rfc7748) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  } cases[] = {
      // Section 5.2.
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      // Section 6.1, both directions of the exchange.
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  for (const auto& c : cases) {
    Key32 shared;
    // ASSERT rather than EXPECT, because `shared` holds no usable value after a failure.
    ASSERT_TRUE(X25519(hex(c.scalar), hex(c.u), shared).ok());
    EXPECT_EQ(vec(shared), hex(c.out));
  }
  // Derives the public key for the third case's scalar; the expected value is the u of the fourth
  // case, which ties key generation to the exchange above.
  auto alice = X25519Public(hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  ASSERT_TRUE(alice.ok());
  EXPECT_EQ(vec(*alice), hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
}

// The points u = 0 and u = 1 have small order, and a clamped scalar is a multiple of 8, so
// multiplying either one gives the all-zero value whatever the private key is.
TEST(Primitives, X25519RefusesLowOrderPoints) {
  Bytes priv = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Bytes zero(32), one(32);
  // Coordinates are little-endian, so setting the first byte makes the number 1.
  one[0] = 1;
  for (const Bytes& pub : {zero, one}) {
    Key32 shared;
    base::Status st = X25519(priv, pub, shared);
    EXPECT_TRUE(st.Is(ErrLowOrder));
  }
  Key32 shared;
  // A public key of the wrong length is refused with the same error, before any multiplication.
  EXPECT_TRUE(X25519(priv, Bytes(31), shared).Is(ErrLowOrder));
}

// The 42-byte output needs two 32-byte expand blocks, with the second cut to 10 bytes, so block
// chaining and truncation are both covered.
TEST(Primitives, HkdfRfc5869) {
  Bytes ikm(22, 0x0b);
  Bytes okm(42);
  // A.1: with salt and info.
  ASSERT_TRUE(HkdfSha256(ikm, hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), okm).ok());
  EXPECT_EQ(okm, hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
  // A.3: empty salt and info, as the message keys use.
  ASSERT_TRUE(HkdfSha256(ikm, {}, {}, okm).ok());
  EXPECT_EQ(okm, hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));
}

// Cross-checks the OpenSSL derivation against the libsodium HMAC, with and without a salt, so a
// mistake in either binding shows up as a mismatch.
TEST(Primitives, HkdfAgreesWithHmacBuiltExtractAndExpand) {
  // The same derivation computed from HMAC alone: PRK = HMAC(salt, IKM); T(k) = HMAC(PRK, T(k-1) || info || k).
  Bytes ikm = base::ToBytes("input key material of some length");
  Bytes salt = base::ToBytes("salt");
  Bytes info = base::ToBytes("velmora-msg-v1");
  for (const Bytes& s : {salt, Bytes{}}) {
    // HMAC pads a short key with zeros, so 32 zero bytes stand for the missing salt.
    Bytes saltKey = s.empty() ? Bytes(32, 0) : s;
    Key32 prk = HmacSha256(saltKey, ikm);
    Bytes want, t;
    // The counter starts at 1 and `t` starts empty, so the first block hashes only info and the
    // counter. Three rounds give 32, 64 and then 96 bytes, which are cut to 70 below.
    for (uint8_t k = 1; want.size() < 70; ++k) {
      Bytes in = t;
      base::Append(in, info);
      in.push_back(k);
      t = vec(HmacSha256(prk, in));
      base::Append(want, t);
    }
    want.resize(70);
    Bytes got(70);
    ASSERT_TRUE(HkdfSha256(ikm, s, info, got).ok());
    EXPECT_EQ(got, want);
  }
}

// The keys are 20, 4, 20 and 131 bytes long. The last exceeds SHA-256's 64-byte block, so HMAC
// must hash it first, a path the shorter keys never take.
TEST(Primitives, HmacRfc4231) {
  struct Case {
    Bytes key;
    Bytes data;
    const char* mac;
  } cases[] = {
      {Bytes(20, 0x0b), base::ToBytes("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {base::ToBytes("Jefe"), base::ToBytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {Bytes(131, 0xaa), base::ToBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(vec(HmacSha256(c.key, c.data)), hex(c.mac));
}

TEST(Primitives, Sha256) {
  EXPECT_EQ(vec(Sha256(base::ToBytes("abc"))), hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  // An empty view must hash as a zero-length message rather than be treated as an error.
  EXPECT_EQ(vec(Sha256({})), hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(Primitives, ChaChaPolyRfc8439) {
  Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  Bytes nonce = hex("070000004041424344454647");
  Bytes ad = hex("50515253c0c1c2c3c4c5c6c7");
  Bytes plain = base::ToBytes(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.");
  // The first literal is the ciphertext and the second the 16-byte tag, joined in the order that
  // ChaChaSeal returns them.
  Bytes want = hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");
  auto sealed = ChaChaSeal(key, nonce, ad, plain);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(*sealed, want);
  auto opened = ChaChaOpen(key, nonce, ad, want, ErrKeySize);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, plain);

  // A separate error object, so the checks below prove that the caller's own authFailure is handed
  // back and not one of the package's errors.
  const base::Error failed = base::Error::New("test: failed");
  Bytes bad = want;
  // The last byte belongs to the tag, so here the ciphertext is intact and only the tag is wrong.
  bad.back() ^= 0x80;
  EXPECT_TRUE(ChaChaOpen(key, nonce, ad, bad, failed).error().Is(failed));
  // The ciphertext and tag are valid, but the associated data is missing, and that alone must
  // fail.
  EXPECT_TRUE(ChaChaOpen(key, nonce, Bytes{}, want, failed).error().Is(failed));
  // 15 bytes is one short of a tag, so this exercises the guard in front of the unsigned
  // subtraction.
  EXPECT_TRUE(ChaChaOpen(key, nonce, ad, Bytes(15), failed).error().Is(failed));
  EXPECT_TRUE(ChaChaSeal(Bytes(31), nonce, ad, plain).error().Is(ErrKeySize));
  // A bad key length gives ErrKeySize even when opening, not the caller's authFailure.
  EXPECT_TRUE(ChaChaOpen(Bytes(33), nonce, ad, want, failed).error().Is(ErrKeySize));
  EXPECT_TRUE(ChaChaSeal(key, Bytes(11), ad, plain).error().Is(ErrNonceSize));
}

// First checks libsodium's HChaCha20 against a known answer, then uses it to build the expected
// XChaCha result from ChaChaSeal, which has its own published vector.
TEST(Primitives, XChaChaIsHChaChaSubkeyThenChaCha) {
  // HChaCha20 of the XChaCha20 draft, section 2.2.1.
  Bytes key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  Key32 sub;
  // The null argument selects the standard ChaCha constants.
  crypto_core_hchacha20(sub.data(), hex("000000090000004a0000000031415927").data(), key.data(), nullptr);
  EXPECT_EQ(vec(sub), hex("82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc"));

  // XChaCha20-Poly1305 = ChaCha20-Poly1305 under HChaCha20(key, nonce[0:16]) with nonce 0^4 || nonce[16:24].
  Bytes nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  Bytes ad = base::ToBytes("additional");
  Bytes plain = base::ToBytes("a payload that is a little longer than one block of sixty-four bytes, to be sure");
  crypto_core_hchacha20(sub.data(), nonce.data(), key.data(), nullptr);
  // Four zero bytes plus the last 8 of the 24 nonce bytes make the 12-byte nonce ChaChaSeal
  // requires; the first 16 went into the subkey.
  Bytes inner(4, 0);
  inner.insert(inner.end(), nonce.begin() + 16, nonce.end());
  auto want = ChaChaSeal(vec(sub), inner, ad, plain);
  auto got = XChaChaSeal(key, nonce, ad, plain);
  ASSERT_TRUE(want.ok() && got.ok());
  EXPECT_EQ(*got, *want);
  auto back = XChaChaOpen(key, nonce, ad, *got, ErrKeySize);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, plain);
  Bytes bad = *got;
  // Flips a bit of the ciphertext this time; the tag covers it, so opening must fail.
  bad[0] ^= 1;
  EXPECT_FALSE(XChaChaOpen(key, nonce, ad, bad, ErrNonceSize).ok());
}

// libsodium picks its fast code paths in sodium_init: a first call that seals, opens or hashes
// must have made sure of it, or every chunk of a file goes through the portable code. Each case
// runs in a fresh process, where nothing else initialised the library before.
TEST(PrimitivesDeathTest, EveryFirstCallInitialisesTheLibrary) {
  // This style starts the test binary afresh for each child instead of only forking, so an
  // initialisation done by an earlier test is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The 3-byte message is shorter than a tag, so both Open cases are refused before decryption.
  // They pass only because EnsureSodium runs ahead of the length checks.
  const Bytes key(32, 7), nonce12(12, 1), nonce24(24, 2), msg = {1, 2, 3};
  // Every call receives both nonces, so one signature suits all cases and each lambda picks the
  // one it needs. The lambdas capture nothing, which lets them convert to plain function pointers.
  struct tc {
    const char* name;
    void (*call)(const Bytes&, const Bytes&, const Bytes&, const Bytes&);
  };
  const tc cases[] = {
      {"ChaChaSeal", [](const Bytes& k, const Bytes& n, const Bytes&, const Bytes& m) { (void)ChaChaSeal(k, n, {}, m); }},
      {"ChaChaOpen", [](const Bytes& k, const Bytes& n, const Bytes&, const Bytes& m) { (void)ChaChaOpen(k, n, {}, m, base::Error::New("x")); }},
      {"XChaChaSeal", [](const Bytes& k, const Bytes&, const Bytes& n, const Bytes& m) { (void)XChaChaSeal(k, n, {}, m); }},
      {"XChaChaOpen", [](const Bytes& k, const Bytes&, const Bytes& n, const Bytes& m) { (void)XChaChaOpen(k, n, {}, m, base::Error::New("x")); }},
      {"Sha256", [](const Bytes&, const Bytes&, const Bytes&, const Bytes& m) { (void)Sha256(m); }},
      {"HmacSha256", [](const Bytes& k, const Bytes&, const Bytes&, const Bytes& m) { (void)HmacSha256(k, m); }},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    // The block runs in the child process. Had the call under test skipped initialisation,
    // sodium_init would do the work now and return 0, the child would exit with 3, and the
    // expectation would fail.
    EXPECT_EXIT(
        {
          c.call(key, nonce12, nonce24, msg);
          // 1: the library was initialised already.
          std::exit(sodium_init() == 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace velmora::e2e
