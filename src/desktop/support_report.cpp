// The weekly support summary: the slot check of the reminder loop's tick, building the summary
// from the channel rooms' stored history, posting it into the owner's own room and saving a copy in
// the downloads folder, and the page's calls for its settings and an on-demand summary.
#include "desktop/support_report.h"

#include <date/tz.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/format.h"
#include "store/search_text.h"
#include "desktop/app.h"
#include "desktop/explain.h"
#include "desktop/support_count.h"

namespace velmora::desktop {

namespace {

// Posts a summary of the past week's support tickets once a weekly slot has passed.
// runSupportReport takes the latest passed slot, compares it with the stored Due and calls
// sendReport, which counts, finds or creates the room, queues the message, writes the file and
// then stores the outcome. SupportReportNow takes the same path with the current time as the end
// and leaves Due alone. reportMu_ keeps runs and settings saves apart; mu_ guards the connection
// and zone fields and is released before the long work.
const base::Error errReportNotOwner = base::Error::New("сводку обращений собирает владелец сервера");
const base::Error errNoDownloads = base::Error::New("нет папки загрузок");
const char* const kReportRoomName = "Сводки обращений";
// A summary that failed on its own waits this long before the next automatic try.
constexpr int64_t kReportRetryMs = 60'000;
constexpr auto kReportSettle = std::chrono::seconds(60);

int slotDay(const store::SupportReportPrefs& p) { return p.Day == 0 ? 1 : int(p.Day); }
// The hour is stored plus one so that zero can mean "not set": 0 gives the default 9, 1 gives
// midnight and 24 gives 23. SaveSupportReportSettings does the matching addition.
int slotHour(const store::SupportReportPrefs& p) { return p.Hour == 0 ? 9 : int(p.Hour - 1); }
int64_t gapHours(const store::SupportReportPrefs& p) { return p.Gap == 0 ? 4 : p.Gap; }

store::SupportReportPrefs reportPrefs(client::Client& c) {
  return c.LocalSettings().SupportReport.value_or(store::SupportReportPrefs{});
}

// The edit starts from the settings handed to the callback, not from a copy read earlier, so
// fields it leaves alone keep their stored values.
void editReportPrefs(client::Client& c, const std::function<void(store::SupportReportPrefs&)>& edit) {
  c.UpdateLocalSettings([&](store::LocalSettings& l) {
    store::SupportReportPrefs p = l.SupportReport.value_or(store::SupportReportPrefs{});
    edit(p);
    l.SupportReport = p;
  });
}

bool ownsServer(client::Client& c) {
  std::lock_guard l(c.mu);
  return c.State().Role == 2;
}

// Creates the missing folders of `dir` with owner-only permissions; existing ones stay as they are.
base::Status makeDirs(const std::filesystem::path& dir) {
  std::filesystem::path at;
  // Parents come first: for /a/b the calls are /, /a and /a/b, and those already there answer
  // EEXIST, which is not a failure.
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
      return base::Errorf("desktop: create %s: %s", at.string(), std::string(std::strerror(errno)));
    }
  }
  return base::Status::Ok();
}

// A missing or null key leaves `out` as it was and counts as success; a value of another kind is
// an error, so 1 is not taken for true.
template <class T>
base::Status readKey(const base::Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return base::Status::Ok();
  bool kind = false;
  if constexpr (std::is_same_v<T, bool>) {
    kind = it->is_boolean();
  } else {
    kind = it->is_number_integer();
  }
  if (!kind) return base::Error::New(std::string("support report: wrong kind of ") + key);
  out = it->get<T>();
  return base::Status::Ok();
}

}  // namespace

// The test compares the dumped text, so the order of the keys matters as well as their names.
base::OrderedJson SupportReportSettings::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["on"] = On;
  j["day"] = Day;
  j["hour"] = Hour;
  j["gap"] = Gap;
  j["file"] = File;
  j["room"] = Room;
  j["roomName"] = RoomName;
  j["folder"] = Folder;
  j["next"] = Next;
  j["sent"] = Sent;
  return j;
}

