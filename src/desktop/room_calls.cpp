// The room list, the room page and its slices, the read mark and receipts, as the page asks for
// them; and the "room" event.
#include <limits>

#include "desktop/app.h"
#include "desktop/drafts.h"
#include "desktop/history_reads.h"
#include "desktop/message_actions.h"
#include "desktop/note_text.h"

namespace velmora::desktop {

// The callbacks keep a reference to `h` and a pointer to the App, so the context must not outlive
// either. Callers build both in the same scope and use the context before leaving it.
LineContext App::lineContext(HistoryReads& h, uint64_t room) {
  LineContext cx;
  cx.Login = h.login();
  cx.Lookup = [&h, room](uint64_t id) { return h.line(room, id); };
  cx.Pending = [&h, room](const std::string& key) -> std::optional<std::pair<std::string, bool>> {
    auto rec = h.pendingRecord(room, key);
    // No record under the key means the line has no pending state to show, which is not an error.
    if (!rec) return std::nullopt;
    return std::pair{noteText(rec->Note), h.c.SafeRetry(*rec)};
  };
  cx.Allowed = [&h, room](const store::Line& l, const std::string& kind) { return h.c.Allowed(room, l, kind).ok(); };
  cx.Cached = [this, room](const store::Attachment& a) { return cached(room, a); };
  cx.Link = [this, &h](const store::Line& l) { return linkView(h.c, l); };
  return cx;
}

// For lines already read from history; outbox messages are not added here, unlike in page().
std::vector<LineView> App::viewsOf(client::Client& c, uint64_t room, const std::vector<store::Line>& lines) {
  HistoryReads h{c, clock_.NowMs()};
  return views(lineContext(h, room), lines);
}

// Builds the whole row from the cached room and local state, so a "room" event replaces the row
// instead of patching it.
RoomView App::roomView(client::Client& c, const proto::Room& room) {
  HistoryReads h{c, clock_.NowMs()};
  LineContext cx = lineContext(h, room.ID);
  RoomView v;
  v.ID = room.ID;
  v.Name = room.Name;
  v.NoAgents = room.NoAgents;
  v.ReadOnly = room.Archived;
  v.RetentionSecs = room.RetentionSecs;
  v.Transcribe = room.Transcribe;
  v.TranscribeAllowed = canSetTranscribe(c, room.ID);
  v.Bot = room.Bot == 1 ? "mentions" : room.Bot == 2 ? "recent" : "off";
  // 0 stands for "not set" and is shown as 30; any other number is passed on as it is.
  v.BotContext = room.BotContext == 0 ? 30 : int64_t(room.BotContext);
  v.BotAllowed = canSetBot(c, room.ID);
  std::string botLogin = c.BotLogin();
  v.Support = roomSupport(c, room);
  // supportOf is asked only when the room has support. The login stays empty otherwise, and the
  // member loop then marks no one as support.
  std::string supportLogin = v.Support ? supportOf(c)->Login() : "";
  v.Members.reserve(room.Members.size());
  for (const auto& m : room.Members) {
    Member mv;
    mv.Name = m.Username;
    mv.Role = roleWord(m.Role);
    mv.Agent = m.Role == 3;
    // The bot and support marks need the agent role as well as the matching login, so an ordinary
    // member with the same name gets neither.
    mv.Bot = mv.Agent && !botLogin.empty() && m.Username == botLogin;
    mv.Support = mv.Agent && !supportLogin.empty() && m.Username == supportLogin;
    std::tie(mv.TimeZone, mv.UTCOffset) = zoneNow(m.TimeZone, h.nowMs);
    v.Members.push_back(std::move(mv));
  }
  // An own message still in the outbox is the newest line as the room's page shows it (below every
  // stored one), so the row tells that one and its send state, not the line before it.
  if (auto pending = h.pending(room.ID); !pending.empty()) {
    v.Last = lineView(cx, nullptr, pending.back());
  } else if (auto last = h.last(room.ID)) {
    v.Last = lineView(cx, nullptr, *last);
  }
  Unread u = h.unread(room.ID, cx.Login);
  v.Unread = u.Count;
  v.Mentions = u.Mentions;
  applyPrefs(v, h.prefs(room.ID), clock_.NowMs());
  v.Actions = roomActions(c, room.ID);
  if (store::Draft d = c.Draft(room.ID); !d.Empty()) v.Draft = draftPreview(d);
  return v;
}

// A room missing from the cache emits nothing.
void App::emitRoom(client::Client& c, uint64_t room) {
  if (auto r = cachedRoom(c, room)) emitRecord("room", roomView(c, *r));
}

std::vector<LineView> App::page(client::Client& c, uint64_t room, int64_t n) {
  HistoryReads h{c, clock_.NowMs()};
  // A negative `n` is passed on as 0.
  std::vector<store::Line> lines = h.page(room, n <= 0 ? 0 : n);
  auto pending = h.pending(room);
  // Outbox messages go after the stored lines, so they sit at the bottom of the page. They come on
  // top of `n`: 50 stored lines and 2 pending ones give up to 52 views.
  lines.insert(lines.end(), pending.begin(), pending.end());
  return views(lineContext(h, room), lines);
}

// The client's own mark moves the cursor and queues the read receipt the other members wait for.
void App::markRead(client::Client& c, uint64_t room, uint64_t upTo) {
  // The row is sent again only when the client reports a change, so marking the same line twice
  // does not repeat the event.
  if (c.MarkRead(room, upTo)) emitRoom(c, room);
}

std::vector<store::Receipt> App::receiptsOf(client::Client& c, uint64_t room) {
  HistoryReads h{c, clock_.NowMs()};
  std::string me = h.login();
  auto all = h.receipts(room);
  // The user's own receipt is left out: the page shows how far the others have read.
  std::erase_if(all, [&](const store::Receipt& r) { return r.Name == me; });
  return all;
}

base::Result<std::vector<RoomView>> App::Rooms() {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  std::vector<proto::Room> rooms = cachedRooms(*c);
  std::vector<RoomView> out;
  out.reserve(rooms.size());
  for (const auto& r : rooms) out.push_back(roomView(*c, r));
  // Sorting comes last because it works on the finished views.
  sortRooms(out);
  return out;
}

// Shows the room without reading it: the cursor stays put, so the page can place its unread mark
// by ReadUpTo and FirstUnread. OpenRoom is the variant that marks everything read.
base::Result<RoomPage> App::ShowRoom(uint64_t room, int64_t n) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  {
    // Both fields change under one lock, so another thread cannot pair the new room with the old
    // room's auto-read setting. The lock ends before history is read.
    std::lock_guard l(mu_);
    active_ = room;
    autoRead_ = false;
  }
  RoomPage p;
  p.Lines = page(*c, room, n);
  HistoryReads h{*c, clock_.NowMs()};
  p.ReadUpTo = h.readCursor(room);
  Unread u = h.unread(room, h.login());
  p.Unread = u.Count;
  p.Mentions = u.Mentions;
  p.FirstUnread = u.First;
  p.Receipts = receiptsOf(*c, room);
  return p;
}

