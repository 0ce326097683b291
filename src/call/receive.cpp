// The receiving side of the manager: each signal pushed by another device, checked and applied
// to the call's state. It runs on the client's reader thread, so it only changes state and
// queues signals and events.
#include <algorithm>

#include "call/manager.h"

namespace velmora::call {
namespace {

// The default stands for kCallMedia, since receive asks for a name only in its branch for offers,
// answers, candidates and media.
const char* kindName(uint64_t k) {
  switch (k) {
    case store::kCallOffer:
      return "offer";
    case store::kCallAnswer:
      return "answer";
    case store::kCallCandidate:
      return "candidate";
    default:
      return "media";
  }
}

}  // namespace

// The transport is asked again for each check, so a device it no longer lists for the room loses
// its say in a call already running.
bool Manager::isTarget(uint64_t room, uint64_t device) {
  auto targets = t_->CallTargets(room);
  return std::any_of(targets.begin(), targets.end(), [&](const CallPeer& p) { return p.Device == device; });
}

void Manager::receive(const CallPeer& from, const CallSignal& s) {
  if (s.CallID.size() != 16) return;
  // Positive when the signal is old, negative when the sender's clock runs ahead. A difference of
  // exactly kClockSkew still passes in both directions.
  int64_t skew = clock_->NowMs() - s.Time;
  int64_t limit = std::chrono::milliseconds(kClockSkew).count();
  if (skew < -limit || skew > limit) return;
  // Held until return, so the step methods and the call references they are given are used under
  // the lock.
  std::lock_guard l(mu_);
  if (closed_) return;
  std::string id = callHex(s.CallID);
  // Without this test a late ring or join, its call gone from calls_, would reach ringStep and
  // ring again.
  if (ended_.contains(id)) return;
  auto it = calls_.find(id);
  call* c = it == calls_.end() ? nullptr : &it->second;
  if (c && c->room != s.RoomID) return;
  // A known call's membership signals count only from a device the room still lets into calls:
  // one removed from the room, or no longer trusted, is dropped as a ring would be.
  bool membership = s.Kind == store::kCallJoin || s.Kind == store::kCallWelcome || s.Kind == store::kCallDecline ||
                    s.Kind == store::kCallBusy || s.Kind == store::kCallFull;
  // Leave is not among these kinds, so a device removed from the room can still take itself out.
  // For an unknown call ringStep makes the same check.
  if (c && membership && !isTarget(c->room, from.Device)) return;
  switch (s.Kind) {
    case store::kCallRing:
    case store::kCallJoin:
      // A join of an unknown call rings as well, so a device that missed the ring still learns of
      // the call, with the joiner as caller. A repeated ring of a known call does nothing.
      if (!c) {
        ringStep(from, s, id);
      } else if (s.Kind == store::kCallJoin) {
        joinStep(*c, from);
      }
      return;
    case store::kCallWelcome:
      if (c && c->state == kActive) addPeer(*c, from);
      return;
    case store::kCallLeave:
      if (c) leaveStep(*c, from);
      return;
    case store::kCallDecline:
    case store::kCallBusy:
      if (c) refusalStep(*c, from, s.Kind == store::kCallBusy);
      return;
    case store::kCallFull:
      // One device reporting a full call matters only while nobody has let us in; with a peer
      // present the call goes on.
      if (c && c->state == kActive && c->peers.empty()) {
        broadcast(*c, store::kCallLeave);
        end(id, "full");
      }
      return;
    case store::kCallOffer:
    case store::kCallAnswer:
    case store::kCallCandidate:
    case store::kCallMedia:
      // Only a device already added by a join or welcome may signal, which is why isTarget is not
      // asked again here.
      if (c && c->state == kActive && c->peers.contains(from.Device)) {
        Event e = eventOf(*c, "signal");
        e.Peer = from;
        e.Kind = kindName(s.Kind);
        e.Data = s.Data;
        emit(std::move(e));
      }
      return;
    default:
      return;
  }
}

void Manager::ringStep(const CallPeer& from, const CallSignal& s, const std::string& id) {
  if (from.UserID == self_.UserID) return;
  if (!isTarget(s.RoomID, from.Device)) return;
  if (!current_.empty()) {
    // A throwaway call that only carries the fields for the reply; it never enters calls_, so a
    // refused ring leaves no entry behind.
    call tmp;
    tmp.raw = s.CallID;
    tmp.room = s.RoomID;
    tmp.video = s.Video;
    send(tmp, from.Device, store::kCallBusy);
    return;
  }
  call& c = calls_[id];
  c.id = id;
  c.raw = s.CallID;
  c.room = s.RoomID;
  c.video = s.Video;
  c.state = kRinging;
  c.caller = from;
  // inCall holds the devices known to be in the call while it rings. If 7 rings and 9 joins, a
  // leave from 7 keeps it ringing and a leave from 9 then ends it as cancelled.
  c.inCall.insert(from.Device);
  startTimer(c, kRingingTime);
  Event e = eventOf(c, "incoming");
  e.Video = c.video;
  e.Peer = from;
  emit(std::move(e));
}

void Manager::joinStep(call& c, const CallPeer& from) {
  if (c.state == kRinging) {
    // Another device of this account has joined, so the ringing stops here.
    if (from.UserID == self_.UserID) {
      end(c.id, "answered-elsewhere");
    } else {
      c.inCall.insert(from.Device);
    }
    return;
  }
  if (c.state != kActive || c.peers.contains(from.Device)) return;
  // peers leaves out this device, hence the +1. With a limit of 4, two peers give 3 < 4 and the
  // newcomer enters; three give 4 < 4 and it is told the call is full.
  if (c.peers.size() + 1 < (c.video ? kMaxVideo : kMaxAudio)) {
    send(c, from.Device, store::kCallWelcome);
    addPeer(c, from);
  } else {
    send(c, from.Device, store::kCallFull);
  }
}

void Manager::addPeer(call& c, const CallPeer& from) {
  if (c.peers.contains(from.Device)) return;
  c.peers[from.Device] = from;
  if (!c.joined) {
    c.joined = true;
    // The timer slot is emptied before the function it held is called, so that function cannot be
    // run from here twice.
    if (c.timer) std::exchange(c.timer, nullptr)();
  }
  Event e = eventOf(c, "peer-join");
  e.Video = c.video;
  e.Peer = from;
  // Both sides compare the same two numbers, so exactly one offers: between devices 3 and 8, only
  // 3 gets true.
  e.Offer = self_.Device < from.Device;
  emit(std::move(e));
}

void Manager::leaveStep(call& c, const CallPeer& from) {
  if (c.state == kRinging) {
    c.inCall.erase(from.Device);
    if (c.inCall.empty()) end(c.id, "cancelled");
    return;
  }
  if (c.state != kActive) return;
  if (c.peers.contains(from.Device)) {
    c.peers.erase(from.Device);
    Event e = eventOf(c, "peer-leave");
    e.Peer = from;
    emit(std::move(e));
    if (c.peers.empty() && c.joined) end(c.id, "alone");
    return;
  }
  // Accepted here and nobody welcomed us yet: the devices known to be in the call still count,
  // so that the caller giving up does not leave this side waiting for ever.
  if (!c.joined && c.inCall.erase(from.Device) && c.inCall.empty()) end(c.id, "cancelled");
}

void Manager::refusalStep(call& c, const CallPeer& from, bool busy) {
  if (c.state == kRinging) {
    // A busy reply from our own other device says nothing about this one, so the ringing goes on.
    if (from.UserID == self_.UserID && !busy) end(c.id, "declined-elsewhere");
    return;
  }
  if (c.joined || from.UserID == self_.UserID) return;
  // Refusals count by user: one device declining speaks for the whole account.
  c.refused.insert(from.UserID);
  if (busy) c.busy.insert(from.UserID);
  Event e = eventOf(c, "declined");
  e.Peer = from;
  e.Reason = busy ? "busy" : "declined";
  emit(std::move(e));
  std::set<uint64_t> users;
  // Built from the present targets, so a user who has left the room does not hold the call open.
  for (const CallPeer& p : t_->CallTargets(c.room)) {
    if (p.UserID != self_.UserID) users.insert(p.UserID);
  }
  bool allBusy = true;
  for (uint64_t u : users) {
    // Somebody has yet to answer, so the call keeps waiting.
    if (!c.refused.contains(u)) return;
    if (!c.busy.contains(u)) allBusy = false;
  }
  broadcast(c, store::kCallLeave);
  // Busy needs every user in the busy set: if one is busy and another declined, the reason is
  // "declined".
  end(c.id, allBusy ? "busy" : "declined");
}

}  // namespace velmora::call