// Room, folder and the times are not taken from the page. Ranges are not checked here: a missing
// day stays 0 and SaveSupportReportSettings refuses it.
base::Result<SupportReportSettings> SupportReportSettings::FromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error::New("support report: expected an object");
  SupportReportSettings s;
  VELMORA_TRY(readKey(j, "on", s.On));
  VELMORA_TRY(readKey(j, "day", s.Day));
  VELMORA_TRY(readKey(j, "hour", s.Hour));
  VELMORA_TRY(readKey(j, "gap", s.Gap));
  VELMORA_TRY(readKey(j, "file", s.File));
  return s;
}

base::OrderedJson SupportReportResult::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["text"] = Text;
  if (!File.empty()) j["file"] = File;
  j["room"] = Room;
  j["roomName"] = RoomName;
  return j;
}

// The zone is looked up again only when the name changes, and the name set for the device wins
// over the stored one. A name that fails to load is remembered too, as null. Takes mu_, so callers
// must not hold it.
const date::time_zone* App::reportZone(const store::LocalSettings& local) {
  std::lock_guard l(mu_);
  const std::string& name = deviceZone_.empty() ? local.DeviceZone : deviceZone_;
  if (name != zoneName_) {
    zoneName_ = name;
    auto z = loadZone(name);
    zone_ = z.ok() ? *z : nullptr;
  }
  return zone_;
}

std::vector<channelCount> App::countSupport(client::Client& c, const date::time_zone* zone, int64_t start,
                                            int64_t end, int64_t gapMs) {
  // The service's account writes the visitors' messages; before any status names it, none counts.
  std::unique_ptr<supportLink> link = supportOf(c);
  std::string login = link->Login();
  // Status is asked only when the link has no login at hand; if that fails, the login stays empty
  // and counting goes on.
  if (login.empty() && link->Has()) {
    if (auto st = link->Status(); st.ok()) login = st->Login;
  }
  // Start of the comparison week: for a summary ending on the 15th, start is the 8th and this is
  // the 1st.
  int64_t before = addDays(zone, start, -7);
  std::vector<std::pair<std::string, channelCount>> counted;
  for (const proto::Room& room : c.CachedRooms()) {
    if (room.Channel.empty()) continue;
    bool shared = true;
    std::string name = room.Name;
    if (auto known = link->Room(room.ID)) {
      shared = known->Shared;
      if (!known->Name.empty()) name = known->Name;
    }
    std::vector<store::Line> lines = c.History(room.ID);
    // Tickets are built from the whole history and cut to a week afterwards, so the grouping also
    // sees the messages before `start`. The same list then serves both weeks.
    std::vector<ticket> tickets = supportTickets(lines, login, shared, gapMs);
    channelCount count = countTickets(tickets, start, end);
    count.Name = name;
    count.Before = countTickets(tickets, before, start).Tickets;
    countLines(lines, login, start, end, count);
    counted.emplace_back(store::lowerText(name), std::move(count));
  }
  // Sorted by lower-cased name; channels with equal names keep the order of the cached rooms.
  std::stable_sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<channelCount> out;
  out.reserve(counted.size());
  for (auto& [key, count] : counted) out.push_back(std::move(count));
  return out;
}

// Returns the remembered room while it exists and is not archived; with id 0, or a room that is
// gone or archived, it creates a new one and stores its ID.
base::Result<proto::Room> App::reportRoom(const std::shared_ptr<client::Client>& c, uint64_t id) {
  if (id != 0) {
    if (auto room = c->Room(id); room && !room->Archived) return proto::Room(*room);
  }
  auto room = c->CreateRoom(kReportRoomName, true, {});
  if (!room.ok()) return explain(room.error());
  emitRecord("room", roomView(*c, *room));
  // Kept at once: a summary that fails after this point reuses the room on its next try.
  editReportPrefs(*c, [&](store::SupportReportPrefs& p) { p.Room = room->ID; });
  return *room;
}

base::Result<std::string> App::saveReport(const date::time_zone* zone, int64_t start, int64_t end,
                                          const std::vector<channelCount>& counts) {
  if (dlDir_.empty()) return errNoDownloads;
  VELMORA_TRY(makeDirs(dlDir_));
  // Named by the end date, so a second summary on the same day replaces the first one's file.
  std::string path =
      (std::filesystem::path(dlDir_) / ("Сводка обращений " + isoDate(zone, end) + ".txt")).string();
  std::string bytes = reportFileBytes(reportFileText(zone, start, end, counts));
  VELMORA_TRY(writeFileAtomic(path, base::AsBytes(std::string_view(bytes))));
  // The rename keeps the temporary file's mode, which an older leftover could have widened.
  if (::chmod(path.c_str(), 0600) != 0) {
    return base::Errorf("desktop: chmod %s: %s", path, std::string(std::strerror(errno)));
  }
  return path;
}

