/*
 * Folds a room's stored lines into tickets and turns these into weekly figures and Russian report
 * text. supportTickets makes one pass over the lines, countTickets cuts the tickets to a half-open
 * window, and countLines adds message totals from the raw lines; Name and Before are left to the
 * caller. channelLines, reportMessage and reportFileText then build on one another to format the
 * counts. Lines must come in ascending time, since the later steps read the first and last entries
 * of each ticket's lists.
 */
#include "desktop/support_count.h"

#include <date/tz.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <unordered_map>

#include "base/format.h"
#include "desktop/send.h"

namespace velmora::desktop {

namespace {

using msTime = date::sys_time<std::chrono::milliseconds>;

bool sameLogin(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only; other bytes must match exactly, so Cyrillic logins that differ in
    // case stay different.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool counted(const store::Line& l) { return !l.Deleted && !l.Hidden && !l.Failed; }

// The service account's own lines and agents' lines answer nobody.
bool byServiceOrAgent(std::string_view login, const store::Line& l) {
  return l.Agent || (!login.empty() && sameLogin(l.From, login));
}

// Zero stands for "no entry", which works only while real times are positive.
int64_t lastOf(const std::vector<int64_t>& v) { return v.empty() ? 0 : v.back(); }

const date::time_zone* zoneOr(const date::time_zone* zone) {
  if (zone) return zone;
  try {
    // Looking up the machine's zone can throw; UTC then keeps the report possible.
    return date::current_zone();
  } catch (...) {
    return date::locate_zone("UTC");
  }
}

date::local_time<std::chrono::milliseconds> localOf(const date::time_zone* zone, int64_t ms) {
  return zoneOr(zone)->to_local(msTime(std::chrono::milliseconds(ms)));
}

int64_t sysOf(const date::time_zone* zone, date::local_time<std::chrono::milliseconds> t) {
  // Without a choice, to_sys throws for a local time that is skipped or comes twice. With
  // earliest, a skipped time becomes the instant of the change and a doubled one its first
  // occurrence.
  return zoneOr(zone)->to_sys(t, date::choose::earliest).time_since_epoch().count();
}

std::string two(int64_t n) { return base::Sprintf("%02d", n); }

struct parts {
  int year, month, day, hour, minute, weekday;  // weekday 0 Sunday
};

parts partsOf(const date::time_zone* zone, int64_t ms) {
  auto lt = localOf(zone, ms);
  auto ld = date::floor<date::days>(lt);
  date::year_month_day ymd{ld};
  date::hh_mm_ss hms{date::floor<std::chrono::minutes>(lt - ld)};
  return parts{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())), int(hms.hours().count()),
               int(hms.minutes().count()), int(date::weekday{ld}.c_encoding())};
}

std::string hhmm(const date::time_zone* zone, int64_t ms) {
  parts p = partsOf(zone, ms);
  return two(p.hour) + ":" + two(p.minute);
}

std::string ddmm(const date::time_zone* zone, int64_t ms) {
  parts p = partsOf(zone, ms);
  return two(p.day) + "." + two(p.month);
}

}  // namespace

