// Signed release manifests: the envelope and the exact bytes its Ed25519 signatures cover, the
// trusted keys and their ids, the manifest and artifact rules, the choice of a build for this
// machine, the safe relative path rule and release versions. Pure functions, no state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace velmora::update {

inline const base::Error ErrNoKeys =
    base::Error::New("update: this build has no update key, updates are off");
inline const base::Error ErrManifestTooLarge = base::Error::New("update: manifest too large");
inline const base::Error ErrBadEncoding = base::Error::New("update: bad manifest encoding");
inline const base::Error ErrBadSignature =
    base::Error::New("update: manifest signature is not valid for any trusted key");

// Largest manifest file accepted, in bytes.
inline constexpr size_t kMaxManifestSize = 262'144;
// Largest build a manifest may name, in bytes (1 GiB).
inline constexpr int64_t kMaxArtifactSize = 1'073'741'824;

using PublicKey = std::array<uint8_t, 32>;

struct Signature {
  std::string KeyID;
  std::string Sig;
};

struct Envelope {
  std::string Signed;
  std::vector<Signature> Signatures;
};

struct Artifact {
  std::string Name;
  std::string OS;
  std::string Arch;
  std::string Format;
  std::string Path;
  std::string SHA256;
  int64_t Size = 0;

  bool operator==(const Artifact&) const = default;
};

struct Manifest {
  std::string Product;
  std::string Version;
  std::string Released;
  std::string Notes;
  std::vector<Artifact> Artifacts;
  std::string Channel;

  base::Status validate() const;
  // The build for this name, system and architecture: an exact match first, then a "universal"
  // build of that system.
  std::optional<Artifact> Find(std::string_view name, std::string_view os,
                               std::string_view arch) const;
};

struct Version {
  uint32_t Major = 0, Minor = 0, Patch = 0;
};

// The first 8 bytes of SHA-256 of the key, as 16 lowercase hex digits.
std::string KeyID(base::BytesView key);
// Comma-separated standard base64 keys; white space around each is ignored, empty pieces skipped.
base::Result<std::vector<PublicKey>> ParseKeys(std::string_view text);
// Verifies the file's signatures against `keys` on the exact signed bytes, then parses and
// validates the manifest.
base::Result<Manifest> Open(base::BytesView file, const std::vector<PublicKey>& keys);

bool safeRelPath(std::string_view p);
base::Result<Version> ParseVersion(std::string_view v);
// Whether `candidate` is a later version than `running`.
base::Result<bool> Newer(std::string_view candidate, std::string_view running);

// The development-build refusal, shared by Newer and the updater.
base::Error errDevelopmentBuild(std::string_view running);

// The exact bytes a signature covers: the label "velmora-update-v1", one zero byte, the manifest.
base::Bytes signedMessage(base::BytesView manifest);

}  // namespace velmora::update
