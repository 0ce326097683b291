// Held notices and reminders: lines that arrive in quiet time are counted per room and shown as one
// notice when it ends; a shown notice may be repeated while the room stays unread. The state lives
// in the account's room alerts, so it outlasts a restart; a 15-second loop does the work and tells
// the page when the next piece of it is due.
#include "desktop/reminders.h"

#include "desktop/app.h"
#include "desktop/history_reads.h"

namespace velmora::desktop {

namespace {

// Rules count in minutes and the clock in milliseconds, so an interval of 5 becomes 300000 before
// it is added to a moment.
constexpr int64_t kMinuteMs = 60'000;
constexpr auto kReminderTick = std::chrono::seconds(15);

const base::Error ErrQuietMode = base::Error::New("тихие часы: как в настройках, свои или нет");
const base::Error ErrQuietHours = base::Error::New("тихие часы: время от 00:00 до 23:59, начало и конец разные");
const base::Error ErrRemindMode = base::Error::New("напоминания: как в настройках, свои или нет");
const base::Error ErrRemindEvery = base::Error::New("напоминания: через 1–60 минут");
const base::Error ErrRemindTimes = base::Error::New("напоминания: от 1 до 10 раз");

// RemindLine 0 is what marks a room as having no reminder; the passes test only that field, so the
// other two are reset along with it.
void clearReminder(store::RoomAlert& a) {
  a.RemindLine = 0;
  a.RemindAt = 0;
  a.RemindLeft = 0;
}

// Overwrites whatever reminder the room had. With every 5 and times 3 the first repeat is due
// 300000 ms after `nowMs`, and three repeats are left.
void arm(store::RoomAlert& a, uint64_t line, int64_t nowMs, const remindRule& r) {
  a.RemindLine = line;
  a.RemindAt = nowMs + r.every * kMinuteMs;
  a.RemindLeft = r.times;
}

}  // namespace

// A text wins over the voice label, and a line with neither yields an empty string.
std::string noticeText(const store::Line& line) {
  if (line.Text.empty() && line.File && line.File->Voice) return "🎤 Голосовое сообщение";
  return line.Text;
}

// The settings give the base and the room overrides it; any mode other than "off" and "on" keeps
// the settings as they are. A room set to "on" with every 10 and times 0 repeats every 10 minutes,
// as often as the settings say, even when the settings have reminders switched off.
remindRule remindRuleOf(const store::LocalSettings& s, const store::RoomPrefs& p) {
  remindRule r{s.Remind, s.RemindEvery, s.RemindTimes};
  if (p.Remind == "off") {
    r.on = false;
  } else if (p.Remind == "on") {
    r.on = true;
    if (p.RemindEvery != 0) r.every = p.RemindEvery;
    if (p.RemindTimes != 0) r.times = p.RemindTimes;
  }
  // A zero left in the settings must not get through: every 0 would make a repeat due at once, and
  // times 0 would leave no repeats.
  if (r.every == 0) r.every = 5;
  if (r.times == 0) r.times = 3;
  return r;
}

// Minutes of the day, both ends from 0 to 1439; 1320 to 420 is valid and runs across midnight.
// Equal ends are refused because inHours treats them as no hours at all. For the empty mode and
// "off" the numbers are not looked at.
base::Status checkRoomQuiet(const std::string& mode, int64_t from, int64_t to) {
  if (mode.empty() || mode == "off") return base::Status::Ok();
  if (mode != "own") return ErrQuietMode;
  if (from < 0 || from > 1439 || to < 0 || to > 1439 || from == to) return ErrQuietHours;
  return base::Status::Ok();
}

// Zero passes for both numbers although the error texts start at 1: remindRuleOf reads it as "take
// the settings' value".
base::Status checkRoomRemind(const std::string& mode, int64_t every, int64_t times) {
  if (mode.empty() || mode == "off") return base::Status::Ok();
  if (mode != "on") return ErrRemindMode;
  if (every < 0 || every > 60) return ErrRemindEvery;
  if (times < 0 || times > 10) return ErrRemindTimes;
  return base::Status::Ok();
}

base::Status App::SetRoomQuiet(uint64_t room, const std::string& mode, int64_t from, int64_t to) {
  VELMORA_TRY(client().status());
  VELMORA_TRY(checkRoomQuiet(mode, from, to));
  bool own = mode == "own";
  // Hours are stored only for "own". The other modes write zeros, so hours from an earlier choice
  // do not linger in the record.
  base::Status st = prefs({room}, [&](const PrefsAccess& at) {
    store::RoomPrefs& p = at(room);
    p.Quiet = mode;
    p.QuietFrom = own ? from : 0;
    p.QuietTo = own ? to : 0;
  });
  // Runs whatever `st` holds, as the pass only re-reads the stored state; the caller still gets
  // the result of the write.
  remindersChanged();
  return st;
}

base::Status App::SetRoomRemind(uint64_t room, const std::string& mode, int64_t every, int64_t times) {
  VELMORA_TRY(client().status());
  VELMORA_TRY(checkRoomRemind(mode, every, times));
  bool on = mode == "on";
  base::Status st = prefs({room}, [&](const PrefsAccess& at) {
    store::RoomPrefs& p = at(room);
    p.Remind = mode;
    p.RemindEvery = on ? every : 0;
    p.RemindTimes = on ? times : 0;
  });
  remindersChanged();
  return st;
}

base::Status App::RunReminders() {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  runReminders(*c);
  return base::Status::Ok();
}

// Ends the repeats for the room but leaves its held lines alone, so a notice for those can still
// come when quiet time ends.
base::Status App::NoticeDismissed(uint64_t room) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  {
    std::lock_guard rl(reminderMu_);
    auto alerts = c->RoomAlerts();
    auto it = alerts.find(room);
    // Looking first avoids a write to the account's alerts when the room has no reminder to clear.
    if (it != alerts.end() && it->second.RemindLine != 0) {
      c->UpdateRoomAlerts([&](const auto& at) { clearReminder(at(room)); });
    }
  }
  scheduleAlarm(*c);
  return base::Status::Ok();
}