std::optional<std::string> visitorTag(std::string_view login, const store::Line& line) {
  if (login.empty() || !sameLogin(line.From, login)) return std::nullopt;
  std::string_view first = line.Text;
  // Only the first line can carry the tag; a tag further down is part of the visitor's own text.
  if (size_t nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
  std::string head = trimSpace(first);
  // Most lines are not tagged: look at the tail before running the pattern.
  if (head.size() < 6 || head[head.size() - 5] != '#') return std::nullopt;
  // The greedy prefix lets a name contain '#' itself: only the last five characters are the tag. A
  // space before it and lowercase digits are required.
  static const RE2 tagged("^.* #([0-9a-f]{4})$");
  std::string tag;
  if (!RE2::FullMatch(head, tagged, &tag)) return std::nullopt;
  return tag;
}

std::vector<ticket> supportTickets(const std::vector<store::Line>& lines, std::string_view login, bool shared,
                                   int64_t gapMs) {
  // The word boundary keeps "#abcdef" from being read as tag abcd. Upper case is accepted here and
  // lowered before the lookup.
  static const RE2 addressed("^#([0-9a-fA-F]{4})\\b");
  std::vector<ticket> out;
  std::unordered_map<std::string, size_t> current;     // tag -> its current ticket
  std::unordered_map<uint64_t, std::string> visitors;  // visitor message id -> its tag
  // The current tickets that wait for an answer, kept in step with every change, so that a shared
  // channel's plain answer need not look at every visitor there ever was.
  std::set<size_t> waitingNow;
  // An unanswered ticket has last answer 0 and so waits. An answer with the same time as the last
  // message already counts as an answer.
  auto waiting = [&](size_t i) { return lastOf(out[i].answers) < lastOf(out[i].wrote); };
  auto restate = [&](size_t i) {
    if (waiting(i)) {
      waitingNow.insert(i);
    } else {
      waitingNow.erase(i);
    }
  };
  std::vector<size_t> targets;
  for (const store::Line& l : lines) {
    if (!counted(l)) continue;
    if (auto tag = visitorTag(login, l)) {
      auto it = current.find(*tag);
      bool joins = false;
      if (it != current.end()) {
        const ticket& t = out[it->second];
        // A waiting ticket takes the new message however long the silence; an answered one only
        // within the gap after its last entry. With a gap of 4 h and an answer at 1 h, a message
        // at 4 h joins and one at 6 h opens a new ticket.
        joins = waiting(it->second) || l.Time - std::max(lastOf(t.wrote), lastOf(t.answers)) <= gapMs;
      }
      size_t at = 0;
      if (joins) {
        at = it->second;
      } else {
        if (it != current.end()) waitingNow.erase(it->second);
        out.push_back(ticket{*tag, {}, {}});
        at = out.size() - 1;
        current[*tag] = at;
      }
      out[at].wrote.push_back(l.Time);
      restate(at);
      visitors[l.ID] = std::move(*tag);
      continue;
    }
    if (byServiceOrAgent(login, l)) continue;
    targets.clear();
    // Reply, then leading tag, then shared feed: the first that applies decides. A reply goes to
    // the visitor's current ticket, which may be newer than the one that the quoted message
    // belongs to.
    if (auto v = l.ReplyTo ? visitors.find(l.ReplyTo) : visitors.end(); v != visitors.end()) {
      targets.push_back(current[v->second]);
    } else if (std::string tag; !l.Text.empty() && l.Text[0] == '#' &&
                                RE2::PartialMatch(l.Text, addressed, &tag)) {
      std::transform(tag.begin(), tag.end(), tag.begin(), [](char c) { return char(std::tolower(c)); });
      // A leading tag that no visitor has answers nobody, even in a shared channel, because this
      // branch has already been taken.
      if (auto it = current.find(tag); it != current.end()) targets.push_back(it->second);
    } else if (shared) {
      // Copied, because restate erases from waitingNow while the loop below runs over the targets.
      targets.assign(waitingNow.begin(), waitingNow.end());
    }
    for (size_t i : targets) {
      out[i].answers.push_back(l.Time);
      restate(i);
    }
  }
  return out;
}

channelCount countTickets(const std::vector<ticket>& tickets, int64_t start, int64_t end) {
  channelCount c;
  c.DayStart = start;
  std::set<std::string> people;
  // Finds the last time before the end by binary search, so entries after the window do not change
  // the state as it was at its end.
  auto lastBefore = [end](const std::vector<int64_t>& v) {
    auto it = std::lower_bound(v.begin(), v.end(), end);
    return it == v.begin() ? int64_t(0) : *(it - 1);
  };
  for (const ticket& t : tickets) {
    if (t.wrote.empty() || t.wrote.front() >= end) continue;
    int64_t wrote = lastBefore(t.wrote), answered = lastBefore(t.answers);
    // Counted before the start check below, so a ticket opened in an earlier week can still be
    // waiting.
    if (answered < wrote && end - wrote <= kWaitingLimitMs) ++c.Waiting;
    int64_t first = t.wrote.front();
    if (first < start) continue;
    ++c.Tickets;
    people.insert(t.tag);
    // Only the first answer is timed, and only if it came before the end.
    if (!t.answers.empty() && t.answers.front() < end) c.Answered.push_back(t.answers.front() - first);
    // Buckets are 24-hour steps from the start. A calendar week over the autumn clock change lasts
    // 169 hours, so its last hour would give index 7; the clamp puts it into the last bucket.
    c.ByDay[size_t(std::min<int64_t>(6, (first - start) / kSupportDayMs))]++;
  }
  c.People = int64_t(people.size());
  return c;
}

void countLines(const std::vector<store::Line>& lines, std::string_view login, int64_t start, int64_t end,
                channelCount& out) {
  for (const store::Line& l : lines) {
    if (!counted(l) || l.Time < start || l.Time >= end) continue;
    if (visitorTag(login, l)) {
      ++out.Messages;
    } else if (!byServiceOrAgent(login, l)) {
      // Counts lines, not answered tickets: a plain message in a private channel adds one here
      // although supportTickets assigns it to nobody.
      ++out.Answers;
    }
  }
}

int64_t lastDue(const date::time_zone* zone, int64_t nowMs, int day, int hour) {
  auto lt = localOf(zone, nowMs);
  date::local_days today = date::floor<date::days>(lt);
  int weekday = int(date::weekday{today}.iso_encoding());
  // Gives the wanted weekday of the current Monday-to-Sunday week. On a Wednesday, Sunday lies
  // four days ahead, so the check below steps back a week.
  date::local_days slotDay = today + date::days(day - weekday);
  auto at = [&](date::local_days d) {
    return sysOf(zone, date::local_time<std::chrono::milliseconds>(d) + std::chrono::hours(hour));
  };
  int64_t slot = at(slotDay);
  // The date moves back by seven days before the conversion, so the local hour holds even when the
  // clocks changed in between.
  if (slot > nowMs) slot = at(slotDay - date::days(7));
  return slot;
}

int64_t addDays(const date::time_zone* zone, int64_t ms, int days) {
  return sysOf(zone, localOf(zone, ms) + date::days(days));
}

std::string ago(int64_t ms) {
  // Smaller units are dropped, not rounded: 59,999 ms gives 59 seconds, and from a day on the
  // minutes disappear.
  int64_t s = ms / 1000;
  if (s < 60) return base::Sprintf("%d сек", s);
  if (s < 3600) return base::Sprintf("%d мин", s / 60);
  if (s < 86400) {
    int64_t h = s / 3600, m = s % 3600 / 60;
    return m == 0 ? base::Sprintf("%d ч", h) : base::Sprintf("%d ч %d мин", h, m);
  }
  int64_t hours = s / 3600, d = hours / 24, rest = hours % 24;
  return rest == 0 ? base::Sprintf("%d дн", d) : base::Sprintf("%d дн %d ч", d, rest);
}

int64_t median(std::vector<int64_t> ms) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  size_t n = ms.size();
  return n % 2 == 1 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
}

