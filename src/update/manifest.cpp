/*
 * Turns the bytes of a manifest file into a checked Manifest or an error. Open works in a fixed
 * order: size limit, envelope, base64, signature, and only then the parsing and validation of the
 * body, so no manifest field is interpreted before a given key has vouched for it. The decoded
 * bytes that were verified are the very ones parsed. ParseKeys produces the keys Open takes, KeyID
 * pairs them with signatures, and ParseVersion serves both validation and Newer.
 */
#include "update/manifest.h"

#include <openssl/sha.h>
#include <sodium.h>

#include <limits>

#include "base/format.h"
#include "base/json.h"
#include "base/sodium_init.h"

namespace velmora::update {
namespace {

// Part of what is signed, so changing it makes existing signatures fail. It also keeps a signature
// made with the same key over other kinds of data from counting here.
constexpr std::string_view kSignLabel = "velmora-update-v1";

// Reading helpers in the manner of a lenient JSON decoder: a missing or null member keeps its zero
// value, unknown members are ignored, a member of the wrong type is an error.
base::Status readString(const base::Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Errorf("member %q is not a string", key);
  out = it->get<std::string>();
  return {};
}

base::Status readInt64(const base::Json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  // Non-negative numbers are held as unsigned, so they are range-checked before the cast:
  // 9223372036854775807 passes, and one more is refused instead of turning negative. A number with
  // a fraction part, such as 1.0, reaches the integer check below and is refused.
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return base::Errorf("member %q does not fit in 64 bits", key);
    }
    out = static_cast<int64_t>(it->get<uint64_t>());
    return {};
  }
  if (!it->is_number_integer()) return base::Errorf("member %q is not an integer", key);
  out = it->get<int64_t>();
  return {};
}

// A null pointer is a success that means no list was given. Otherwise the pointer leads into
// `obj`, which must outlive it; both callers keep the parsed document in a local variable.
base::Result<const base::Json*> readArray(const base::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return static_cast<const base::Json*>(nullptr);
  if (!it->is_array()) return base::Errorf("member %q is not a list", key);
  return &*it;
}

base::Result<base::Json> parseObject(std::string_view text) {
  VELMORA_ASSIGN_OR_RETURN(base::Json j, base::ParseJson(text));
  // Looking up a member in a list finds nothing, so without this check "[1]" would pass as an
  // object with all members missing.
  if (!j.is_object()) return base::Error::New("not a JSON object");
  return j;
}

base::Result<Envelope> parseEnvelope(std::string_view text) {
  VELMORA_ASSIGN_OR_RETURN(base::Json j, parseObject(text));
  Envelope env;
  VELMORA_TRY(readString(j, "signed", env.Signed));
  VELMORA_ASSIGN_OR_RETURN(const base::Json* sigs, readArray(j, "signatures"));
  if (sigs) {
    for (const base::Json& s : *sigs) {
      if (s.is_null()) {
        // A null entry becomes a signature without any field set, which Open skips because it does
        // not have the required length.
        env.Signatures.emplace_back();
        continue;
      }
      if (!s.is_object()) return base::Error::New("a signature is not a JSON object");
      Signature sig;
      VELMORA_TRY(readString(s, "keyid", sig.KeyID));
      VELMORA_TRY(readString(s, "sig", sig.Sig));
      env.Signatures.push_back(std::move(sig));
    }
  }
  return env;
}

