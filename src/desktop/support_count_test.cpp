/*
 * Checks the counting and report functions against fixed inputs and hand-written results, mostly
 * as tables whose row name or text is printed on failure. The visitor and answer helpers build
 * room lines and add T0 to the times they are given, so tests write small offsets, while window
 * bounds passed to the counting functions must include T0 themselves. The zone tests need a time
 * zone database that knows Moscow and Berlin, including the Moscow changes of 2010.
 */
#include "desktop/support_count.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace velmora::desktop {
namespace {

using namespace std::chrono;

// An unknown name makes locate_zone throw, so a test cannot quietly run in the machine's own zone.
const date::time_zone* zone(const char* name) { return date::locate_zone(name); }

// Unix ms of a local wall time in the zone (the earlier of two, or the end of a gap).
int64_t local(const char* z, int y, unsigned mo, unsigned d, int h, int mi = 0) {
  auto lt = date::local_days{date::year{y} / mo / d} + hours(h) + minutes(mi);
  return duration_cast<milliseconds>(zone(z)->to_sys(lt, date::choose::earliest).time_since_epoch()).count();
}
// Expected slots are written with this helper, so they do not depend on the zone conversion being
// tested.
int64_t utc(int y, unsigned mo, unsigned d, int h, int mi = 0) {
  auto t = date::sys_days{date::year{y} / mo / d} + hours(h) + minutes(mi);
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

TEST(SupportSlot, LastDueAcrossZonesAndClockChanges) {
  struct row {
    const char* name;
    const char* zone;
    int64_t now;
    int day, hour;
    int64_t want;
  };
  // Moscow is at UTC+3 in 2026, so 09:00 there is 06:00 UTC. One minute before the Wednesday slot
  // the answer is a week back, and exactly at the hour it is the slot itself. In the third row
  // Sunday is day 7, so Monday 00:00 lies six days back, on 21 December, which is 20 December
  // 21:00 UTC.
  const row rows[] = {
      // A Wednesday 09:00 slot just before and at its hour.
      {"before the hour", "Europe/Moscow", local("Europe/Moscow", 2026, 12, 23, 8, 59), 3, 9, utc(2026, 12, 16, 6)},
      {"at the hour", "Europe/Moscow", local("Europe/Moscow", 2026, 12, 23, 9, 0), 3, 9, utc(2026, 12, 23, 6)},
      {"later in the week", "Europe/Moscow", local("Europe/Moscow", 2026, 12, 27, 12), 1, 0, utc(2026, 12, 20, 21)},
      {"Berlin winter", "Europe/Berlin", local("Europe/Berlin", 2026, 12, 23, 8, 59), 3, 9, utc(2026, 12, 16, 8)},
      // 02:00 does not exist on 29 March 2026 in Berlin: the slot is the instant after the gap.
      {"Berlin gap", "Europe/Berlin", utc(2026, 3, 29, 10), 7, 2, utc(2026, 3, 29, 1)},
      // 02:00 comes twice on 25 October 2026: the earlier one, still summer time.
      {"Berlin overlap", "Europe/Berlin", utc(2026, 10, 25, 10), 7, 2, utc(2026, 10, 25, 0)},
      // The week back crosses the spring change: last Sunday's 09:00 was winter time.
      {"Berlin week back over the change", "Europe/Berlin", utc(2026, 3, 29, 0, 30), 7, 9, utc(2026, 3, 22, 8)},
      // Moscow still changed its clocks in 2010.
      {"Moscow gap 2010", "Europe/Moscow", utc(2010, 3, 28, 10), 7, 2, utc(2010, 3, 27, 23)},
      {"Moscow overlap 2010", "Europe/Moscow", utc(2010, 10, 31, 10), 7, 2, utc(2010, 10, 30, 22)},
  };
  for (const row& r : rows) {
    EXPECT_EQ(lastDue(zone(r.zone), r.now, r.day, r.hour), r.want) << r.name;
  }
  // The next slot is a calendar week later, an hour shorter over the spring change.
  int64_t slot = utc(2026, 3, 22, 8);
  // 09:00 winter time is 08:00 UTC and 09:00 summer time is 07:00 UTC, so these seven calendar
  // days last 167 hours. Adding a fixed 168 hours would miss the slot by one.
  EXPECT_EQ(addDays(zone("Europe/Berlin"), slot, 7), utc(2026, 3, 29, 7));
}

TEST(SupportTexts, AgoAndMedian) {
  // The values sit at the edges between units: 59,999 ms must not round up to a minute, 61 seconds
  // lose their odd second, and whole hours or days show no zero remainder.
  const std::pair<int64_t, const char*> agos[] = {
      {59'000, "59 сек"},          {59'999, "59 сек"},         {90 * 60'000, "1 ч 30 мин"}, {2 * kSupportHourMs, "2 ч"},
      {48 * kSupportHourMs, "2 дн"}, {49 * kSupportHourMs, "2 дн 1 ч"}, {61'000, "1 мин"},
  };
  for (const auto& [ms, want] : agos) EXPECT_EQ(ago(ms), want) << ms;
  // The input is deliberately out of order: without sorting, the middle element would be ten
  // minutes instead of two. The even case below averages its two middle values to 90 seconds.
  EXPECT_EQ(median({60'000, 10 * 60'000, 2 * 60'000}), 2 * 60'000);
  EXPECT_EQ(median({60'000, 2 * 60'000}), 90'000);
  EXPECT_EQ(median({}), 0);
}

// Lines of a channel room: the service account "support" posts the visitors' messages.
// Times count from a real moment: 0 stands for "none" in a ticket's lists.
constexpr int64_t T0 = 1'766'000'000'000;

// Builds the form that visitorTag reads: a name and tag on the first line, the question on the
// second. The default sender matches the login that the ticket tests pass in.
store::Line visitor(uint64_t id, int64_t t, const std::string& tag, const std::string& from = "support") {
  return store::Line{.ID = id, .Time = T0 + t, .From = from, .Agent = false, .Text = "Иван #" + tag + "\nтекст вопроса"};
}
// The sender is neither the service nor an agent, so such a line can answer tickets. With replyTo
// left at 0 it is no reply, and only its text or a shared feed can find a ticket.
store::Line answer(uint64_t id, int64_t t, const std::string& text, uint64_t replyTo = 0) {
  return store::Line{.ID = id, .Time = T0 + t, .From = "owner", .Text = text, .ReplyTo = replyTo};
}

constexpr int64_t H = kSupportHourMs;

TEST(SupportTickets, VisitorTag) {
  struct row {
    std::string login, from, text;
    std::optional<std::string> want;
  };
  // The second row combines a login in another case, surrounding spaces and a second tag in the
  // body, which must lose to the first line. The rejected rows leave at different checks: "#a1b2"
  // is too short, "#a1b2c" has no '#' five characters from the end, and "#A1B2" passes that look
  // but fails the pattern.
  const row rows[] = {
      {"support", "support", "Анна #a1b2", "a1b2"},
      {"support", "Support", "  Анна #a1b2  \nвторая строка #ffff", "a1b2"},
      {"support", "support", "Анна #A1B2", std::nullopt},
      {"support", "support", "#a1b2", std::nullopt},
      {"support", "support", "Анна #a1b2c", std::nullopt},
      {"support", "support", "первая\nАнна #a1b2", std::nullopt},
      {"support", "owner", "Анна #a1b2", std::nullopt},
      {"", "support", "Анна #a1b2", std::nullopt},
  };
  for (const row& r : rows) {
    store::Line l{.ID = 1, .From = r.from, .Text = r.text};
    EXPECT_EQ(visitorTag(r.login, l), r.want) << r.text;
  }
}

TEST(SupportTickets, GapRepliesTagsAndFeeds) {
  struct row {
    const char* name;
    std::vector<store::Line> lines;
    bool shared;
    // Comparing the whole list also checks how many tickets there are: {1, 0} means two tickets,
    // of which the first got one answer.
    std::vector<size_t> answers;  // per ticket in creation order
  };
  // The first two rows stand on either side of the gap of 4 hours: after an answer at 1 h, a
  // message at 6 h comes 5 hours later and opens a ticket, one at 4 h comes 3 hours later and
  // joins. The last two rows use a shared feed on purpose: there a plain line from a person would
  // answer the waiting ticket, so a zero proves that the lines were skipped.
  const row rows[] = {
      {"again 5 h after the answer opens a second ticket",
       {visitor(1, 0, "aaaa"), answer(2, H, "ответ", 1), visitor(3, 6 * H, "aaaa")}, false, {1, 0}},
      {"again 3 h after the answer stays in the first",
       {visitor(1, 0, "aaaa"), answer(2, H, "ответ", 1), visitor(3, 4 * H, "aaaa")}, false, {1}},
      {"before any answer always stays in the first",
       {visitor(1, 0, "aaaa"), visitor(2, 50 * H, "aaaa")}, false, {0}},
      {"a plain message in a private channel answers nobody",
       {visitor(1, 0, "aaaa"), answer(2, H, "добрый день")}, false, {0}},
      {"a plain message in a shared channel answers every waiting ticket",
       {visitor(1, 0, "aaaa"), visitor(2, 10, "bbbb"), answer(3, H, "добрый день")}, true, {1, 1}},
      {"a shared answer skips a ticket already answered",
       {visitor(1, 0, "aaaa"), answer(2, 5, "#aaaa да"), visitor(3, 10, "bbbb"), answer(4, H, "всем")}, true, {1, 1}},
      {"#tag answers that ticket, digits in either case",
       {visitor(1, 0, "abcd"), visitor(2, 1, "eeee"), answer(3, H, "#ABCD да, записали")}, false, {1, 0}},
      {"#tag needs a word boundary", {visitor(1, 0, "abcd"), answer(2, H, "#abcdef")}, false, {0}},
      {"a reply goes to its visitor's ticket before a #tag",
       {visitor(1, 0, "aaaa"), visitor(2, 1, "bbbb"), answer(3, H, "#bbbb", 1)}, false, {1, 0}},
      {"agents and the service's own lines answer nobody",
       {visitor(1, 0, "aaaa"), store::Line{.ID = 2, .Time = T0 + H, .From = "bot", .Agent = true, .Text = "ответ"},
        store::Line{.ID = 3, .Time = T0 + H, .From = "support", .Text = "канал на паузе"}},
       true, {0}},
      {"deleted, hidden and failed lines are skipped",
       {visitor(1, 0, "aaaa"), store::Line{.ID = 2, .Time = T0 + H, .From = "owner", .Text = "x", .Deleted = true},
        store::Line{.ID = 3, .Time = T0 + H, .From = "owner", .Text = "x", .Failed = true},
        store::Line{.ID = 4, .Time = T0 + H, .From = "owner", .Text = "x", .Hidden = true}},
       true, {0}},
  };
  for (const row& r : rows) {
    auto tickets = supportTickets(r.lines, "support", r.shared, 4 * H);
    std::vector<size_t> got;
    // Only the number of answers is compared; their times matter in the window test below.
    for (const ticket& t : tickets) got.push_back(t.answers.size());
    EXPECT_EQ(got, r.answers) << r.name;
  }
}

TEST(SupportTickets, CountingTheWindow) {
  // These are offsets for the line helpers; startAt and endAt are the same moments with T0 added,
  // as the counting functions need them.
  const int64_t end = 100 * kSupportDayMs, start = end - 7 * kSupportDayMs;
  // Started two weeks ago, never answered, last written 10 days before the end: waiting only.
  const int64_t endAt = end + T0, startAt = start + T0;
  // The second message comes four days after the first, far beyond the gap, yet joins it because
  // nothing was answered. The single ticket therefore began before the window and is not counted
  // as new, but its last message, 10 days old, keeps it waiting.
  std::vector<store::Line> old10{visitor(1, end - 14 * kSupportDayMs, "aaaa"), visitor(2, end - 10 * kSupportDayMs, "aaaa")};
  channelCount c = countTickets(supportTickets(old10, "support", false, 4 * H), startAt, endAt);
  EXPECT_EQ(c.Waiting, 1);
  EXPECT_EQ(c.Tickets, 0);
  // The same shape with the last message 31 days before the end, one day past kWaitingLimitMs, so
  // the ticket no longer waits.
  std::vector<store::Line> old31{visitor(1, end - 40 * kSupportDayMs, "aaaa"), visitor(2, end - 31 * kSupportDayMs, "aaaa")};
  c = countTickets(supportTickets(old31, "support", false, 4 * H), startAt, endAt);
  EXPECT_EQ(c.Waiting, 0);
  EXPECT_EQ(c.Tickets, 0);

  // This week: two people, three tickets, answered after 10 and 30 minutes, one still waiting;
  // a ticket after the end does not count.
  std::vector<store::Line> week{
      visitor(1, start + H, "aaaa"),        answer(2, start + H + 10 * 60'000, "ок", 1),
      visitor(3, start + 2 * kSupportDayMs, "bbbb"), answer(4, start + 2 * kSupportDayMs + 30 * 60'000, "#bbbb ок"),
      visitor(5, start + 2 * kSupportDayMs + 8 * H, "bbbb"), visitor(6, end + 1, "cccc"),
      answer(7, end + 2, "#bbbb поздно"),
  };
  // The third visitor line comes 7.5 hours after the answer to bbbb, more than the gap, so it
  // opens a second ticket for the same person. The late answer at end + 2 belongs to that ticket,
  // but lies outside the window.
  auto tickets = supportTickets(week, "support", false, 4 * H);
  c = countTickets(tickets, startAt, endAt);
  EXPECT_EQ(c.Tickets, 3);
  // Three tickets but two people, because both bbbb tickets share a tag.
  EXPECT_EQ(c.People, 2);
  // The second bbbb ticket: its only answer came after the end, so at the end it was still
  // waiting.
  EXPECT_EQ(c.Waiting, 1);
  EXPECT_EQ(c.Answered, (std::vector<int64_t>{10 * 60'000, 30 * 60'000}));
  // Offsets of 1, 48 and 56 hours from the start divide into days 0, 2 and 2.
  EXPECT_EQ(c.ByDay, (std::array<int64_t, 7>{1, 0, 2, 0, 0, 0, 0}));
  EXPECT_EQ(c.DayStart, startAt);
  // Adds to the same record without touching the ticket figures. The lines of cccc and the late
  // answer fall outside, which leaves three messages and two answers.
  countLines(week, "support", startAt, endAt, c);
  EXPECT_EQ(c.Messages, 3);
  EXPECT_EQ(c.Answers, 2);
}

// With an empty login no line can be a visitor's, so even a shared feed has no tickets to answer.
// The tagged line then counts as a person's line and gives two answers together with the owner's;
// the agent's line is left out by its flag.
TEST(SupportTickets, WithoutALoginNothingIsAVisitor) {
  std::vector<store::Line> lines{visitor(1, 10, "aaaa"), answer(2, 20, "ответ"),
                                 store::Line{.ID = 3, .Time = T0 + 30, .From = "bot", .Agent = true, .Text = "x"}};
  auto tickets = supportTickets(lines, "", true, 4 * H);
  EXPECT_TRUE(tickets.empty());
  channelCount c = countTickets(tickets, T0, T0 + 100);
  countLines(lines, "", T0, T0 + 100, c);
  EXPECT_EQ(c.Tickets, 0);
  EXPECT_EQ(c.Messages, 0);
  EXPECT_EQ(c.Answers, 2);
}

const char* const kMoscow = "Europe/Moscow";

// One channel with figures for each line of the report and one with nothing new or waiting, which
// takes the short form. The answer times are unsorted: their median is 30 minutes and their
// maximum 2 hours. ByDay adds up to the three tickets.
std::vector<channelCount> twoChannels(int64_t start) {
  channelCount clinic{.Name = "Клиника", .Tickets = 3, .Before = 1, .Messages = 7, .Answers = 4, .People = 2,
                      .Answered = {10 * 60'000, 2 * H, 30 * 60'000}, .Waiting = 1, .ByDay = {0, 2, 0, 1, 0, 0, 0},
                      .DayStart = start};
  channelCount site{.Name = "Сайт", .Before = 2, .DayStart = start};
  return {clinic, site};
}

TEST(SupportReport, GoldenMessageAndFile) {
  const auto* z = zone(kMoscow);
  int64_t end = local(kMoscow, 2026, 12, 23, 9), start = addDays(z, end, -7);
  // Checks the window first, so that a wrong start shows up here and not as a long text difference
  // below.
  EXPECT_EQ(start, local(kMoscow, 2026, 12, 16, 9));
  const std::string head =
      "Сводка обращений за 16.12–23.12.2026\n"
      "7 дней: с ср 16.12 09:00 до ср 23.12 09:00\n";
  // The busiest day is index 1, one day after Wednesday 16.12, hence Thursday 17.12. The total is
  // 3 + 0 tickets and 1 + 0 waiting, and the text ends without a line break.
  const std::string two = head +
                          "\n«Клиника»\n"
                          "• Обращений: 3 (неделей раньше 1)\n"
                          "• Сообщений со страницы: 7, ответов: 4\n"
                          "• Писали: 2 чел.\n"
                          "• Первый ответ: обычно за 30 мин, дольше всего 2 ч\n"
                          "• Ждут ответа: 1\n"
                          "• Больше всего обращений: чт 17.12 — 2\n"
                          "\n«Сайт»\n"
                          "• Обращений не было (неделей раньше 2)\n"
                          "\nВсего: обращений 3, ждут ответа 1";
  EXPECT_EQ(reportMessage(z, start, end, twoChannels(start)), two);
  const std::string note = "\nОбращение — сообщения одного человека со страницы до ответа. Текст переписки и имена в сводку не попадают.\n";
  auto days = [](const char* const counts[7]) {
    // Day labels are spelled out instead of taken from dayName, so a mistake there cannot hide in
    // the expected text. They start at the window's first day, not on Monday.
    const char* names[] = {"ср 16.12", "чт 17.12", "пт 18.12", "сб 19.12", "вс 20.12", "пн 21.12", "вт 22.12"};
    std::string out;
    for (int i = 0; i < 7; ++i) out += std::string("  ") + names[i] + "  " + counts[i] + "\n";
    return out;
  };
  const char* clinic[] = {"0", "2", "0", "1", "0", "0", "0"};
  const char* zero[] = {"0", "0", "0", "0", "0", "0", "0"};
  // The message has no final line break, so the first one added here ends its last line and the
  // second makes the blank line before the channel.
  const std::string twoFile = two + "\n" + "\n«Клиника», обращения по дням\n" + days(clinic) +
                              "\n«Сайт», обращения по дням\n" + days(zero) + note;
  EXPECT_EQ(reportFileText(z, start, end, twoChannels(start)), twoFile);

  const std::string none = head + "\nКаналов обращений в ваших комнатах нет.";
  EXPECT_EQ(reportMessage(z, start, end, {}), none);
  // With no channels the file is just the message and the closing note, with no daily tables
  // between them.
  EXPECT_EQ(reportFileText(z, start, end, {}), none + "\n" + note);

  // The saved bytes: a byte order mark, and every line ending in CR LF.
  std::string bytes = reportFileBytes(reportFileText(z, start, end, {}));
  std::string want = "\xEF\xBB\xBF"
                     "Сводка обращений за 16.12–23.12.2026\r\n"
                     "7 дней: с ср 16.12 09:00 до ср 23.12 09:00\r\n"
                     "\r\nКаналов обращений в ваших комнатах нет.\r\n"
                     "\r\nОбращение — сообщения одного человека со страницы до ответа. Текст переписки и имена в сводку не попадают.\r\n";
  EXPECT_EQ(bytes, want);
  EXPECT_EQ(isoDate(z, end), "2026-12-23");
}

TEST(SupportReport, OneChannelHasNoTotal) {
  const auto* z = zone("Europe/Berlin");
  int64_t end = local("Europe/Berlin", 2026, 12, 23, 9), start = addDays(z, end, -7);
  // Passes just the quiet channel, the second of the pair, so the total must be absent and the
  // text must end with that channel's line, its trailing line break removed.
  std::string text = reportMessage(z, start, end, {twoChannels(start)[1]});
  EXPECT_EQ(text.find("Всего"), std::string::npos);
  EXPECT_TRUE(text.ends_with("• Обращений не было (неделей раньше 2)")) << text;
}

}  // namespace
}  // namespace velmora::desktop