// Runs a pass right away on a task, so a changed rule takes effect without waiting up to 15
// seconds for the loop, and the caller is not held up by it.
void App::remindersChanged() {
  std::shared_ptr<client::Client> c;
  std::shared_ptr<taskGroup> tasks;
  {
    // Both pointers are copied under one lock, so they belong to the same moment. The task then
    // holds its own reference to the client and can finish even if the App drops it meanwhile.
    std::lock_guard l(mu_);
    c = c_;
    tasks = tasks_;
  }
  if (!c || !tasks) return;
  tasks->add(1);
  spawnTask(tasks, [this, c] { runReminders(*c); });
}

void App::holdNotice(client::Client& c, uint64_t room, uint64_t line, bool mention, bool reply) {
  {
    std::lock_guard rl(reminderMu_);
    c.UpdateRoomAlerts([&](const auto& at) {
      store::RoomAlert& a = at(room);
      a.HeldLast = std::max(a.HeldLast, line);
      a.HeldCount += 1;
      a.HeldMention = a.HeldMention || mention;
      a.HeldReply = a.HeldReply || reply;
    });
  }
  // Called after reminderMu_ is released; scheduleAlarm reads the alerts afresh, so it sees the
  // line just added.
  scheduleAlarm(c);
}

// A notice for `line` replaces everything the room had waiting: held lines are dropped and the
// reminder starts over from this line with its full number of repeats.
void App::noticeShown(client::Client& c, uint64_t room, uint64_t line, const store::LocalSettings& local,
                      const store::RoomPrefs& p) {
  remindRule r = remindRuleOf(local, p);
  bool armedBefore = false;
  {
    std::lock_guard rl(reminderMu_);
    auto alerts = c.RoomAlerts();
    auto it = alerts.find(room);
    bool entry = it != alerts.end();
    armedBefore = entry && it->second.RemindLine != 0;
    // With reminders off and no entry there is nothing to reset, so no empty entry is written for
    // the room.
    if (r.on || entry) {
      int64_t now = clock_.NowMs();
      c.UpdateRoomAlerts([&](const auto& at) {
        store::RoomAlert& a = at(room);
        a = store::RoomAlert{};
        if (r.on) arm(a, line, now, r);
      });
    }
  }
  if (r.on || armedBefore) scheduleAlarm(c);
}

std::optional<Notice> App::lineNotice(client::Client& c, uint64_t room, const store::Line& line,
                                      const store::LocalSettings& local, const store::RoomPrefs& p) {
  HistoryReads h{c, clock_.NowMs()};
  std::string login = h.login();
  Notice n;
  n.Room = room;
  n.Line = line.ID;
  n.From = line.From;
  // A mention outranks a reply: the line replied to is looked up only when the text does not
  // mention the user, so a notice built here carries at most one of the two marks.
  n.Mention = !line.Own && Mentions(line.Text, login);
  if (!n.Mention && !local.NoReplyNotify && line.ReplyTo != 0) {
    if (auto t = h.line(room, line.ReplyTo)) n.Reply = t->Own || t->From == login;
  }
  auto r = cachedRoom(c, room);
  n.RoomName = r ? r->Name : "?";
  n.Text = noticeText(line);
  std::tie(n.Sound, n.SoundName) = roomSound(p, local, sound_);
  return n;
}

