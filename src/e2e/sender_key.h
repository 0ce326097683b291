// Room sender keys: each device encrypts a room message once with its own symmetric chain and signs
// it; receivers follow the chain from a shared Distribution. Messages may arrive in any order within
// a window of 2,000 keys, and each decrypts at most once. Callers hold the records and their locks.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "base/bytes.h"
#include "base/json.h"
#include "base/result.h"
#include "e2e/primitives.h"
#include "proto/record.h"

namespace velmora::e2e {

// The most message keys a receiver chain keeps, and the longest jump ahead it accepts.
constexpr uint32_t kMaxSkip = 2000;
// Header (8-byte key id, 4-byte iteration), AEAD tag and signature around the ciphertext.
constexpr size_t kRoomHeaderSize = 12;
constexpr size_t kRoomOverhead = kRoomHeaderSize + kAeadTagSize + kEd25519SignatureSize;

// The shareable state of a sender key: whoever holds it reads that key's messages from Iteration on.
struct Distribution {
  uint64_t RoomID = 0;
  uint64_t Epoch = 0;
  uint64_t KeyID = 0;
  uint32_t Iteration = 0;
  base::Bytes Chain;
  base::Bytes SignPub;

  static constexpr auto fields() {
    using proto::F;
    return std::tuple{F(1, &Distribution::RoomID),    F(2, &Distribution::Epoch), F(3, &Distribution::KeyID),
                      F(4, &Distribution::Iteration), F(5, &Distribution::Chain), F(6, &Distribution::SignPub)};
  }
  void MarshalTo(proto::Encoder& e) const { proto::MarshalFields(e, *this); }
  // The codec's error for a broken encoding; ErrMalformed when Chain or SignPub is not 32 bytes.
  // On failure the record is left as it was.
  base::Status Unmarshal(base::BytesView b);
  bool operator==(const Distribution&) const = default;
};

// This device's outgoing chain for one room.
struct SenderKey {
  uint64_t RoomID = 0;
  uint64_t Epoch = 0;
  uint64_t KeyID = 0;
  uint32_t Iteration = 0;
  base::Bytes Chain;     // 32 bytes
  base::Bytes SignPriv;  // 64 bytes: Ed25519 seed || public key

  // A copy that may travel while this key moves on.
  e2e::Distribution Distribution() const;
  // The room message of `plain` from device `deviceID`; moves the key one iteration on.
  base::Bytes Encrypt(uint64_t deviceID, base::BytesView plain);

  bool operator==(const SenderKey&) const = default;
};

base::Result<SenderKey> NewSenderKey(uint64_t roomID, uint64_t epoch);

// The incoming chain of one sender device and key.
struct ReceiverChain {
  e2e::Distribution Dist;
  std::map<uint32_t, Key32> Skipped;  // message keys of iterations stepped over, not yet received

  // The plaintext of a room message that device `deviceID` sent into `roomID`. A forged or
  // misattributed message leaves the chain as it was; a replay finds no key (ErrAuth).
  base::Result<base::Bytes> Decrypt(uint64_t roomID, uint64_t deviceID, base::BytesView msg);

  bool operator==(const ReceiverChain&) const = default;
};

// One chain step: the message key and the next chain key of `ck`.
struct chainStep {
  Key32 messageKey;
  Key32 next;
  ~chainStep();
};
chainStep stepChain(base::BytesView ck);

// The stored JSON forms: members named as the fields, integers as numbers, byte strings in base64,
// "Skipped" keyed by the iteration in decimal. Reading throws a JSON error for a malformed record.
void to_json(base::Json& j, const Distribution& d);
void to_json(base::OrderedJson& j, const Distribution& d);
void from_json(const base::Json& j, Distribution& d);
void from_json(const base::OrderedJson& j, Distribution& d);
void to_json(base::Json& j, const SenderKey& k);
void to_json(base::OrderedJson& j, const SenderKey& k);
void from_json(const base::Json& j, SenderKey& k);
void from_json(const base::OrderedJson& j, SenderKey& k);
void to_json(base::Json& j, const ReceiverChain& c);
void to_json(base::OrderedJson& j, const ReceiverChain& c);
void from_json(const base::Json& j, ReceiverChain& c);
void from_json(const base::OrderedJson& j, ReceiverChain& c);

}  // namespace velmora::e2e
