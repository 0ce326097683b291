/*
 * Turns room views, room pages and receipts into JSON for the page, fills a view with the room's
 * preferences and sorts the room list. applyPrefs has to run before sortRooms, because the pin
 * fields it copies decide the order. Some keys are written only when they hold something, so a
 * reader must take a missing key as false, zero or empty.
 */
#include "desktop/room_views.h"

#include <algorithm>

namespace velmora::desktop {

base::OrderedJson Member::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["name"] = Name;
  j["role"] = Role;
  j["agent"] = Agent;
  if (Bot) j["bot"] = true;
  if (Support) j["support"] = true;
  if (!TimeZone.empty()) j["timeZone"] = TimeZone;
  // An offset of 0 is left out as well, so a member whose time zone has no offset carries
  // "timeZone" alone.
  if (UTCOffset) j["utcOffset"] = UTCOffset;
  return j;
}

base::OrderedJson RoomActions::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["mutations"] = Mutations;
  if (!Reason.empty()) j["reason"] = Reason;
  if (!Outdated.empty()) j["outdated"] = Outdated;
  j["admin"] = Admin;
  j["reactions"] = Reactions;
  if (!ReactionsWait.empty()) j["reactionsWait"] = ReactionsWait;
  j["editHours"] = EditHours;
  return j;
}

// "muted" is always written but "mutedUntil" only when nonzero, so a muted room without it is
// muted with no end. A room without a last line has no "last" key.
base::OrderedJson RoomView::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["name"] = Name;
  j["noAgents"] = NoAgents;
  base::OrderedJson members = base::OrderedJson::array();
  for (const auto& m : Members) members.push_back(m.ToJson());
  j["members"] = std::move(members);
  j["unread"] = Unread;
  j["mentions"] = Mentions;
  if (Last) j["last"] = Last->ToJson();
  j["muted"] = Muted;
  if (MutedUntil) j["mutedUntil"] = MutedUntil;
  j["notify"] = Notify;
  j["sound"] = Sound;
  j["quiet"] = Quiet;
  j["quietFrom"] = QuietFrom;
  j["quietTo"] = QuietTo;
  j["remind"] = Remind;
  j["remindEvery"] = RemindEvery;
  j["remindTimes"] = RemindTimes;
  j["pinned"] = Pinned;
  j["pinOrder"] = PinOrder;
  j["archived"] = Archived;
  j["readOnly"] = ReadOnly;
  j["retentionSecs"] = RetentionSecs;
  j["transcribe"] = Transcribe;
  if (TranscribeAllowed) j["transcribeAllowed"] = true;
  j["bot"] = Bot;
  j["botContext"] = BotContext;
  if (BotAllowed) j["botAllowed"] = true;
  // The object is written even when all its fields are empty, because its presence alone marks the
  // room as having support data.
  if (Support) {
    base::OrderedJson s = base::OrderedJson::object();
    if (!Support->Name.empty()) s["name"] = Support->Name;
    if (!Support->Feed.empty()) s["feed"] = Support->Feed;
    if (Support->Paused) s["paused"] = true;
    j["support"] = std::move(s);
  }
  if (!Draft.empty()) j["draft"] = Draft;
  j["actions"] = Actions.ToJson();
  return j;
}

base::OrderedJson ReceiptJson(const store::Receipt& r) {
  base::OrderedJson j = base::OrderedJson::object();
  j["name"] = r.Name;
  j["upTo"] = r.UpTo;
  if (r.Time) j["t"] = r.Time;
  if (r.Agent) j["agent"] = true;
  return j;
}

// Gives an empty array, not null, when there are no receipts.
base::Json ReceiptList(const std::vector<store::Receipt>& v) {
  base::Json out = base::Json::array();
  for (const auto& r : v) out.push_back(base::Json(ReceiptJson(r)));
  return out;
}

base::OrderedJson RoomPage::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  base::OrderedJson lines = base::OrderedJson::array();
  for (const auto& l : Lines) lines.push_back(l.ToJson());
  j["lines"] = std::move(lines);
  j["readUpTo"] = ReadUpTo;
  j["unread"] = Unread;
  j["mentions"] = Mentions;
  j["firstUnread"] = FirstUnread;
  base::OrderedJson receipts = base::OrderedJson::array();
  for (const auto& r : Receipts) receipts.push_back(ReceiptJson(r));
  j["receipts"] = std::move(receipts);
  return j;
}

// Equal pin orders fall through to the time of the last line, and a room without lines counts as
// time 0, behind those with a later line. Two rooms equal in everything give false both ways,
// which the sort requires of its comparison.
bool roomBefore(const RoomView& a, const RoomView& b) {
  if (a.Pinned != b.Pinned) return a.Pinned;
  if (a.Pinned && a.PinOrder != b.PinOrder) return a.PinOrder < b.PinOrder;
  int64_t ta = a.Last ? a.Last->T : 0, tb = b.Last ? b.Last->T : 0;
  if (ta != tb) return ta > tb;
  return a.Name < b.Name;
}

void sortRooms(std::vector<RoomView>& rooms) {
  // A view is a large record: the order is found on positions, and each view moves once.
  std::vector<size_t> order(rooms.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The comparison reads `rooms` through the positions, so no view may be moved until the sort is
  // done. Rooms that tie completely keep their incoming order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return roomBefore(rooms[a], rooms[b]); });
  std::vector<RoomView> sorted;
  sorted.reserve(rooms.size());
  // With `order` {2, 0, 1} the third view moves first. Each position occurs once, so no view is
  // read after it was moved from.
  for (size_t i : order) sorted.push_back(std::move(rooms[i]));
  rooms = std::move(sorted);
}

void applyPrefs(RoomView& v, const store::RoomPrefs& p, int64_t nowMs) {
  v.Notify = p.Notify;
  v.Sound = p.Sound;
  v.Pinned = p.Pinned;
  v.PinOrder = p.PinOrder;
  v.Archived = p.Archived;
  v.Quiet = p.Quiet;
  v.Remind = p.Remind;
  v.RemindEvery = p.RemindEvery;
  v.RemindTimes = p.RemindTimes;
  // Works out the mute for `nowMs` instead of copying the flag, so a timed mute shows as ended
  // even while the stored record still says muted, before unmuteExpired clears it.
  v.Muted = p.Muted && (p.MutedUntil == 0 || nowMs < p.MutedUntil);
  // The stored hours count only in "own" mode; otherwise they are ignored and the view gets 1380
  // and 480, the same values as RoomView's defaults.
  if (p.Quiet == "own") {
    v.QuietFrom = p.QuietFrom;
    v.QuietTo = p.QuietTo;
  } else {
    v.QuietFrom = 1380;
    v.QuietTo = 480;
  }
  // Must follow the line that sets v.Muted: an ended mute then shows 0 here, not a time already
  // past.
  v.MutedUntil = v.Muted ? p.MutedUntil : 0;
}

}  // namespace velmora::desktop