// One held line is shown as itself, with sender and text; several become a count with no text. A
// single line that history no longer finds gives no notice, and runReminders then drops the held
// state anyway.
std::optional<Notice> App::heldNotice(client::Client& c, uint64_t room, const store::RoomAlert& a,
                                      const store::LocalSettings& local, const store::RoomPrefs& p) {
  if (a.HeldCount == 1) {
    HistoryReads h{c, clock_.NowMs()};
    auto line = h.line(room, a.HeldLast);
    if (!line) return std::nullopt;
    return lineNotice(c, room, *line, local, p);
  }
  Notice n;
  n.Room = room;
  n.Line = a.HeldLast;
  auto r = cachedRoom(c, room);
  n.RoomName = r ? r->Name : "?";
  n.Count = int(a.HeldCount);
  n.Rooms = 1;
  n.Mention = a.HeldMention;
  n.Reply = a.HeldReply;
  std::tie(n.Sound, n.SoundName) = roomSound(p, local, sound_);
  return n;
}

std::optional<Notice> App::reminderNotice(client::Client& c, uint64_t room, uint64_t line,
                                          const store::LocalSettings& local, const store::RoomPrefs& p) {
  HistoryReads h{c, clock_.NowMs()};
  Unread u = h.unread(room, h.login());
  std::optional<Notice> n;
  if (u.Count <= 1) {
    auto l = h.line(room, line);
    if (!l) return std::nullopt;
    n = lineNotice(c, room, *l, local, p);
  } else {
    n.emplace();
    n->Room = room;
    n->Line = line;
    auto r = cachedRoom(c, room);
    n->RoomName = r ? r->Name : "?";
    n->Count = int(u.Count);
    n->Rooms = 1;
    n->Mention = u.Mentions > 0;
    std::tie(n->Sound, n->SoundName) = roomSound(p, local, sound_);
  }
  n->Remind = true;
  return n;
}