base::Result<Manifest> parseManifest(std::string_view text) {
  VELMORA_ASSIGN_OR_RETURN(base::Json j, parseObject(text));
  Manifest m;
  VELMORA_TRY(readString(j, "product", m.Product));
  VELMORA_TRY(readString(j, "version", m.Version));
  VELMORA_TRY(readString(j, "released", m.Released));
  VELMORA_TRY(readString(j, "notes", m.Notes));
  VELMORA_TRY(readString(j, "channel", m.Channel));
  VELMORA_ASSIGN_OR_RETURN(const base::Json* arts, readArray(j, "artifacts"));
  if (arts) {
    for (const base::Json& a : *arts) {
      Artifact art;
      // A null entry is kept as an empty artifact, and validate() then refuses the manifest for
      // its empty path.
      if (!a.is_null()) {
        if (!a.is_object()) return base::Error::New("an artifact is not a JSON object");
        VELMORA_TRY(readString(a, "name", art.Name));
        VELMORA_TRY(readString(a, "os", art.OS));
        VELMORA_TRY(readString(a, "arch", art.Arch));
        VELMORA_TRY(readString(a, "format", art.Format));
        VELMORA_TRY(readString(a, "path", art.Path));
        VELMORA_TRY(readString(a, "sha256", art.SHA256));
        VELMORA_TRY(readInt64(a, "size", art.Size));
      }
      m.Artifacts.push_back(std::move(art));
    }
  }
  return m;
}

// Strict decimal: digits only, no leading zero, at most 2^32 - 1.
std::optional<uint32_t> versionPart(std::string_view s) {
  // "0" is allowed but "01" is not, so each number has just one spelling.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so n is at most 4294967295 before the next multiplication and the
    // 64-bit sum cannot overflow.
    if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

}  // namespace

std::string KeyID(base::BytesView key) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(key.data(), key.size(), digest);
  return base::Hex(base::BytesView(digest, 8));
}

base::Result<std::vector<PublicKey>> ParseKeys(std::string_view text) {
  std::vector<PublicKey> keys;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    // Without another comma the piece runs to the end of the text, and start then becomes size +
    // 1, which ends the loop.
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = text.substr(start, comma - start);
    start = comma + 1;
    constexpr std::string_view ws = " \t\r\n\v\f";
    size_t b = piece.find_first_not_of(ws);
    if (b == std::string_view::npos) continue;
    // For " ab " the first kept index is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
    piece = piece.substr(b, piece.find_last_not_of(ws) - b + 1);
    auto raw = base::FromBase64(piece);
    // One bad piece fails the whole list, so a mistyped key is reported rather than silently
    // dropped.
    if (!raw.ok() || raw->size() != 32) return base::Errorf("update: bad public key %q", piece);
    PublicKey k;
    std::copy(raw->begin(), raw->end(), k.begin());
    keys.push_back(k);
  }
  return keys;
}

base::Bytes signedMessage(base::BytesView manifest) {
  base::Bytes msg = base::ToBytes(kSignLabel);
  msg.push_back(0);
  base::Append(msg, manifest);
  return msg;
}

base::Result<Manifest> Open(base::BytesView file, const std::vector<PublicKey>& keys) {
  if (keys.empty()) return ErrNoKeys;
  // Applied before parsing, so an oversized file costs no JSON or base64 work.
  if (file.size() > kMaxManifestSize) return ErrManifestTooLarge;
  auto env = parseEnvelope(base::AsString(file));
  if (!env.ok()) return base::Errorf("update: bad manifest: %w", env.error());
  auto body = base::FromBase64(env->Signed);
  if (!body.ok()) return ErrBadEncoding;

  // libsodium has to be initialised before its other functions are used.
  base::EnsureSodium();
  const base::Bytes msg = signedMessage(*body);
  bool verified = false;
  for (const Signature& s : env->Signatures) {
    auto sig = base::FromBase64(s.Sig);
    // The verify call takes no signature length and reads crypto_sign_BYTES bytes, so a shorter
    // one must not reach it. Such an entry is skipped rather than fatal, because a later one may
    // still be good.
    if (!sig.ok() || sig->size() != crypto_sign_BYTES) continue;
    for (const PublicKey& k : keys) {
      // The id only picks which key to try; the verification below decides. The comparison is
      // exact, so an id in upper case hex letters matches no key.
      if (KeyID(k) != s.KeyID) continue;
      if (crypto_sign_verify_detached(sig->data(), msg.data(), msg.size(), k.data()) == 0) {
        // One valid signature from one of the keys is enough.
        verified = true;
        break;
      }
    }
    if (verified) break;
  }
  if (!verified) return ErrBadSignature;

  auto m = parseManifest(base::AsString(*body));
  if (!m.ok()) return base::Errorf("update: bad manifest: %w", m.error());
  VELMORA_TRY(m->validate());
  return std::move(m).value();
}

