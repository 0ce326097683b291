// The decision for each arriving line: mention, reply, the room's unread counts, reading it at once
// in the open room, and whether a notification is shown and with which sound; and the summary of
// the lines that were already waiting when the connection came up.
#include <set>

#include "desktop/app.h"
#include "desktop/history_reads.h"

namespace velmora::desktop {

namespace {

struct decision {
  base::OrderedJson event;
  // Empty when the line is not to be announced; the event goes to the page in either case.
  std::optional<Notice> notice;
};

}  // namespace

// (sound on, sound name) of a room's notification.
static std::pair<bool, std::string> roomSound(const store::RoomPrefs& p, const store::LocalSettings& s, bool dflt) {
  // The room's choice wins over the general one: "off" silences it, and a named sound plays even
  // if sounds are off in general. Without a room choice the user's setting counts once it has been
  // chosen, and the passed default until then.
  if (p.Sound == "off") return {false, ""};
  if (!p.Sound.empty()) return {true, p.Sound};
  return {s.SoundChosen ? s.NotifySound : dflt, ""};
}

static std::string notifyMode(const store::RoomPrefs& p, const store::State& st, int64_t nowMs) {
  // A mute beats everything else. MutedUntil 0 means no end; otherwise the mute is over as soon as
  // the clock reaches that time. Next comes the room's own mode, then the synced setting.
  if (p.Muted && (p.MutedUntil == 0 || p.MutedUntil > nowMs)) return "off";
  if (!p.Notify.empty()) return p.Notify;
  switch (st.Synced.Notify) {
    case 0: return "all";
    case 1: return "mentions";
    default: return "off";
  }
}

// Works out what should happen but shows and emits nothing; takeMessage does that. The one effect
// here is marking the line read.
static decision decideMessage(App& app, client::Client& c, uint64_t room, const store::Line& line, bool away,
                              bool readNow, bool dfltSound, int64_t nowMs) {
  HistoryReads h{c, nowMs};
  LineContext cx = app.lineContext(h, room);
  decision d;
  LineView view = lineView(cx, nullptr, line);
  bool mention = !line.Own && Mentions(line.Text, cx.Login);
  if (readNow && !line.Own) c.MarkRead(room, line.ID);  // also queues the read receipt
  // Counted after MarkRead, so a line read at once in the open room is not in the number the page
  // gets.
  Unread u = h.unread(room, cx.Login);
  bool reply = false;
  if (!line.Own && line.ReplyTo != 0) {
    // If the quoted line is not in the history here, the message does not count as a reply.
    if (auto t = h.line(room, line.ReplyTo)) reply = t->Own || t->From == cx.Login;
  }
  d.event = base::OrderedJson::object();
  d.event["room"] = room;
  d.event["line"] = view.ToJson();
  d.event["mention"] = mention;
  if (reply) d.event["reply"] = true;
  d.event["unread"] = u.Count;
  d.event["mentions"] = u.Mentions;
  d.event["notified"] = false;
  d.event["sound"] = false;
  if (line.Own || !away) return d;
  store::RoomPrefs prefs = h.prefs(room);
  store::LocalSettings local;
  std::string mode;
  {
    std::lock_guard l(c.mu);
    local = c.State().Local;
    mode = notifyMode(prefs, c.State(), nowMs);
  }
  // NoReplyNotify takes only replies out; a mention still gets through in the "mentions" mode.
  bool addressed = mention || (reply && !local.NoReplyNotify);
  bool notify = mode == "all" || (mode == "mentions" && addressed);
  if (!notify) return d;
  // Quiet hours and reminders come with their part; until then a decided notice is shown.
  auto [sound, soundName] = roomSound(prefs, local, dfltSound);
  Notice n;
  n.Room = room;
  n.Line = line.ID;
  n.From = line.From;
  auto r = cachedRoom(c, room);
  n.RoomName = r ? r->Name : "?";
  n.Mention = mention;
  // A line that is both is announced as a mention only. With NoReplyNotify set this stays false
  // even where the event says it is a reply.
  n.Reply = addressed && !mention;
  n.Text = line.Text;
  if (n.Text.empty() && line.File && line.File->Voice) n.Text = "🎤 Голосовое сообщение";
  n.Sound = sound;
  n.SoundName = soundName;
  d.event["notified"] = true;
  d.event["sound"] = sound;
  if (!soundName.empty()) d.event["soundName"] = soundName;
  d.notice = std::move(n);
  return d;
}

void App::takeMessage(client::Client& c, const client::Event& ev, base::OrderedJson& msg, bool hold) {
  uint64_t active;
  bool autoRead, away;
  {
    std::lock_guard l(mu_);
    // Copied under the lock, so the decision and the notification run without holding it.
    active = active_, autoRead = autoRead_, away = away_;
  }
  // Reading at once requires that the user is not away, and a notice requires that they are, so
  // one line never gets both.
  decision d = decideMessage(*this, c, ev.RoomID, ev.Line, away, active == ev.RoomID && autoRead && !away, sound_,
                             clock_.NowMs());
  // A held line loses its sound in the event, so a waiting batch does not ring once per line;
  // flushHeld sounds once for all. "notified" stays as decided.
  if (hold) {
    if (d.notice) held_.push_back(*d.notice);
    d.event["sound"] = false;
    d.event.erase("soundName");
  } else if (d.notice) {
    ++notified_;
    notify_(*d.notice);
  }
  msg = std::move(d.event);
  voiceArrived(c, ev.RoomID, ev.Line);
  linkLine(c, ev.RoomID, ev.Line);
}

void App::noteMessage(client::Client& c, const client::Event& ev, base::OrderedJson& msg) {
  takeMessage(c, ev, msg, false);
}

void App::holdMessage(client::Client& c, const client::Event& ev, base::OrderedJson& msg) {
  takeMessage(c, ev, msg, true);
}

// A single notice is passed on unchanged. Several are merged into counts, without text or sender.
// Three notices from rooms 5, 5 and 7 give Count 3 and Rooms 2, with no room and no sound name;
// with all three from room 5, its id, name and first audible sound are kept.
std::optional<Notice> summary(const std::vector<Notice>& held) {
  if (held.empty()) return std::nullopt;
  if (held.size() == 1) return held.front();
  Notice s;
  std::set<uint64_t> rooms;
  for (const auto& n : held) {
    rooms.insert(n.Room);
    s.Mention = s.Mention || n.Mention;
    s.Reply = s.Reply || n.Reply;
    if (n.Sound && !s.Sound) {
      s.Sound = true;
      s.SoundName = n.SoundName;
    }
  }
  s.Count = int(held.size());
  s.Rooms = int(rooms.size());
  if (rooms.size() == 1) {
    s.Room = held.front().Room;
    s.RoomName = held.front().RoomName;
  } else {
    s.SoundName.clear();
  }
  return s;
}

void App::flushHeld() {
  auto s = summary(held_);
  // Emptied before anything is shown, so the next batch starts from nothing.
  held_.clear();
  if (!s) return;
  // The whole batch counts as one notification.
  ++notified_;
  notify_(*s);
  // The events of held lines were made silent, so the sound is asked for separately here.
  if (s->Sound) emit("chime", s->SoundName);
}

}  // namespace velmora::desktop