// One pass over the rooms with alerts: held lines first, then the reminder, each worked out on a
// copy. Results are gathered under reminderMu_, and notices and page events go out after it is
// released, so neither runs with the lock held.
void App::runReminders(client::Client& c) {
  std::vector<Notice> shown;
  std::vector<uint64_t> unnotify;
  {
    // Held from reading the alerts to writing them back; otherwise a line added by holdNotice in
    // between would be overwritten by the older copy.
    std::unique_lock rl(reminderMu_);
    std::map<uint64_t, store::RoomAlert> alerts = c.RoomAlerts();
    if (alerts.empty()) {
      rl.unlock();
      scheduleAlarm(c);
      return;
    }
    store::LocalSettings local = c.LocalSettings();
    LocalTime now = localNow(local);
    bool away, listed;
    {
      // mu_ is taken inside reminderMu_ here. Code that needs both must keep this order, or two
      // threads can block each other.
      std::lock_guard l(mu_);
      away = away_;
      listed = listed_;
    }
    uint64_t synced = c.SyncedSettings().Notify;
    HistoryReads h{c, now.UnixMs};
    std::map<uint64_t, store::RoomAlert> changed;
    for (const auto& [room, stored] : alerts) {
      if (!cachedRoom(c, room)) {
        // The room table is empty until the first connect lists the rooms: only then does a
        // missing room mean one that was left or deleted.
        if (listed) changed[room] = store::RoomAlert{};
        continue;
      }
      store::RoomAlert a = stored;
      store::RoomPrefs p = h.prefs(room);
      quietRule rule = roomQuiet(local, p);
      bool quiet = rule.at(now);
      bool off = notifyMode(p, synced, now.UnixMs) == "off";
      remindRule rr = remindRuleOf(local, p);
      uint64_t seen = c.SeenUpTo(room);
      // Quiet time is over, so the held state is used up in this pass whatever happens. A notice
      // appears only if the user is away, the room is not muted and the newest held line is
      // unseen; otherwise the lines are dropped silently.
      if (a.HeldCount > 0 && !quiet) {
        if (away && !off && seen < a.HeldLast) {
          if (auto n = heldNotice(c, room, a, local, p)) {
            shown.push_back(std::move(*n));
            // The held notice starts its own series, so an older reminder must not run beside it,
            // and none may remain when reminders are off.
            clearReminder(a);
            if (rr.on) arm(a, a.HeldLast, now.UnixMs, rr);
          }
        }
        a.HeldLast = 0;
        a.HeldCount = 0;
        a.HeldMention = false;
        a.HeldReply = false;
      }
      // The order of the cases matters: a switched-off rule or a line already seen ends the
      // reminder before its due time is looked at.
      if (a.RemindLine != 0) {
        if (!rr.on || off) {
          clearReminder(a);
        } else if (seen >= a.RemindLine) {
          clearReminder(a);
          unnotify.push_back(room);
        } else if (now.UnixMs >= a.RemindAt) {
          if (quiet) {
            // A reminder due in quiet time moves to the end of it without using up a repeat. Due
            // at 23:00 with hours 22:00 to 07:00, it waits until 07:00. Quiet time without an end
            // drops it.
            LocalTime end = rule.end(now);
            if (end.Zero()) clearReminder(a);
            else a.RemindAt = end.UnixMs;
          } else if (away) {
            // A repeat is spent even when the line is gone and no notice results, so the series
            // always runs out. With times 3 and every 5 the repeats come about 5, 10 and 15
            // minutes after arming, and then the reminder is cleared.
            if (auto n = reminderNotice(c, room, a.RemindLine, local, p)) shown.push_back(std::move(*n));
            a.RemindLeft -= 1;
            if (a.RemindLeft > 0) a.RemindAt = now.UnixMs + rr.every * kMinuteMs;
            else clearReminder(a);
          } else {
            // The user is not away, so the reminder waits another interval and keeps its remaining
            // repeats.
            a.RemindAt = now.UnixMs + rr.every * kMinuteMs;
          }
        }
      }
      // Only rooms that differ are collected, so a pass that changes nothing does not write to the
      // account.
      if (!(a == stored)) changed[room] = a;
    }
    if (!changed.empty()) {
      c.UpdateRoomAlerts([&](const auto& at) {
        for (const auto& [room, a] : changed) at(room) = a;
      });
    }
  }
  for (const auto& n : shown) {
    ++notified_;
    notify_(n);
    if (n.Sound) emit("chime", n.SoundName);
  }
  for (uint64_t room : unnotify) emit("unnotify", room);
  scheduleAlarm(c);
}

// Finds the nearest moment at which a pass has work, across all rooms, and tells the page only
// when it differs from the last one. 0 means nothing is due.
void App::scheduleAlarm(client::Client& c) {
  store::LocalSettings local = c.LocalSettings();
  LocalTime now = localNow(local);
  int64_t at = 0;
  auto earliest = [&](int64_t t) {
    if (t > 0 && (at == 0 || t < at)) at = t;
  };
  HistoryReads h{c, now.UnixMs};
  for (const auto& [room, a] : c.RoomAlerts()) {
    if (a.HeldCount > 0) {
      // When the room is no longer quiet, end() returns `now` itself, so held lines count as due
      // at once. Endless quiet gives the zero time and adds no alarm.
      LocalTime end = roomQuiet(local, h.prefs(room)).end(now);
      if (!end.Zero()) earliest(end.UnixMs);
    }
    if (a.RemindLine != 0) earliest(a.RemindAt);
  }
  int64_t before;
  {
    std::lock_guard l(mu_);
    before = alarmAt_;
    alarmAt_ = at;
  }
  if (at != before) emit("alarm", base::Json{{"at", at}});
}

void App::reminderLoop(std::shared_ptr<client::Client> c, std::shared_ptr<stopper> stop) {
  {
    std::lock_guard l(mu_);
    // No computed alarm can be -1, so the first pass of a new loop always emits one, even if it is
    // 0 or equals the previous loop's.
    alarmAt_ = -1;
  }
  runReminders(*c);
  // A ticker on the App's clock: passes that a slow one overran are skipped.
  base::TimePoint due = clock_.Now();
  while (true) {
    // If the pass that was due at 15 s lasts until 55 s, `due` goes to 30, then 45, then 60, and
    // the loop sleeps until 60 instead of running the missed passes in a row.
    due += kReminderTick;
    while (due < clock_.Now()) due += kReminderTick;
    // False means the loop was told to stop, and it ends without another pass.
    if (!clock_.SleepUntil(stop->ctx, due)) return;
    runReminders(*c);
    runSupportReport();
  }
}

}  // namespace velmora::desktop
