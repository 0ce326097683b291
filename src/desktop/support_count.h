// Counting the support channels for the weekly summary: visitors' messages (tagged lines of the
// support service's account), tickets, answers and their timing from a room's stored history, and
// the summary's message and file texts. Pure functions over copies: nothing here takes a lock or
// touches storage.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/line.h"

namespace date {
class time_zone;
}

namespace velmora::desktop {

inline constexpr int64_t kSupportHourMs = 3'600'000;
inline constexpr int64_t kSupportDayMs = 24 * kSupportHourMs;
// A ticket whose visitor last wrote longer ago than this no longer waits.
inline constexpr int64_t kWaitingLimitMs = 30 * kSupportDayMs;

// One visitor's run of messages up to the answers it got (in memory only).
struct ticket {
  std::string tag;
  std::vector<int64_t> wrote;    // ascending
  std::vector<int64_t> answers;  // ascending
};

// One channel's numbers for the window.
struct channelCount {
  std::string Name;
  int64_t Tickets = 0;
  int64_t Before = 0;
  int64_t Messages = 0;
  int64_t Answers = 0;
  int64_t People = 0;
  std::vector<int64_t> Answered;  // ms from the first message to the first answer
  int64_t Waiting = 0;
  std::array<int64_t, 7> ByDay{};
  int64_t DayStart = 0;
};

// The visitor tag of a line the service account wrote ("Имя #a1b2" on its first line), or none.
std::optional<std::string> visitorTag(std::string_view login, const store::Line& line);
std::vector<ticket> supportTickets(const std::vector<store::Line>& lines, std::string_view login, bool shared,
                                   int64_t gapMs);
channelCount countTickets(const std::vector<ticket>& tickets, int64_t start, int64_t end);
// Adds the window's visitor messages and answers to `out`.
void countLines(const std::vector<store::Line>& lines, std::string_view login, int64_t start, int64_t end,
                channelCount& out);

// The latest weekly slot (weekday 1 Monday to 7 Sunday, hour 0 to 23) not after `nowMs`, in the
// zone (the machine's when null). A slot hour skipped by a clock change means the first instant
// after the gap; an hour that comes twice, the earlier.
int64_t lastDue(const date::time_zone* zone, int64_t nowMs, int day, int hour);
// `ms` moved by whole calendar days in the zone, keeping the local time of day.
int64_t addDays(const date::time_zone* zone, int64_t ms, int days);

// Texts of the summary.
std::string ago(int64_t ms);
int64_t median(std::vector<int64_t> ms);
std::string dayName(const date::time_zone* zone, int64_t ms);
std::vector<std::string> channelLines(const date::time_zone* zone, const channelCount& c);
std::string reportMessage(const date::time_zone* zone, int64_t start, int64_t end,
                          const std::vector<channelCount>& counts);
std::string reportFileText(const date::time_zone* zone, int64_t start, int64_t end,
                           const std::vector<channelCount>& counts);
// The saved file's bytes: a UTF-8 byte order mark, then the text with Windows line ends.
std::string reportFileBytes(std::string_view text);
// "2026-03-04": the date of `ms` in the zone.
std::string isoDate(const date::time_zone* zone, int64_t ms);

}  // namespace velmora::desktop