base::Result<std::vector<LineView>> App::OpenRoom(uint64_t room, int64_t n) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  {
    std::lock_guard l(mu_);
    active_ = room;
    autoRead_ = true;
  }
  // The largest possible line number means "everything there is". Marking happens before the page
  // is built and outside mu_, since it may emit a room event.
  markRead(*c, room, std::numeric_limits<uint64_t>::max());
  return page(*c, room, n);
}

base::Status App::CloseRoom() {
  // The client is asked for only so that the call fails like the others when there is none; in
  // that case the active room is left unchanged.
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  (void)c;
  std::lock_guard l(mu_);
  active_ = 0;
  autoRead_ = false;
  return base::Status::Ok();
}

base::Result<std::vector<LineView>> App::Older(uint64_t room, uint64_t line, int64_t n) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  // Nothing was asked for, so the answer is an empty list, not an error; a missing client is still
  // reported first.
  if (n <= 0) return std::vector<LineView>{};
  HistoryReads h{*c, clock_.NowMs()};
  return viewsOf(*c, room, h.older(room, line, n));
}

base::Result<std::vector<LineView>> App::Newer(uint64_t room, uint64_t line, int64_t n) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  if (n <= 0) return std::vector<LineView>{};
  HistoryReads h{*c, clock_.NowMs()};
  return viewsOf(*c, room, h.newer(room, line, n));
}

base::Result<std::vector<LineView>> App::HistoryAround(uint64_t room, uint64_t line, int64_t before, int64_t after) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  HistoryReads h{*c, clock_.NowMs()};
  // Each side is clamped on its own, so before -5 and after 20 reads as 0 and 20.
  return viewsOf(*c, room, h.around(room, line, std::max<int64_t>(before, 0), std::max<int64_t>(after, 0)));
}

base::Result<std::vector<LineView>> App::SearchHistory(uint64_t room, const std::string& text, int64_t limit) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  // An out-of-range limit falls back to 100 and is not cut to the nearest bound: 501 gives 100,
  // while 500 is kept.
  if (limit < 1 || limit > 500) limit = 100;
  HistoryReads h{*c, clock_.NowMs()};
  return viewsOf(*c, room, h.search(room, text, limit));
}

// Succeeds even when the mark does not move; the only failure is a missing client.
base::Status App::MarkRead(uint64_t room, uint64_t upTo) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  markRead(*c, room, upTo);
  return base::Status::Ok();
}

base::Result<std::vector<store::Receipt>> App::Receipts(uint64_t room) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  return receiptsOf(*c, room);
}

}  // namespace velmora::desktop