std::string dayName(const date::time_zone* zone, int64_t ms) {
  static const char* const names[] = {"вс", "пн", "вт", "ср", "чт", "пт", "сб"};
  return std::string(names[partsOf(zone, ms).weekday]) + " " + ddmm(zone, ms);
}

std::string isoDate(const date::time_zone* zone, int64_t ms) {
  parts p = partsOf(zone, ms);
  return base::Sprintf("%04d-%02d-%02d", p.year, p.month, p.day);
}

std::vector<std::string> channelLines(const date::time_zone* zone, const channelCount& c) {
  // The short form needs both to be zero: a quiet week with an older ticket still waiting gets the
  // full lines.
  if (c.Tickets == 0 && c.Waiting == 0) return {base::Sprintf("Обращений не было (неделей раньше %d)", c.Before)};
  std::vector<std::string> out{
      base::Sprintf("Обращений: %d (неделей раньше %d)", c.Tickets, c.Before),
      base::Sprintf("Сообщений со страницы: %d, ответов: %d", c.Messages, c.Answers),
      base::Sprintf("Писали: %d чел.", c.People),
  };
  if (!c.Answered.empty()) {
    int64_t longest = *std::max_element(c.Answered.begin(), c.Answered.end());
    out.push_back(base::Sprintf("Первый ответ: обычно за %s, дольше всего %s", ago(median(c.Answered)), ago(longest)));
  }
  out.push_back(base::Sprintf("Ждут ответа: %d", c.Waiting));
  // On a tie max_element gives the first day. With nothing counted it would also point at day 0,
  // hence the check below.
  size_t busiest = size_t(std::max_element(c.ByDay.begin(), c.ByDay.end()) - c.ByDay.begin());
  if (c.ByDay[busiest] >= 1) {
    out.push_back(base::Sprintf("Больше всего обращений: %s — %d", dayName(zone, addDays(zone, c.DayStart, int(busiest))),
                                c.ByDay[busiest]));
  }
  return out;
}

std::string reportMessage(const date::time_zone* zone, int64_t start, int64_t end,
                          const std::vector<channelCount>& counts) {
  // The end is exclusive, so the heading takes its date from the last millisecond inside: a window
  // ending at midnight on the 23rd is titled up to the 22nd.
  parts last = partsOf(zone, end - 1);
  std::string out = base::Sprintf("Сводка обращений за %s–%s", ddmm(zone, start),
                                  two(last.day) + "." + two(last.month) + "." + base::Sprintf("%04d", last.year));
  out += "\n";
  out += base::Sprintf("7 дней: с %s %s до %s %s", dayName(zone, start), hhmm(zone, start), dayName(zone, end),
                       hhmm(zone, end));
  out += "\n";
  if (counts.empty()) return out + "\nКаналов обращений в ваших комнатах нет.";
  int64_t tickets = 0, waiting = 0;
  for (const channelCount& c : counts) {
    out += "\n«" + c.Name + "»\n";
    for (const std::string& l : channelLines(zone, c)) out += "• " + l + "\n";
    tickets += c.Tickets;
    waiting += c.Waiting;
  }
  if (counts.size() > 1) out += base::Sprintf("\nВсего: обращений %d, ждут ответа %d\n", tickets, waiting);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string reportFileText(const date::time_zone* zone, int64_t start, int64_t end,
                           const std::vector<channelCount>& counts) {
  std::string out = reportMessage(zone, start, end, counts) + "\n";
  for (const channelCount& c : counts) {
    out += "\n«" + c.Name + "», обращения по дням\n";
    for (int i = 0; i < 7; ++i) {
      out += base::Sprintf("  %s  %d\n", dayName(zone, addDays(zone, start, i)), c.ByDay[size_t(i)]);
    }
  }
  out += "\nОбращение — сообщения одного человека со страницы до ответа. Текст переписки и имена в сводку не попадают.\n";
  return out;
}

std::string reportFileBytes(std::string_view text) {
  std::string out = "\xEF\xBB\xBF";
  out.reserve(text.size() + text.size() / 16 + 3);
  for (char ch : text) {
    // Expects bare line feeds; a text that already had CR LF would get a second CR.
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

}  // namespace velmora::desktop