base::Status Manifest::validate() const {
  // A valid signature says nothing about the product, so a manifest signed for another one is
  // stopped here.
  if (Product != "velmora") {
    return base::Errorf("update: manifest is for %q, not %q", Product, "velmora");
  }
  // Only the check matters here; the parsed numbers are dropped and Version stays a string.
  VELMORA_TRY(ParseVersion(Version));
  if (!Channel.empty() && Channel != "family") {
    return base::Errorf("update: unknown channel %q", Channel);
  }
  // Every entry is checked, not just the one for this machine, so whatever Find returns from an
  // opened manifest has passed these rules.
  for (const Artifact& a : Artifacts) {
    if (!safeRelPath(a.Path)) return base::Errorf("update: unsafe artifact path %q", a.Path);
    auto hash = base::FromHex(a.SHA256);
    // 32 bytes is the length of a SHA-256 digest, written as 64 hex digits.
    if (!hash.ok() || hash->size() != 32) return base::Errorf("update: bad hash for %s", a.Path);
    if (a.Size < 1 || a.Size > kMaxArtifactSize) {
      return base::Errorf("update: bad size for %s", a.Path);
    }
  }
  return {};
}

std::optional<Artifact> Manifest::Find(std::string_view name, std::string_view os,
                                       std::string_view arch) const {
  // Two passes let an exact build win even when a universal one is listed before it. Among equal
  // entries the first is taken.
  for (const Artifact& a : Artifacts) {
    if (a.Name == name && a.OS == os && a.Arch == arch) return a;
  }
  for (const Artifact& a : Artifacts) {
    if (a.Name == name && a.OS == os && a.Arch == "universal") return a;
  }
  return std::nullopt;
}

bool safeRelPath(std::string_view p) {
  if (p.empty() || p[0] == '/') return false;
  // A NUL would cut the name short at the system call, so the file opened would not be the one
  // that was checked.
  if (p.find('\\') != std::string_view::npos || p.find('\0') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  while (true) {
    size_t slash = p.find('/', start);
    std::string_view part =
        p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty part comes from "a//b" or a trailing slash. The leading dot test covers ".", ".."
    // and hidden names at once.
    if (part.empty() || part[0] == '.') return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

base::Result<Version> ParseVersion(std::string_view v) {
  auto bad = [&] { return base::Errorf("update: version %q is not vX.Y.Z", v); };
  if (v.empty() || v[0] != 'v') return bad();
  std::string_view rest = v.substr(1);
  // Exactly two dots are required. For "v1.10.0" the rest is "1.10.0", d1 is 1 and d2 is 4, so the
  // middle part starts at 2, has length 4 - 1 - 1 = 2 and reads "10".
  size_t d1 = rest.find('.');
  if (d1 == std::string_view::npos) return bad();
  size_t d2 = rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos || rest.find('.', d2 + 1) != std::string_view::npos) {
    return bad();
  }
  auto a = versionPart(rest.substr(0, d1));
  auto b = versionPart(rest.substr(d1 + 1, d2 - d1 - 1));
  auto c = versionPart(rest.substr(d2 + 1));
  if (!a || !b || !c) return bad();
  return Version{*a, *b, *c};
}

base::Error errDevelopmentBuild(std::string_view running) {
  return base::Errorf("update: running a development build (%s), updates are off", running);
}

base::Result<bool> Newer(std::string_view candidate, std::string_view running) {
  VELMORA_ASSIGN_OR_RETURN(Version c, ParseVersion(candidate));
  auto r = ParseVersion(running);
  // A malformed candidate has already returned its own error, so this one concerns only the
  // running version.
  if (!r.ok()) return errDevelopmentBuild(running);
  // The first part that differs decides, compared as numbers: v1.10.0 is newer than v1.9.9 because
  // 10 > 9. Equal versions give false.
  if (c.Major != r->Major) return c.Major > r->Major;
  if (c.Minor != r->Minor) return c.Minor > r->Minor;
  return c.Patch > r->Patch;
}

}  // namespace velmora::update
