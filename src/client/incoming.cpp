// Incoming room and device-to-device messages: a trusted sender's message is decrypted with its
// chain, decoded and stored, held while its sender key is missing, or stored as a visible failed
// line; a direct brings sender keys (and family notes) and releases the held messages.
#include <algorithm>

#include "client/chain_limits.h"
#include "client/client.h"
#include "store/envelope.h"
#include "client/rooms.h"
#include "e2e/seal.h"
#include "store/retention.h"

namespace velmora::client {
namespace {

// Held proofs are few: one per awaited device, a few more if it sends again.
constexpr size_t kFamilyLateMax = 16;

uint64_t keyIDOf(const base::Bytes& body) {
  if (body.size() < e2e::kRoomHeaderSize) return 0;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | body[i];
  return v;
}

}  // namespace

void Client::handleMessageLocked(const proto::Message& m) {
  if (!trustedDeviceLocked(m.SenderID).first) return;
  auto chain = st_->Chains.find(chainKey(m.SenderID, keyIDOf(m.Body)));
  if (chain == st_->Chains.end()) {
    if (m.Body.size() >= e2e::kRoomHeaderSize && waiting_.size() < kMaxWaiting) {
      waiting_.push_back(m);
    } else {
      failMessageLocked(m);
    }
    return;
  }
  store::Line line = senderLocked(m.SenderID);
  line.ID = m.ID;
  line.Time = m.Time;
  auto plain = chain->second.Decrypt(m.RoomID, m.SenderID, m.Body);
  droppedChains_.add(limitSenderChains(st_->Chains, chainArrival_, m.SenderID, chain->second.Dist.RoomID));
  store::Content c;
  if (!plain.ok() || !c.Unmarshal(*plain).ok()) {
    failMessageLocked(m);
    return;
  }
  if (c.Mutation) {
    mutationLocked(m, *c.Mutation, line);
    return;
  }
  if (c.File && !c.File->Thumb.empty()) {
    if (onAttachment_) onAttachment_(m.RoomID, m.ID, *c.File);
    c.File->Thumb.clear();
  }
  line.Text = std::move(c.Text);
  line.File = std::move(c.File);
  line.ReplyTo = c.ReplyTo;
  line.Forward = std::move(c.Forward);
  if (c.Link) {
    c.Link->Thumb.clear();
    line.Link = std::move(c.Link);
    line.Device = m.SenderID;
  }
  addLineLocked(m.RoomID, line);
}

void Client::failMessageLocked(const proto::Message& m) {
  store::Line line = senderLocked(m.SenderID);
  line.ID = m.ID;
  line.Time = m.Time;
  line.Failed = true;
  line.Text = std::string(store::kUndecryptableText);
  addLineLocked(m.RoomID, line);
}

void Client::addLineLocked(uint64_t room, const store::Line& line) {
  auto added = repo_->AddLine(room, line);
  if (!added.ok()) {
    warnLocked("saving a message failed: " + added.error().Text());
    return;
  }
  proto::Ack ack{.RoomID = room, .UpTo = line.ID};
  // The database has the line for good once AddLine returns; the state-file store has it only
  // in memory until the record is saved.
  if (isDB_) {
    ackAsync(ack);
  } else {
    unsavedAcks_.push_back(ack);
  }
  if (!*added) return;
  if (auto before = store::ExpiredBefore(st_->Retention, room, nowMs()); before && line.Time < *before) return;
  Events.TryPost(Event{.Kind = EventLine, .RoomID = room, .Line = line});
}

bool Client::acceptDistLocked(uint64_t device, const e2e::Distribution& d) {
  auto room = rooms_.find(d.RoomID);
  std::string key = chainKey(device, d.KeyID);
  if (room == rooms_.end() || st_->Chains.contains(key) || droppedChains_.contains(key)) return false;
  for (const proto::Member& m : room->second->Members) {
    for (const proto::Device& dev : m.Devices) {
      if (dev.ID == device) return !(room->second->NoAgents && m.Role == 3);
    }
  }
  return false;
}

bool Client::familyInviteOpenLocked() const {
  return std::any_of(st_->Family.begin(), st_->Family.end(), [](const auto& kv) {
    return kv.second.State == "waiting" && !kv.second.Secret.empty();
  });
}

void Client::holdFamilyLateLocked(const proto::Direct& d) {
  if (familyLate_.size() >= kFamilyLateMax ||
      std::any_of(familyLate_.begin(), familyLate_.end(), [&](const proto::Direct& x) { return x.ID == d.ID; })) {
    return;
  }
  familyLate_.push_back(d);
}

void Client::retryFamilyLateLocked() {
  std::vector<proto::Direct> late = std::exchange(familyLate_, {});
  for (proto::Direct& d : late) {
    if (!findDeviceLocked(d.SenderID).first) {
      // Still no room shows the sender: kept while an invite could be answered by it.
      if (familyInviteOpenLocked()) familyLate_.push_back(std::move(d));
    } else if (st_->FamilyWait.contains(d.SenderID) && familyDirectLocked(d)) {
      ackAsync(proto::Ack{.DirectID = d.ID});
    }
    // Anything else stays unacknowledged, so the server hands it over again at the next sync.
  }
}

void Client::handleDirect(const proto::Direct& d) {
  std::lock_guard lock(mu);
  const proto::Device* dev = trustedDeviceLocked(d.SenderID).first;
  if (!dev) {
    if (st_->FamilyWait.contains(d.SenderID) && familyDirectLocked(d)) {
      ackAsync(proto::Ack{.DirectID = d.ID});
    } else if (!findDeviceLocked(d.SenderID).first && familyInviteOpenLocked()) {
      // Maybe the invited device's proof, ahead of the room that will show its sender.
      holdFamilyLateLocked(d);
    }
    return;
  }
  auto plain = e2e::Open(id_, d.SenderID, st_->DeviceID, dev->DHKey, d.Body);
  store::Envelope env;
  if (plain.ok() && env.Unmarshal(*plain).ok()) {
    if (env.Dist && acceptDistLocked(d.SenderID, *env.Dist)) {
      std::string key = chainKey(d.SenderID, env.Dist->KeyID);
      st_->Chains[key] = e2e::ReceiverChain{.Dist = *env.Dist, .Skipped = {}};
      chainArrival_[key] = ++chainsTaken_;
      droppedChains_.add(limitSenderChains(st_->Chains, chainArrival_, d.SenderID, env.Dist->RoomID));
    }
    if (env.Family) familyNoteLocked(d.SenderID, *env.Family);
  }
  if (plain.ok()) e2e::wipe(*plain);
  // The chain lives in the record: the server may forget the direct once the record is saved.
  unsavedAcks_.push_back(proto::Ack{.DirectID = d.ID});
  persistLocked();
  std::vector<proto::Message> held = std::exchange(waiting_, {});
  for (const proto::Message& m : held) handleMessageLocked(m);
  persistLocked();
}

void Client::failWaitingLocked() {
  std::vector<proto::Message> held = std::exchange(waiting_, {});
  for (const proto::Message& m : held) failMessageLocked(m);
}

std::vector<store::Line> Client::History(uint64_t room) {
  std::lock_guard lock(mu);
  auto lines = repo_->Last(room, 0);
  if (!lines.ok()) {
    warnLocked("reading messages failed: " + lines.error().Text());
    return {};
  }
  return liveLocked(room, std::move(lines).value());
}

std::vector<store::Line> Client::liveLocked(uint64_t room, std::vector<store::Line> lines) {
  auto before = store::ExpiredBefore(st_->Retention, room, nowMs());
  if (!before) return lines;
  std::erase_if(lines, [&](const store::Line& l) { return l.Time < *before; });
  return lines;
}

void Client::SetAttachmentHook(std::function<void(uint64_t, uint64_t, const store::Attachment&)> hook) {
  std::lock_guard lock(mu);
  onAttachment_ = std::move(hook);
}

void Client::syncAsync() {
  spawn([this] { (void)request(proto::TypeSync, proto::Empty{}); });
}

}  // namespace velmora::client
