/*
 * Runs both ends of an HMAC chain for room messages. SenderKey::Encrypt steps its chain, expands
 * the message key into a cipher key and nonce, seals, signs and moves on by one iteration.
 * ReceiverChain::Decrypt checks the signature before it changes any state, then walks its copy of
 * the chain to the message's iteration and stores the keys it passes for late arrivals. Both sides
 * build the same associated data from room, device and header. The JSON half stores and restores
 * these records and refuses wrong lengths on reading.
 */
#include "e2e/sender_key.h"

#include <cstdlib>
#include <cstring>

#include "base/random.h"
#include "e2e/errors.h"
#include "e2e/json_form.h"

namespace velmora::e2e {
namespace {

constexpr std::string_view kRoomLabel = "velmora-room-v1";
constexpr std::string_view kMsgLabel = "velmora-msg-v1";
constexpr size_t kAdSize = 43;

// The ChaCha20-Poly1305 key (bytes 0-31) and nonce (32-43) of one message key.
struct messageCipher {
  // Both parts come from one 44-byte HKDF output, so the nonce needs no place in the message.
  std::array<uint8_t, 44> b{};
  ~messageCipher() { wipe(b); }
  base::BytesView key() const { return base::BytesView(b).first(32); }
  base::BytesView nonce() const { return base::BytesView(b).subspan(32, 12); }
};

base::Status expand(const Key32& mk, messageCipher& out) {
  return HkdfSha256(mk, {}, base::AsBytes(kMsgLabel), out.b);
}

// "velmora-room-v1" || room || sending device || the 12-byte header.
std::array<uint8_t, kAdSize> associatedData(uint64_t roomID, uint64_t deviceID, const uint8_t* header) {
  // 15 label bytes + 8 + 8 + 12 = 43, which kAdSize must match. A message presented under another
  // room or device number gives other bytes here, so its signature no longer verifies.
  std::array<uint8_t, kAdSize> ad{};
  std::memcpy(ad.data(), kRoomLabel.data(), kRoomLabel.size());
  putUint64(ad.data() + 15, roomID);
  putUint64(ad.data() + 23, deviceID);
  std::memcpy(ad.data() + 31, header, kRoomHeaderSize);
  return ad;
}

// What the signature covers: the associated data followed by ciphertext and tag.
base::Bytes signedPart(const std::array<uint8_t, kAdSize>& ad, base::BytesView sealed) {
  base::Bytes m;
  m.reserve(ad.size() + sealed.size());
  base::Append(m, ad);
  base::Append(m, sealed);
  return m;
}

}  // namespace

chainStep::~chainStep() {
  wipe(messageKey);
  wipe(next);
}

chainStep stepChain(base::BytesView ck) {
  // Two different one-byte inputs draw two separate outputs from one chain key. HMAC cannot be run
  // backwards, so a holder of next cannot recover messageKey or earlier keys.
  static constexpr uint8_t kMessage[1] = {0x01}, kNext[1] = {0x02};
  return chainStep{HmacSha256(ck, kMessage), HmacSha256(ck, kNext)};
}

base::Status Distribution::Unmarshal(base::BytesView b) {
  // Decodes into a local record so that a failure leaves this one untouched; missing byte fields
  // stay empty and fail the length check.
  Distribution d;
  VELMORA_TRY(proto::UnmarshalFields(d, b));
  if (d.Chain.size() != 32 || d.SignPub.size() != kEd25519PublicSize) return ErrMalformed;
  *this = std::move(d);
  return base::Status::Ok();
}

Distribution SenderKey::Distribution() const {
  e2e::Distribution d;
  d.RoomID = RoomID;
  d.Epoch = Epoch;
  d.KeyID = KeyID;
  d.Iteration = Iteration;
  d.Chain = Chain;
  // The last 32 bytes of SignPriv are the public half, so the seed stays behind. A SignPriv of
  // another length leaves SignPub empty.
  if (SignPriv.size() == kEd25519PrivateSize) d.SignPub.assign(SignPriv.begin() + kEd25519SeedSize, SignPriv.end());
  return d;
}

base::Bytes SenderKey::Encrypt(uint64_t deviceID, base::BytesView plain) {
  chainStep step = stepChain(Chain);
  uint8_t header[kRoomHeaderSize];
  putUint64(header, KeyID);
  putUint32(header + 8, Iteration);
  messageCipher mc;
  // Neither can fail for a well-formed key (32-byte chain, 64-byte signing key) short of running
  // out of memory; the stored form refuses any other.
  if (!expand(step.messageKey, mc).ok()) std::abort();
  auto ad = associatedData(RoomID, deviceID, header);
  auto sealed = ChaChaSeal(mc.key(), mc.nonce(), ad, plain);
  if (!sealed.ok()) std::abort();
  // The signature covers ciphertext and tag as well as the associated data, so Decrypt can reject
  // a forgery before deriving keys.
  auto sig = Ed25519Sign(SignPriv, signedPart(ad, *sealed));

  base::Bytes out(kRoomHeaderSize + sealed->size() + sig.size());
  std::memcpy(out.data(), header, kRoomHeaderSize);
  std::memcpy(out.data() + kRoomHeaderSize, sealed->data(), sealed->size());
  std::memcpy(out.data() + kRoomHeaderSize + sealed->size(), sig.data(), sig.size());

  // The old chain key could rebuild this message's key, so it is wiped before it is replaced.
  // Chain and Iteration must move together, because receivers count their steps from the pair.
  wipe(Chain);
  Chain.assign(step.next.begin(), step.next.end());
  ++Iteration;
  return out;
}

base::Result<SenderKey> NewSenderKey(uint64_t roomID, uint64_t epoch) {
  SenderKey k;
  k.RoomID = roomID;
  k.Epoch = epoch;
  k.Chain = base::RandomBytes(32);
  uint8_t id[8];
  base::RandomBytes(id);
  k.KeyID = getUint64(id);
  Key32 seed;
  ScopedWipe w(seed);
  base::RandomBytes(seed);
  Ed25519Pair pair;
  Ed25519FromSeed(seed, pair);
  k.SignPriv.assign(pair.priv.begin(), pair.priv.end());
  return k;
}

base::Result<base::Bytes> ReceiverChain::Decrypt(uint64_t roomID, uint64_t deviceID, base::BytesView msg) {
  if (msg.size() < kRoomOverhead) return ErrMalformed;
  // These checks only match the message to a chain; nothing in the header is authenticated yet. A
  // wrong room therefore gives ErrUnknownKey, not ErrAuth.
  if (getUint64(msg.data()) != Dist.KeyID || roomID != Dist.RoomID) return ErrUnknownKey;
  if (Dist.Chain.size() != 32) return ErrUnknownKey;  // not a chain made from a valid distribution

  auto ad = associatedData(roomID, deviceID, msg.data());
  base::BytesView sealed = msg.subspan(kRoomHeaderSize, msg.size() - kRoomHeaderSize - kEd25519SignatureSize);
  base::BytesView sig = msg.last(kEd25519SignatureSize);
  // Must come before every state change below: otherwise a forged iteration could push the chain
  // forward and use up its window.
  if (!Ed25519Verify(Dist.SignPub, signedPart(ad, sealed), sig)) return ErrAuth;

  uint32_t n = getUint32(msg.data() + 8);
  uint32_t i = Dist.Iteration;
  Key32 mk;
  ScopedWipe wmk(mk);
  if (n < i) {
    // An iteration behind the chain can only be served from a stored key. Erasing that key on use
    // makes a second copy of the message find nothing.
    auto it = Skipped.find(n);
    if (it == Skipped.end()) return ErrAuth;
    mk = it->second;
    wipe(it->second);
    Skipped.erase(it);
  } else {
    // n >= i here, so the subtraction cannot wrap. With Iteration 0, message 2000 is accepted and
    // 2001 refused, which bounds the steps taken for one message.
    if (n - i > kMaxSkip) return ErrMalformed;
    Key32 ck;
    ScopedWipe wck(ck);
    std::memcpy(ck.data(), Dist.Chain.data(), ck.size());
    // From iteration 0 to message 3 this stores keys 0, 1 and 2; key 3 is used below and Iteration
    // becomes 4.
    for (uint32_t k = i; k < n; ++k) {
      chainStep s = stepChain(ck);
      Skipped[k] = s.messageKey;
      ck = s.next;
    }
    chainStep s = stepChain(ck);
    mk = s.messageKey;
    std::memcpy(Dist.Chain.data(), s.next.data(), s.next.size());
    Dist.Iteration = n + 1;
    // The oldest keys go first: the messages least likely still to come.
    while (Skipped.size() > kMaxSkip) {
      // The map is ordered by iteration, so begin() is the lowest. With 1 older key and 2,000 new
      // ones, one is dropped.
      wipe(Skipped.begin()->second);
      Skipped.erase(Skipped.begin());
    }
  }

  messageCipher mc;
  // The chain or the stored keys have already changed, so a signed message whose payload does not
  // open still uses up its iteration.
  VELMORA_TRY(expand(mk, mc));
  return ChaChaOpen(mc.key(), mc.nonce(), ad, sealed, ErrAuth);
}

// ---- stored JSON forms ----

namespace {

using namespace jsonform;

template <class J>
void distToJson(J& j, const Distribution& d) {
  j = J::object();
  j["RoomID"] = d.RoomID;
  j["Epoch"] = d.Epoch;
  j["KeyID"] = d.KeyID;
  j["Iteration"] = d.Iteration;
  putBytes(j, "Chain", d.Chain);
  putBytes(j, "SignPub", d.SignPub);
}

template <class J>
void distFromJson(const J& j, Distribution& d) {
  requireObject(j, "Dist");
  // Filled locally and moved out at the end, so a throw halfway leaves d as it was.
  Distribution out;
  out.RoomID = getNumber<uint64_t>(j, "RoomID");
  out.Epoch = getNumber<uint64_t>(j, "Epoch");
  out.KeyID = getNumber<uint64_t>(j, "KeyID");
  out.Iteration = getNumber<uint32_t>(j, "Iteration");
  out.Chain = getBytes(j, "Chain");
  out.SignPub = getBytes(j, "SignPub");
  if (out.Chain.size() != 32) fail(j, "Dist: Chain is not 32 bytes");
  if (out.SignPub.size() != kEd25519PublicSize) fail(j, "Dist: SignPub is not 32 bytes");
  d = std::move(out);
}

template <class J>
void keyToJson(J& j, const SenderKey& k) {
  j = J::object();
  j["RoomID"] = k.RoomID;
  j["Epoch"] = k.Epoch;
  j["KeyID"] = k.KeyID;
  j["Iteration"] = k.Iteration;
  putBytes(j, "Chain", k.Chain);
  putBytes(j, "SignPriv", k.SignPriv);
}

template <class J>
void keyFromJson(const J& j, SenderKey& k) {
  requireObject(j, "SenderKey");
  SenderKey out;
  out.RoomID = getNumber<uint64_t>(j, "RoomID");
  out.Epoch = getNumber<uint64_t>(j, "Epoch");
  out.KeyID = getNumber<uint64_t>(j, "KeyID");
  out.Iteration = getNumber<uint32_t>(j, "Iteration");
  out.Chain = getBytes(j, "Chain");
  out.SignPriv = getBytes(j, "SignPriv");
  if (out.Chain.size() != 32) fail(j, "SenderKey: Chain is not 32 bytes");
  if (out.SignPriv.size() != kEd25519PrivateSize) fail(j, "SenderKey: SignPriv is not 64 bytes");
  k = std::move(out);
}

template <class J>
void chainToJson(J& j, const ReceiverChain& c) {
  j = J::object();
  J dist;
  distToJson(dist, c.Dist);
  j["Dist"] = std::move(dist);
  // Map members sorted by name: the decimal texts compare bytewise ("10" before "9").
  std::map<std::string, const Key32*> byName;
  for (const auto& [n, key] : c.Skipped) byName.emplace(std::to_string(n), &key);
  J skipped = J::object();
  for (const auto& [name, key] : byName) base::AddNewMember(skipped, name, base::Base64(*key));
  j["Skipped"] = std::move(skipped);
}

bool parseIteration(const std::string& s, uint32_t& out) {
  // Ten digits at most keep v far below the 64-bit limit, and refusing leading zeros gives each
  // iteration one spelling. "4294967296" passes here but fails the range check below.
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return false;
  uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + uint64_t(ch - '0');
  }
  if (v > UINT32_MAX) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

template <class J>
void chainFromJson(const J& j, ReceiverChain& c) {
  requireObject(j, "ReceiverChain");
  ReceiverChain out;
  auto dist = j.find("Dist");
  if (dist == j.end()) fail(j, "ReceiverChain: no Dist");
  distFromJson(*dist, out.Dist);
  auto skipped = j.find("Skipped");
  // A missing or null Skipped reads as no stored keys.
  if (skipped != j.end() && !skipped->is_null()) {
    requireObject(*skipped, "Skipped");
    for (auto it = skipped->begin(); it != skipped->end(); ++it) {
      uint32_t n = 0;
      if (!parseIteration(it.key(), n)) fail(*skipped, "Skipped: key is not an iteration");
      base::Bytes key = decodeBytes(it.value(), "Skipped");
      if (key.size() != 32) fail(*skipped, "Skipped: key is not 32 bytes");
      std::memcpy(out.Skipped[n].data(), key.data(), 32);
      wipe(key);
    }
  }
  c = std::move(out);
}

}  // namespace

void to_json(base::Json& j, const Distribution& d) { distToJson(j, d); }
void to_json(base::OrderedJson& j, const Distribution& d) { distToJson(j, d); }
void from_json(const base::Json& j, Distribution& d) { distFromJson(j, d); }
void from_json(const base::OrderedJson& j, Distribution& d) { distFromJson(j, d); }
void to_json(base::Json& j, const SenderKey& k) { keyToJson(j, k); }
void to_json(base::OrderedJson& j, const SenderKey& k) { keyToJson(j, k); }
void from_json(const base::Json& j, SenderKey& k) { keyFromJson(j, k); }
void from_json(const base::OrderedJson& j, SenderKey& k) { keyFromJson(j, k); }
void to_json(base::Json& j, const ReceiverChain& c) { chainToJson(j, c); }
void to_json(base::OrderedJson& j, const ReceiverChain& c) { chainToJson(j, c); }
void from_json(const base::Json& j, ReceiverChain& c) { chainFromJson(j, c); }
void from_json(const base::OrderedJson& j, ReceiverChain& c) { chainFromJson(j, c); }

}  // namespace velmora::e2e
