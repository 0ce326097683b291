// The per-room preference setters and the end of timed mutes. Every change goes through `prefs`,
// one locked update of the account state followed by a "room" event for each changed room that
// the room cache knows.
#include "desktop/room_prefs.h"

#include <algorithm>

#include "desktop/app.h"
#include "desktop/explain.h"

namespace velmora::desktop {

// The update runs under the client's lock; the client drops entries left all zero and saves.
void App::updatePrefs(client::Client& c, const PrefsEdit& edit) {
  c.UpdateRoomPrefs([&](const std::function<store::RoomPrefs&(uint64_t)>& at) { edit(at); });
}

// `rooms` only names who gets an event, so the edit itself must touch the same rooms. If client()
// fails, the edit never runs and nothing is emitted. Events follow the finished update, so each
// one shows the new values.
base::Status App::prefs(const std::vector<uint64_t>& rooms, const PrefsEdit& edit) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  updatePrefs(*c, edit);
  for (uint64_t room : rooms) emitRoom(*c, room);
  return base::Status::Ok();
}

// A new pin goes to the end: with cached rooms at orders 1 and 2, `top` is 2 and this room gets 3.
// Unpinning resets the order to 0, without which the entry could not become all zero and be
// dropped.
base::Status App::SetPinned(uint64_t room, bool pinned) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  int64_t top = 0;
  {
    HistoryReads h{*c, clock_.NowMs()};
    for (const auto& r : cachedRooms(*c)) top = std::max(top, h.prefs(r.ID).PinOrder);
  }
  return prefs({room}, [&](const PrefsAccess& at) {
    store::RoomPrefs& p = at(room);
    // Pinning a pinned room again must not move it, so its order stays; the "room" event still
    // follows.
    if (p.Pinned == pinned) return;
    p.Pinned = pinned;
    p.PinOrder = pinned ? top + 1 : 0;
  });
}

// Numbers the rooms from 1 in list order and pins those that were not pinned. Rooms left out keep
// their pin and order, and an empty list changes nothing.
base::Status App::SetPinOrder(const std::vector<uint64_t>& rooms) {
  return prefs(rooms, [&](const PrefsAccess& at) {
    int64_t n = 0;
    for (uint64_t room : rooms) {
      store::RoomPrefs& p = at(room);
      p.Pinned = true;
      p.PinOrder = ++n;
    }
  });
}

base::Status App::SetArchived(uint64_t room, bool archived) {
  return prefs({room}, [&](const PrefsAccess& at) { at(room).Archived = archived; });
}

// The end time is cleared both ways: a mute set here has no end, and an unmute leaves no stale
// time to keep the entry alive.
base::Status App::SetMuted(uint64_t room, bool muted) {
  return prefs({room}, [&](const PrefsAccess& at) {
    store::RoomPrefs& p = at(room);
    p.Muted = muted;
    p.MutedUntil = 0;
  });
}

// Zero minutes means a mute without end, stored as MutedUntil 0. The range check comes before the
// multiplication, which keeps the product small: 10 minutes adds 600000 ms, the maximum
// 31622400000.
base::Status App::MuteFor(uint64_t room, int64_t minutes) {
  if (minutes < 0 || minutes > kMaxMuteMinutes) return base::Error::New("срок: от минуты до года");
  int64_t until = minutes == 0 ? 0 : clock_.NowMs() + minutes * 60'000;
  return prefs({room}, [&](const PrefsAccess& at) {
    store::RoomPrefs& p = at(room);
    p.Muted = true;
    p.MutedUntil = until;
  });
}

base::Status App::SetRoomNotify(uint64_t room, const std::string& mode) {
  if (!mode.empty() && mode != "all" && mode != "mentions" && mode != "off") {
    return base::Error::New("режим уведомлений: all, mentions или off");
  }
  return prefs({room}, [&](const PrefsAccess& at) { at(room).Notify = mode; });
}

base::Status App::SetRoomSound(uint64_t room, const std::string& sound) {
  if (!sound.empty() && sound != "off" && std::find(kSounds.begin(), kSounds.end(), sound) == kSounds.end()) {
    return base::Error::New("звук уведомлений: такого нет");
  }
  return prefs({room}, [&](const PrefsAccess& at) { at(room).Sound = sound; });
}

// Closing is a change on the server, not a local preference, so it needs a connection. UpdateRoom
// takes the other settings too, hence the cached values are passed back unchanged. The event is
// built from the server's answer.
base::Status App::SetRoomClosed(uint64_t room, bool closed) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto r = cachedRoom(*c, room);
  if (!r) return base::Error::New("комната не найдена");
  auto got = c->UpdateRoom(r->ID, closed, r->NoAgents, r->RetentionSecs, r->Transcribe, r->Bot, r->BotContext);
  if (!got.ok()) return explain(got.error());
  emitRecord("room", roomView(*c, *got));
  return base::Status::Ok();
}

void App::unmuteExpired(client::Client& c, int64_t nowMs) {
  std::vector<uint64_t> ended;
  {
    HistoryReads h{c, nowMs};
    for (const auto& r : cachedRooms(c)) {
      store::RoomPrefs p = h.prefs(r.ID);
      // An end of 0 is a mute without end and must be skipped. The limit agrees with applyPrefs:
      // with MutedUntil 600000 the room is muted at 599999 and no longer at 600000.
      if (p.Muted && p.MutedUntil != 0 && p.MutedUntil <= nowMs) ended.push_back(r.ID);
    }
  }
  // Without this return, a call that finds no ended mute would still run an update.
  if (ended.empty()) return;
  updatePrefs(c, [&](const PrefsAccess& at) {
    for (uint64_t room : ended) {
      store::RoomPrefs& p = at(room);
      p.Muted = false;
      p.MutedUntil = 0;
    }
  });
  for (uint64_t room : ended) emitRoom(c, room);
}

}  // namespace velmora::desktop