// Both callers hold reportMu_. An error returned from here means Due was not moved, so an
// automatic slot stays open for another try.
base::Result<SupportReportResult> App::sendReport(const std::shared_ptr<client::Client>& c,
                                                  const date::time_zone* zone, int64_t end, bool automatic) {
  store::SupportReportPrefs p = reportPrefs(*c);
  int64_t start = addDays(zone, end, -7);
  std::vector<channelCount> counts = countSupport(*c, zone, start, end, gapHours(p) * kSupportHourMs);
  SupportReportResult out;
  out.Text = reportMessage(zone, start, end, counts);
  VELMORA_ASSIGN_OR_RETURN(proto::Room room, reportRoom(c, p.Room));
  out.Room = room.ID;
  out.RoomName = room.Name;
  store::Content content;
  content.Text = out.Text;
  // One key per slot: a retry after a queued but undelivered summary finds it in the outbox
  // instead of queueing a second copy.
  std::string key = automatic ? "support-report-" + std::to_string(end) : "";
  if (base::Status st = queue(c, room.ID, content, key); !st.ok()) {
    // An automatic summary whose record is still pending under its key counts as sent, since it
    // already waits in the outbox. An on-demand one has no key to look up, so its error goes back
    // to the caller.
    if (!automatic || !c->PendingRecord(room.ID, key)) return st.error();
  }
  // A failed save must not fail the summary: the message is already queued, and the slot has to be
  // closed all the same. The error is kept for a warning after the settings are stored.
  base::Error fileErr;
  bool fileFailed = false;
  if (!p.NoFile) {
    auto saved = saveReport(zone, start, end, counts);
    if (saved.ok()) {
      out.File = *saved;
    } else {
      fileErr = saved.error();
      fileFailed = true;
    }
  }
  int64_t now = clock_.NowMs();
  editReportPrefs(*c, [&](store::SupportReportPrefs& q) {
    q.Room = room.ID;
    q.Sent = now;
    // Only an automatic run closes its slot: a summary asked for on Sunday does not cancel
    // Monday's.
    if (automatic) q.Due = end;
  });
  if (fileFailed) emit("warning", "Сводка обращений отправлена в комнату, но файл не сохранился: " + fileErr.Text());
  return out;
}

void App::runSupportReport() {
  std::shared_ptr<client::Client> c;
  {
    std::lock_guard l(mu_);
    // The counts come from stored history, so a run waits until the rooms are listed and the
    // connection has lasted a minute.
    if (!c_ || !online_ || !listed_ || clock_.Now() - onlineAt_ < kReportSettle) return;
    c = c_;
  }
  store::LocalSettings local = c->LocalSettings();
  store::SupportReportPrefs p = local.SupportReport.value_or(store::SupportReportPrefs{});
  if (!p.On || !ownsServer(*c)) return;
  const date::time_zone* zone = reportZone(local);
  int64_t now = clock_.NowMs();
  int64_t slot = lastDue(zone, now, slotDay(p), slotHour(p));
  // lastDue gives the latest slot alone, so after three missed weeks one summary goes out and Due
  // jumps to that slot.
  if (p.Due >= slot || now < reportRetryAt_.load()) return;
  // The tick does not wait for an on-demand summary or a settings save in progress; a later tick
  // checks the slot again.
  std::unique_lock lk(reportMu_, std::try_to_lock);
  if (!lk.owns_lock()) return;
  // Read again under the lock, because a save may have switched the summary off or moved Due since
  // the first check.
  p = reportPrefs(*c);
  if (!p.On || p.Due >= slot) return;
  auto sent = sendReport(c, zone, slot, true);
  if (sent.ok()) {
    reportRetryAt_ = 0;
    return;
  }
  // Counted from the start of the failed run and kept in memory only: with ticks every 15 seconds,
  // those at 15, 30 and 45 seconds are skipped.
  reportRetryAt_ = now + kReportRetryMs;
  emit("warning", "Сводка обращений не отправилась: " + sent.error().Text() + ". Попробую ещё раз через минуту.");
}

