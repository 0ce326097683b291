// Test helpers: throw-away Ed25519 release keys made at test time, and manifests signed with them
// in the file form the updater reads.
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"
#include "base/sodium_init.h"
#include "update/manifest.h"

namespace velmora::update::testing {

struct TestKey {
  PublicKey pub{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sec{};

  static TestKey Make() {
    // libsodium must be initialised before its key generator is used.
    base::EnsureSodium();
    TestKey k;
    crypto_sign_keypair(k.pub.data(), k.sec.data());
    return k;
  }
  std::string Sign(const std::string& manifest) const {
    // What gets signed is the result of signedMessage, not the manifest text itself, so these
    // signatures follow any change made to that function.
    base::Bytes msg = signedMessage(base::AsBytes(manifest));
    uint8_t sig[crypto_sign_BYTES];
    // The length pointer may be null because an Ed25519 signature has a fixed size.
    crypto_sign_detached(sig, nullptr, msg.data(), msg.size(), sec.data());
    return base::Base64(base::BytesView(sig, sizeof(sig)));
  }
};

inline base::OrderedJson ArtifactJSON(const Artifact& a) {
  return {{"name", a.Name}, {"os", a.OS},         {"arch", a.Arch}, {"format", a.Format},
          {"path", a.Path}, {"sha256", a.SHA256}, {"size", a.Size}};
}

inline std::string ManifestJSON(const std::string& version, const std::vector<Artifact>& arts,
                                const std::string& channel = "") {
  base::OrderedJson m = {{"product", "velmora"},
                         {"version", version},
                         {"released", "2025-03-01T10:00:00Z"},
                         {"notes", "Исправления"}};
  // Set before the loop so that a manifest without builds still carries an empty list instead of
  // no "artifacts" key.
  m["artifacts"] = base::OrderedJson::array();
  for (const Artifact& a : arts) m["artifacts"].push_back(ArtifactJSON(a));
  // The default channel is expressed by leaving the key out, not by an empty string.
  if (!channel.empty()) m["channel"] = channel;
  return base::DumpJson(m);
}

// The envelope with one signature per key, in order.
inline std::string Envelope(const std::string& manifest, const std::vector<TestKey>& keys) {
  // The manifest travels as Base64 of its exact bytes, the same string that Sign receives below,
  // so no JSON formatting step can come between what is signed and what is sent.
  base::OrderedJson env = {{"signed", base::Base64(base::AsBytes(manifest))}};
  env["signatures"] = base::OrderedJson::array();
  for (const TestKey& k : keys) {
    env["signatures"].push_back({{"keyid", KeyID(k.pub)}, {"sig", k.Sign(manifest)}});
  }
  return base::DumpJson(env);
}

// Hashes with libsodium while the updater uses OpenSSL, so a matching download also shows that the
// two agree. The 32 bytes become 64 hex digits.
inline std::string Sha256Hex(std::string_view data) {
  uint8_t d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return base::Hex(base::BytesView(d, sizeof(d)));
}

}  // namespace velmora::update::testing
