// The gates of message changes in a room, the administrator rule of own changes and the check of
// whether the own user may make a change now; all read the cached rooms under the client lock.
#include <algorithm>

#include "base/format.h"
#include "client/client.h"
#include "store/mutations.h"

namespace velmora::client {

// Made once from its pattern, so that callers can test it by identity.
const base::Error ErrChangeWindow = base::Error::New(
    base::Sprintf("client: messages can be changed for %d hours after they were written", store::kChangeWindowMs / 3'600'000));

base::Error MutationsOffError(const MutationsState& s) {
  return base::Error::WithDetail("client: message actions are off in this room (" + s.Reason + ")",
                                 MutationsOff{.State = s});
}

base::Error ReactionsOffError(const std::vector<std::string>& waiting) {
  std::string names;
  for (const std::string& w : waiting) {
    if (!names.empty()) names += ", ";
    names += w;
  }
  return base::Error::WithDetail("client: this reaction needs a newer app for " + names, ReactionsOff{.Waiting = waiting});
}

namespace {

// The logins of the room's members with a device other than `self` that lacks `cap`, in member order.
std::vector<std::string> lacking(const proto::Room& r, uint64_t self, uint64_t cap) {
  std::vector<std::string> out;
  for (const proto::Member& m : r.Members) {
    // Role 3 marks an agent; where the room has agents off, their old devices do not hold the
    // others back.
    if (r.NoAgents && m.Role == 3) continue;
    for (const proto::Device& d : m.Devices) {
      // Only this device is left out: another old device of the own user still puts the own login
      // on the list.
      if (d.ID == self || (d.Caps & cap) != 0) continue;
      if (std::find(out.begin(), out.end(), m.Username) == out.end()) out.push_back(m.Username);
    }
  }
  return out;
}

}  // namespace

// The first gate that fails names the reason, so "server" is reported even if the room has
// outdated devices too. The caller holds mu and passes in features it read beforehand.
MutationsState Client::mutationsLocked(uint64_t room, uint64_t features) {
  if (!isDB_) return {.Reason = "storage"};
  if ((features & proto::FeatureMutations) == 0) return {.Reason = "server"};
  auto r = rooms_.find(room);
  if (r == rooms_.end() || r->second->Archived) return {.Reason = "room"};
  std::vector<std::string> old = lacking(*r->second, st_->DeviceID, proto::CapMutations);
  if (!old.empty()) return {.Reason = "outdated", .Outdated = std::move(old)};
  return {.OK = true};
}

std::vector<std::string> Client::reactionsWaitingLocked(uint64_t room) {
  auto r = rooms_.find(room);
  if (r == rooms_.end()) return {};
  return lacking(*r->second, st_->DeviceID, proto::CapReactions);
}

// Roles 1 and 2 may administer any cached room, role 3 none, and other roles only a room they
// created. An unknown room gives false whatever the role.
bool Client::canAdminLocked(uint64_t room) {
  auto r = rooms_.find(room);
  if (r == rooms_.end()) return false;
  if (st_->Role == 1 || st_->Role == 2) return true;
  // The zero test keeps a room with no creator set from matching a user ID of zero.
  return r->second->CreatedBy != 0 && r->second->CreatedBy == st_->UserID && st_->Role != 3;
}

base::Status Client::allowedLocked(uint64_t room, const store::Line& line, const std::string& kind, std::string text) {
  if (line.ID == 0) return ErrNotInHistory;
  if (line.Deleted) return ErrMessageDeleted;
  if (kind == "edit" && text.empty()) text = "?";
  store::Mutation m{.ID = "?", .Room = room, .Target = line.ID, .Kind = kind, .Author = st_->Username, .Text = text,
             .Admin = canAdminLocked(room), .Time = nowMs()};
  if (mayMutate(line, m)) return base::Status::Ok();
  // Only the time differs in this second try, so if it passes, the time alone stood in the way and
  // an edit or delete gets the window error instead of a plain refusal.
  m.Time = 0;
  if ((kind == "edit" || kind == "delete") && mayMutate(line, m)) return ErrChangeWindow;
  return ErrNotPermitted;
}

MutationsState Client::Mutations(uint64_t room) {
  // Read before mu is taken, as in mutate, so the features can be a moment older than the room
  // state.
  uint64_t features = liveFeatures();
  std::lock_guard lock(mu);
  return mutationsLocked(room, features);
}

std::pair<std::vector<std::string>, std::vector<std::string>> Client::RoomReactions(uint64_t room) {
  std::lock_guard lock(mu);
  std::vector<std::string> waiting = reactionsWaitingLocked(room);
  // The classic reactions are the front of kReactions, so a single waiting member cuts the offer
  // to that prefix; mutate draws the same line by position.
  size_t n = waiting.empty() ? store::kReactions.size() : store::kClassicReactions;
  std::vector<std::string> set(store::kReactions.begin(), store::kReactions.begin() + int64_t(n));
  return {std::move(set), std::move(waiting)};
}

bool Client::CanAdmin(uint64_t room) {
  std::lock_guard lock(mu);
  return canAdminLocked(room);
}

base::Status Client::Allowed(uint64_t room, const store::Line& line, const std::string& kind) {
  std::lock_guard lock(mu);
  // There is no text yet, so a fixed one is passed; the answer is about the kind of change, not a
  // particular text.
  return allowedLocked(room, line, kind, "\xF0\x9F\x91\x8D");
}

}  // namespace velmora::client
