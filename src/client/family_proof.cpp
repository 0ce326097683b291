// The invited device's side: the proof of the invite secret, computed over its own login and
// signing key, sealed to the inviting device once that device shares a room with it.
#include "client/client.h"
#include "e2e/primitives.h"
#include "e2e/seal.h"
#include "store/envelope.h"

namespace velmora::client {

// The zero byte marks where the login ends, so a login without zero bytes cannot trade bytes with
// the key and give the same message. For "anna" and a 32-byte key the message is 24 + 4 + 1 + 32 =
// 61 bytes.
base::Bytes InviteProof(base::BytesView secret, std::string_view login, base::BytesView signKey) {
  base::Bytes msg(kFamilyProofLabel.begin(), kFamilyProofLabel.end());
  msg.insert(msg.end(), login.begin(), login.end());
  msg.push_back(0);
  msg.insert(msg.end(), signKey.begin(), signKey.end());
  e2e::Key32 mac = e2e::HmacSha256(secret, msg);
  return base::Bytes(mac.begin(), mac.end());
}

bool SameProof(base::BytesView a, base::BytesView b) {
  // Also keeps b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

bool Client::proofDueLocked() const {
  return st_->FamilyJoin && !st_->FamilyJoin->ProofSent && !st_->FamilyJoin->Secret.empty();
}

base::Status Client::sendFamilyProof() {
  bool idle = false;
  // One run at a time. A second caller gets Ok although nothing was sent by it, so Ok alone does
  // not say the proof is out; ProofSent does.
  if (!proofBusy_.compare_exchange_strong(idle, true)) return base::Status::Ok();
  struct release {
    std::atomic<bool>& busy;
    ~release() { busy.store(false); }
  } done{proofBusy_};

  uint64_t to = 0;
  base::Bytes sealed;
  {
    std::lock_guard lock(mu);
    if (!proofDueLocked()) return base::Status::Ok();
    store::FamilyJoin& fj = *st_->FamilyJoin;
    // Points into rooms_, so it is valid under the lock only; the id and the sealed text are
    // copied out before the request, which runs unlocked.
    const proto::Device* inviter = nullptr;
    for (const auto& [id, room] : rooms_) {
      for (const proto::Member& m : room->Members) {
        for (const proto::Device& d : m.Devices) {
          if (d.SignKey == fj.By && e2e::VerifyDeviceKeys(d.SignKey, d.DHKey, d.DHSig)) {
            inviter = &d;
            fj.Inviter = m.UserID;
          }
        }
      }
    }
    if (!inviter) return ErrInviterAbsent;
    store::FamilyNote note{.Kind = store::kFamilyProof, .Login = st_->Username,
                           .Proof = InviteProof(fj.Secret, st_->Username, id_.SignPub()), .Time = nowMs()};
    base::Bytes env = proto::Marshal(store::Envelope{.Family = std::move(note)});
    auto s = e2e::Seal(id_, st_->DeviceID, inviter->ID, inviter->DHKey, env);
    e2e::wipe(env);
    if (!s.ok()) return s.error();
    to = inviter->ID;
    sealed = std::move(s).value();
  }
  if (auto r = request(proto::TypeSendDirect, proto::SendDirect{.ToDevice = to, .Body = sealed}); !r.ok()) {
    return r.error();
  }
  {
    std::lock_guard lock(mu);
    // Checked again, as the state may have changed during the request. The secret goes only after
    // a successful send, so a failed one can be repeated. It is wiped first because clear() leaves
    // the bytes in memory.
    if (st_->FamilyJoin) {
      st_->FamilyJoin->ProofSent = true;
      e2e::wipe(st_->FamilyJoin->Secret);
      st_->FamilyJoin->Secret.clear();
      persistLocked();
    }
  }
  postFamily("proof-sent", "");
  return base::Status::Ok();
}

}  // namespace velmora::client