// Defaults are filled in, so settings never saved show as day 1, hour 9 and gap 4. A remembered
// room the client no longer knows is shown as 0.
base::Result<SupportReportSettings> App::GetSupportReportSettings() {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  store::LocalSettings local = c->LocalSettings();
  store::SupportReportPrefs p = local.SupportReport.value_or(store::SupportReportPrefs{});
  SupportReportSettings s;
  s.On = p.On;
  s.Day = slotDay(p);
  s.Hour = slotHour(p);
  s.Gap = gapHours(p);
  s.File = !p.NoFile;
  if (auto room = p.Room ? c->Room(p.Room) : nullptr) {
    s.Room = room->ID;
    s.RoomName = room->Name;
  }
  s.Folder = dlDir_;
  s.Sent = p.Sent;
  if (p.On) {
    const date::time_zone* zone = reportZone(local);
    // The slot after the latest passed one, even if that one has not been sent yet.
    s.Next = addDays(zone, lastDue(zone, clock_.NowMs(), int(s.Day), int(s.Hour)), 7);
  }
  return s;
}

base::Status App::SaveSupportReportSettings(const SupportReportSettings& s) {
  if (s.Day < 1 || s.Day > 7) return base::Error::New("день сводки: с понедельника по воскресенье");
  if (s.Hour < 0 || s.Hour > 23) return base::Error::New("час сводки: от 0 до 23");
  constexpr int64_t kMaxGap = 72;
  if (s.Gap < 1 || s.Gap > kMaxGap) return base::Errorf("новое обращение: через 1–%d часов после ответа", kMaxGap);
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  // Ownership is needed just for switching on; anyone may save the settings switched off.
  if (s.On && !ownsServer(*c)) return errReportNotOwner;
  std::lock_guard lk(reportMu_);
  store::LocalSettings local = c->LocalSettings();
  store::SupportReportPrefs p = local.SupportReport.value_or(store::SupportReportPrefs{});
  // Switching on or moving the slot marks the latest passed slot as done. Switched on a Wednesday
  // for Monday at 9, Due becomes this Monday and the first summary comes next Monday. Changing
  // only the gap or the file leaves Due alone, so a slot still open is sent.
  bool reset = s.On && (!p.On || slotDay(p) != s.Day || slotHour(p) != s.Hour);
  int64_t due = reset ? lastDue(reportZone(local), clock_.NowMs(), int(s.Day), int(s.Hour)) : 0;
  editReportPrefs(*c, [&](store::SupportReportPrefs& q) {
    q.On = s.On;
    q.Day = s.Day;
    q.Hour = s.Hour + 1;
    q.Gap = s.Gap;
    q.NoFile = !s.File;
    if (reset) q.Due = due;
  });
  return base::Status::Ok();
}

// Works with the weekly summary switched off and without the one-minute wait. It blocks on
// reportMu_ until a running summary or save ends, then covers the seven days up to now.
base::Result<SupportReportResult> App::SupportReportNow() {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  if (!ownsServer(*c)) return errReportNotOwner;
  std::lock_guard lk(reportMu_);
  const date::time_zone* zone = reportZone(c->LocalSettings());
  return sendReport(c, zone, clock_.NowMs(), false);
}

// The handlers capture `this`, so the App must outlive the bindings. Malformed settings are
// refused by FromJson before anything is saved.
void App::registerSupportReport(Bindings& b) {
  const std::string o = "App";
  b.Register(o, "SupportReportSettings", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(SupportReportSettings s, GetSupportReportSettings());
    return base::Json(s.ToJson());
  });
  b.Register(o, "SaveSupportReportSettings", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, 0));
    VELMORA_ASSIGN_OR_RETURN(SupportReportSettings s, SupportReportSettings::FromJson(j));
    return Done(SaveSupportReportSettings(s));
  });
  b.Register(o, "SupportReportNow", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(SupportReportResult r, SupportReportNow());
    return base::Json(r.ToJson());
  });
}

}  // namespace velmora::desktop
