// This device's sender key of each room: made when missing, dropped when a device that holds it
// stops being trusted, handed to every trusted device that lacks it, and used to seal outbox
// records. Every room message, whichever path sends it, takes its key through roomKeyLocked.
#include "base/format.h"
#include "client/client.h"
#include "store/envelope.h"
#include "e2e/seal.h"

namespace velmora::client {

bool Client::untrustedLocked(uint64_t room) {
  auto set = st_->Distributed.find(room);
  if (set == st_->Distributed.end()) return false;
  for (const auto& [device, on] : set->second) {
    if (on && trustedDeviceLocked(device).first == nullptr) {
      st_->SenderKeys.erase(room);
      st_->Distributed.erase(set);
      return true;
    }
  }
  return false;
}

base::Result<roomKey> Client::roomKeyLocked(uint64_t room) {
  auto desc = rooms_.find(room);
  if (desc == rooms_.end()) return errUnknownRoom;
  const proto::Room& r = *desc->second;
  // A device that lost trust keeps whatever it was handed, so nothing new may be sealed under
  // that chain, whether it is a message, a receipt or a change.
  untrustedLocked(room);
  auto key = st_->SenderKeys.find(room);
  if (key == st_->SenderKeys.end()) {
    VELMORA_ASSIGN_OR_RETURN(e2e::SenderKey k, e2e::NewSenderKey(room, r.Epoch));
    key = st_->SenderKeys.insert_or_assign(room, std::move(k)).first;
    st_->Distributed[room] = {};
  }
  auto& have = st_->Distributed[room];
  base::Bytes env = proto::Marshal(store::Envelope{.Dist = key->second.Distribution()});
  roomKey out{.key = &key->second};
  for (const proto::Member& m : r.Members) {
    if (r.NoAgents && m.Role == 3) continue;
    for (const proto::Device& d : m.Devices) {
      if (d.ID == st_->DeviceID) continue;
      if (auto h = have.find(d.ID); h != have.end() && h->second) continue;
      if (trustedDeviceLocked(d.ID).first == nullptr) continue;
      VELMORA_ASSIGN_OR_RETURN(base::Bytes sealed, e2e::Seal(id_, st_->DeviceID, d.ID, d.DHKey, env));
      out.dists.push_back(keyDist{.to = d.ID, .body = std::move(sealed), .keyID = key->second.KeyID});
    }
  }
  return out;
}

bool Client::freshLocked(uint64_t room, base::BytesView body) {
  if (body.size() < e2e::kRoomHeaderSize) return false;
  auto desc = rooms_.find(room);
  auto key = st_->SenderKeys.find(room);
  if (desc == rooms_.end() || key == st_->SenderKeys.end()) return false;
  uint64_t id = 0;
  for (size_t i = 0; i < 8; ++i) id = id << 8 | body[i];
  return id == key->second.KeyID && key->second.Epoch == desc->second->Epoch;
}

base::Result<sealResult> Client::sealLocked(store::OutboxRecord& r) {
  VELMORA_ASSIGN_OR_RETURN(roomKey rk, roomKeyLocked(r.Room));
  sealResult out{.dists = std::move(rk.dists)};
  if (r.FirstSent != 0 && freshLocked(r.Room, r.Body)) return out;
  store::Content c{.Text = r.Line.Text, .ReplyTo = r.Line.ReplyTo, .File = r.Line.File, .Forward = r.Line.Forward,
            .Link = r.Line.Link};
  if (c.File && !r.Thumb.empty()) c.File->Thumb = r.Thumb;
  r.Body = rk.key->Encrypt(st_->DeviceID, proto::Marshal(c));
  r.Epoch = rooms_.at(r.Room)->Epoch;
  out.anew = true;
  return out;
}

base::Status Client::distribute(uint64_t room, const std::vector<keyDist>& ds) {
  for (const keyDist& d : ds) {
    auto reply = request(proto::TypeSendDirect, proto::SendDirect{.ToDevice = d.to, .Body = d.body});
    if (!reply.ok()) {
      if (reply.error().As<proto::Error>() != nullptr) return reply.error();
      return base::Errorf("%w: %v", ErrNotConnected, reply.error());
    }
    std::lock_guard lock(mu);
    // A re-key meanwhile removed the set (or made a new key with a set of its own); the current
    // key then goes out with the next message.
    auto key = st_->SenderKeys.find(room);
    auto set = st_->Distributed.find(room);
    if (key != st_->SenderKeys.end() && key->second.KeyID == d.keyID && set != st_->Distributed.end()) {
      set->second[d.to] = true;
    }
  }
  return base::Status::Ok();
}

}  // namespace velmora::client
