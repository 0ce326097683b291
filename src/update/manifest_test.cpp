/*
 * Checks the manifest code from signature to version comparison, mostly through Open with keys
 * made anew for each test. Manifests are built as JSON text, signed and wrapped in an envelope,
 * and then one thing is varied, so a failure points to a single rule. Many checks compare the full
 * error text, so rewording a message in the code means changing it here too. Path, version, key
 * and lookup rules are also tested directly, without signing.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/quote.h"
#include "update/signing_for_tests.h"

namespace velmora::update {
namespace {

using testing::Envelope;
using testing::ManifestJSON;
using testing::TestKey;

// Everything filled in here passes validation: 64 times 'a' is a well-formed hash and 10 a
// permitted size. A test therefore breaks only the field it sets.
Artifact art(std::string path, int64_t size = 10) {
  return Artifact{"velmora-desktop", "linux", "amd64", "bin", std::move(path),
                  std::string(64, 'a'), size};
}

base::Bytes bytes(const std::string& s) { return base::ToBytes(s); }

class ManifestTest : public ::testing::Test {
 protected:
  TestKey key = TestKey::Make();
  TestKey other = TestKey::Make();
  // Only `key` is trusted at first; `other` signs just as well but is not in this list.
  std::vector<PublicKey> trusted{key.pub};
};

TEST_F(ManifestTest, SignedManifestVerifiesAndParses) {
  std::string m = ManifestJSON("v1.2.3", {art("linux/velmora")}, "family");
  auto got = Open(bytes(Envelope(m, {key})), trusted);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->Version, "v1.2.3");
  EXPECT_EQ(got->Channel, "family");
  // Text outside ASCII must come through JSON and base64 unchanged.
  EXPECT_EQ(got->Notes, "Исправления");
  ASSERT_EQ(got->Artifacts.size(), 1u);
  EXPECT_EQ(got->Artifacts[0], art("linux/velmora"));
}

TEST_F(ManifestTest, SignatureRules) {
  const std::string m = ManifestJSON("v1.2.3", {});
  // Made over the exact text of m and reused below, so the cases differ only in how it is filed or
  // in the bytes it is set against.
  const std::string sig = key.Sign(m);
  const std::string signedB64 = base::Base64(base::AsBytes(m));
  // Builds the envelope by hand, which allows ids, signatures and bodies that do not belong
  // together.
  auto env = [&](base::OrderedJson sigs, std::string signedText) {
    return bytes(base::DumpJson(base::OrderedJson{{"signed", signedText}, {"signatures", sigs}}));
  };
  auto sigEntry = [](std::string id, std::string s) {
    return base::OrderedJson{{"keyid", id}, {"sig", s}};
  };
  // One byte short of the 64 an Ed25519 signature has.
  const std::string short63 = base::Base64(base::Bytes(63, 1));

  // An unknown key id and a 63-byte signature are skipped; the good one counts.
  EXPECT_TRUE(Open(env({sigEntry("0011223344556677", sig), sigEntry(KeyID(key.pub), short63),
                        sigEntry(KeyID(key.pub), sig)},
                       signedB64),
                   trusted)
                  .ok());
  // A correct signature filed under another key's id does not count.
  std::vector<PublicKey> both{key.pub, other.pub};
  // Both keys are trusted here and the signature is genuine, but the id leads Open to try only the
  // other key, with which it does not verify.
  EXPECT_TRUE(Open(env({sigEntry(KeyID(other.pub), sig)}, signedB64), both).error().Is(ErrBadSignature));
  // Signed by an untrusted key.
  EXPECT_TRUE(Open(bytes(Envelope(m, {other})), trusted).error().Is(ErrBadSignature));
  // One changed byte in the signed manifest.
  std::string changed = m;
  // Turns v1.2.3 into v7.2.3, which is still a well-formed manifest, so only the signature can
  // refuse it.
  changed[changed.find("1.2.3")] = '7';
  EXPECT_TRUE(Open(env({sigEntry(KeyID(key.pub), sig)}, base::Base64(base::AsBytes(changed))), trusted)
                  .error()
                  .Is(ErrBadSignature));
  // The same manifest re-encoded with other spacing.
  std::string spaced = base::Json::parse(m).dump(2);
  // The content is equal but the bytes are not, and the signature covers the bytes.
  auto respaced = Open(env({sigEntry(KeyID(key.pub), sig)}, base::Base64(base::AsBytes(spaced))), trusted);
  EXPECT_EQ(respaced.error().Text(), "update: manifest signature is not valid for any trusted key");
  // No signatures at all.
  EXPECT_TRUE(Open(env(base::OrderedJson::array(), signedB64), trusted).error().Is(ErrBadSignature));
}

TEST_F(ManifestTest, EnvelopeFailures) {
  // The file itself is good, so the empty key list is the only reason to refuse it.
  EXPECT_EQ(Open(bytes(Envelope(ManifestJSON("v1.0.0", {}), {key})), {}).error().Text(),
            "update: this build has no update key, updates are off");
  auto notJson = Open(bytes("{"), trusted);
  EXPECT_EQ(notJson.error().Text().rfind("update: bad manifest: ", 0), 0u) << notJson.error().Text();
  // The envelope has no signatures either, so this error also shows that decoding comes before the
  // signature check.
  EXPECT_EQ(Open(bytes(R"({"signed":"***","signatures":[]})"), trusted).error().Text(),
            "update: bad manifest encoding");
  // A signed body that is not a manifest object.
  std::string notObject = "[1]";
  // The signature is valid here, so the refusal comes from parsing the body after verification.
  auto inner = Open(bytes(Envelope(notObject, {key})), trusted);
  EXPECT_EQ(inner.error().Text().rfind("update: bad manifest: ", 0), 0u) << inner.error().Text();
}

TEST_F(ManifestTest, SizeLimitOfTheFile) {
  std::string file = Envelope(ManifestJSON("v1.0.0", {}), {key});
  // Pad with white space after the JSON object, which the parser accepts.
  std::string exact = file + std::string(kMaxManifestSize - file.size(), ' ');
  // Exactly 262144 bytes pass and 262145 do not, so the limit is inclusive.
  EXPECT_TRUE(Open(bytes(exact), trusted).ok());
  EXPECT_TRUE(Open(bytes(exact + " "), trusted).error().Is(ErrManifestTooLarge));
  EXPECT_EQ(Open(bytes(exact + " "), trusted).error().Text(), "update: manifest too large");
}

TEST_F(ManifestTest, ValidationMessages) {
  struct Case {
    std::string manifest;
    std::string want;  // "" = valid
  };
  // Edits the finished JSON, because the calls to ManifestJSON here set only version, artifacts
  // and channel.
  auto withProduct = [](std::string product) {
    auto j = base::OrderedJson::parse(ManifestJSON("v1.0.0", {}));
    j["product"] = product;
    return base::DumpJson(j);
  };
  // All of these are properly signed, so each message comes from validate(). "abcd" decodes to 2
  // bytes instead of 32 and 'G' is no hex digit, while 64 times 'F' shows that upper case is
  // accepted. Sizes are tried on both sides of each limit: 0 and 1, then 1 GiB and one byte more.
  const Case cases[] = {
      {withProduct("other"), R"(update: manifest is for "other", not "velmora")"},
      {ManifestJSON("1.0.0", {}), R"(update: version "1.0.0" is not vX.Y.Z)"},
      {ManifestJSON("v1.0.0", {}, "beta"), R"(update: unknown channel "beta")"},
      {ManifestJSON("v1.0.0", {art("../x")}), R"(update: unsafe artifact path "../x")"},
      {ManifestJSON("v1.0.0", {Artifact{"n", "linux", "amd64", "bin", "a/b", "abcd", 1}}),
       "update: bad hash for a/b"},
      {ManifestJSON("v1.0.0", {Artifact{"n", "linux", "amd64", "bin", "a/b", std::string(64, 'G'), 1}}),
       "update: bad hash for a/b"},
      {ManifestJSON("v1.0.0", {art("a/b", 0)}), "update: bad size for a/b"},
      {ManifestJSON("v1.0.0", {art("a/b", kMaxArtifactSize + 1)}), "update: bad size for a/b"},
      {ManifestJSON("v1.0.0", {art("a/b", 1)}), ""},
      {ManifestJSON("v1.0.0", {art("a/b", kMaxArtifactSize)}), ""},
      {ManifestJSON("v1.0.0",
                    {Artifact{"n", "linux", "amd64", "bin", "a/b", std::string(64, 'F'), 5}}),
       ""},
      // A signed but invalid entry anywhere refuses the whole manifest.
      {ManifestJSON("v1.0.0", {art("good"), art("a//b")}), R"(update: unsafe artifact path "a//b")"},
  };
  for (const Case& c : cases) {
    auto got = Open(bytes(Envelope(c.manifest, {key})), trusted);
    if (c.want.empty()) {
      EXPECT_TRUE(got.ok()) << c.manifest << ": " << got.error().Text();
    } else {
      EXPECT_EQ(got.error().Text(), c.want) << c.manifest;
    }
  }
}

TEST(ManifestFind, PrefersExactArchitecture) {
  Manifest m;
  Artifact universal = art("u");
  universal.Arch = "universal";
  Artifact exact = art("e");
  Artifact otherOS = art("w");
  otherOS.OS = "windows";
  // The universal build is listed first on purpose: a search that took the first usable entry
  // would return "u" for amd64.
  m.Artifacts = {universal, otherOS, exact};
  EXPECT_EQ(m.Find("velmora-desktop", "linux", "amd64")->Path, "e");
  // No arm64 build is listed for linux, so the search falls back to the universal one.
  EXPECT_EQ(m.Find("velmora-desktop", "linux", "arm64")->Path, "u");
  EXPECT_EQ(m.Find("velmora-desktop", "windows", "amd64")->Path, "w");
  // The universal build belongs to linux and must not be offered to another system.
  EXPECT_FALSE(m.Find("velmora-desktop", "windows", "arm64"));
  // Names and systems are compared with regard to case.
  EXPECT_FALSE(m.Find("Velmora-desktop", "linux", "amd64"));
  EXPECT_FALSE(m.Find("velmora-desktop", "Linux", "amd64"));
}

TEST(SafeRelPath, Table) {
  // The strings with a zero byte are given an explicit length, as the constructor would otherwise
  // stop at that byte and test a different path.
  const std::pair<std::string, bool> cases[] = {
      {"a/b.exe", true},    {"windows/setup.exe", true}, {"x", true},
      {"", false},          {"/a", false},               {"a\\b", false},
      {"a//b", false},      {"./a", false},              {"a/../b", false},
      {"a/.hidden", false}, {"a/", false},               {"..", false},
      {std::string("a\0b", 3), false}, {std::string("a/b\0", 4), false},
  };
  for (const auto& [p, want] : cases) EXPECT_EQ(safeRelPath(p), want) << base::Quote(p);
}

TEST(Versions, ParseTable) {
  // 4294967295 is the largest number a part can hold; the list below has the next one, 4294967296.
  // A lone 0 is fine, unlike the leading zero in v01.2.3.
  for (const char* ok : {"v1.2.3", "v0.0.0", "v4294967295.0.10"}) {
    EXPECT_TRUE(ParseVersion(ok).ok()) << ok;
  }
  // Between them these break the prefix, the count of dots, the digits-only rule, the leading zero
  // rule, the upper limit and the rule against empty parts.
  for (const char* bad : {"", "1.2.3", "v1.2", "v1.2.3.4", "v01.2.3", "v1.2.3-rc1", "V1.2.3",
                          "v4294967296.0.0", "v1..3", "v1.2.", "v+1.2.3", "v 1.2.3"}) {
    auto r = ParseVersion(bad);
    EXPECT_EQ(r.error().Text(), base::Sprintf("update: version %q is not vX.Y.Z", bad)) << bad;
  }
  // Three different numbers, so parts stored in the wrong order would show.
  auto v = ParseVersion("v10.20.30");
  EXPECT_EQ(v->Major, 10u);
  EXPECT_EQ(v->Minor, 20u);
  EXPECT_EQ(v->Patch, 30u);
}

TEST(Versions, Newer) {
  // As plain text "v1.10.0" sorts before "v1.9.9", so this fails unless the parts are compared as
  // numbers.
  EXPECT_TRUE(*Newer("v1.10.0", "v1.9.9"));
  EXPECT_FALSE(*Newer("v1.2.3", "v1.2.3"));
  EXPECT_FALSE(*Newer("v1.2.3", "v1.3.0"));
  EXPECT_TRUE(*Newer("v2.0.0", "v1.99.99"));
  // The candidate is valid in this case, so the error concerns the running build; the next check
  // has it the other way round.
  EXPECT_EQ(Newer("v2.0.0", "dev").error().Text(),
            "update: running a development build (dev), updates are off");
  EXPECT_EQ(Newer("2.0.0", "v1.0.0").error().Text(), R"(update: version "2.0.0" is not vX.Y.Z)");
}

TEST(Keys, IdsAndParsing) {
  TestKey a = TestKey::Make(), b = TestKey::Make();
  std::string id = KeyID(a.pub);
  // Eight bytes of the digest give 16 hex digits.
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The text has blanks around the keys, an empty piece between two commas and a final newline;
  // still exactly two keys must come out, in their order.
  auto keys = ParseKeys(" " + base::Base64(a.pub) + " ,, " + base::Base64(b.pub) + "\n");
  ASSERT_TRUE(keys.ok());
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0], a.pub);
  EXPECT_EQ((*keys)[1], b.pub);
  EXPECT_TRUE(ParseKeys("")->empty());
  // The good key after the bad piece does not rescue the list.
  EXPECT_EQ(ParseKeys("abc, " + base::Base64(a.pub)).error().Text(), R"(update: bad public key "abc")");
  // This is proper base64 but decodes to 31 bytes, one too few, so the length check has to catch
  // it.
  EXPECT_EQ(ParseKeys(base::Base64(base::Bytes(31, 0))).error().Text(),
            base::Sprintf("update: bad public key %q", base::Base64(base::Bytes(31, 0))));
}

}  // namespace
}  // namespace velmora::update
