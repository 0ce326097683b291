/*
 * Turns zone names into offsets, labels and a sorted list for the settings page, and settles which
 * zone a save keeps. Every name that has to be known goes through loadZone, so the list, the
 * current offset and a manual choice accept the same names. Offsets are always taken at a given
 * moment, because summer time changes them; the list's labels and order therefore hold only for
 * the moment passed in. Nothing here keeps state between calls.
 */
#include "desktop/time_zones.h"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "base/format.h"
#include "proto/timezone.h"

namespace velmora::desktop {

namespace {

struct builtIn {
  const char* id;
  const char* label;
};

// The zones offered for a manual choice; their order breaks ties between equal offsets.
constexpr builtIn kZones[] = {
    {"Pacific/Honolulu", "Гонолулу"},      {"America/Anchorage", "Анкоридж"},
    {"America/Los_Angeles", "Лос-Анджелес"}, {"America/Denver", "Денвер"},
    {"America/Chicago", "Чикаго"},          {"America/New_York", "Нью-Йорк"},
    {"America/Sao_Paulo", "Сан-Паулу"},     {"UTC", "UTC"},
    {"Europe/London", "Лондон"},            {"Europe/Lisbon", "Лиссабон"},
    {"Europe/Berlin", "Берлин"},            {"Europe/Paris", "Париж"},
    {"Europe/Rome", "Рим"},                 {"Europe/Madrid", "Мадрид"},
    {"Europe/Warsaw", "Варшава"},           {"Europe/Prague", "Прага"},
    {"Europe/Belgrade", "Белград"},         {"Europe/Kaliningrad", "Калининград"},
    {"Europe/Kyiv", "Киев"},                {"Europe/Riga", "Рига"},
    {"Europe/Vilnius", "Вильнюс"},          {"Europe/Tallinn", "Таллин"},
    {"Europe/Helsinki", "Хельсинки"},       {"Asia/Jerusalem", "Иерусалим"},
    {"Europe/Istanbul", "Стамбул"},         {"Europe/Minsk", "Минск"},
    {"Europe/Moscow", "Москва"},            {"Europe/Samara", "Самара"},
    {"Asia/Tbilisi", "Тбилиси"},            {"Asia/Yerevan", "Ереван"},
    {"Asia/Baku", "Баку"},                  {"Asia/Dubai", "Дубай"},
    {"Asia/Yekaterinburg", "Екатеринбург"}, {"Asia/Tashkent", "Ташкент"},
    {"Asia/Almaty", "Алматы"},              {"Asia/Omsk", "Омск"},
    {"Asia/Kolkata", "Индия"},              {"Asia/Bangkok", "Бангкок"},
    {"Asia/Novosibirsk", "Новосибирск"},    {"Asia/Krasnoyarsk", "Красноярск"},
    {"Asia/Irkutsk", "Иркутск"},            {"Asia/Shanghai", "Пекин"},
    {"Asia/Singapore", "Сингапур"},         {"Asia/Yakutsk", "Якутск"},
    {"Asia/Tokyo", "Токио"},                {"Asia/Seoul", "Сеул"},
    {"Asia/Vladivostok", "Владивосток"},    {"Australia/Sydney", "Сидней"},
    {"Asia/Magadan", "Магадан"},            {"Asia/Kamchatka", "Камчатка"},
    {"Pacific/Auckland", "Окленд"},
};

// The offset includes summer time when it is in force at that moment: Europe/London gives 0 in
// January and 3600 in July.
int64_t offsetAt(const date::time_zone* z, int64_t unixMs) {
  auto info = z->get_info(date::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(unixMs)));
  return info.offset.count();
}

}  // namespace

base::OrderedJson TimeZone::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["label"] = Label;
  return j;
}

base::Result<const date::time_zone*> loadZone(const std::string& name) {
  // The name rule is applied before the database is asked, so a malformed name never reaches the
  // lookup.
  if (!proto::ValidTimeZone(name) || name == "Local") return ErrUnknownZone;
  try {
    // Throws for a name the database lacks, which the handler turns into the same error as a
    // malformed one. The zone belongs to the database: callers must not delete it.
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return ErrUnknownZone;
  }
}

std::pair<std::string, int64_t> zoneNow(const std::string& name, int64_t unixMs) {
  if (name.empty()) return {"", 0};
  auto z = loadZone(name);
  if (!z.ok()) return {"", 0};
  return {name, offsetAt(*z, unixMs)};
}

std::string utcLabel(int64_t offsetSecs) {
  if (offsetSecs == 0) return "UTC";
  const char* sign = offsetSecs > 0 ? "+" : "\u2212";
  int64_t abs = offsetSecs < 0 ? -offsetSecs : offsetSecs;
  // Sign and size are split first, so the division works on a positive number: -12600 becomes
  // 12600, that is 3 hours and 1800 / 60 = 30 minutes, "UTC−3:30". Left-over seconds are cut off,
  // so 3659 reads "UTC+1".
  int64_t hours = abs / 3600, minutes = abs % 3600 / 60;
  if (minutes != 0) return base::Sprintf("UTC%s%d:%02d", sign, hours, minutes);
  return base::Sprintf("UTC%s%d", sign, hours);
}

std::vector<TimeZone> listZones(const std::vector<std::string>& extra, int64_t unixMs) {
  struct listed {
    TimeZone zone;
    int64_t off;
  };
  std::vector<listed> out;
  std::set<std::string> seen;
  // Skips names already listed and names that don't load. The offset is computed once and serves
  // both the label and the sort, so the two can't disagree.
  auto add = [&](const std::string& id, const std::string& label) {
    if (seen.contains(id)) return;
    auto z = loadZone(id);
    if (!z.ok()) return;
    seen.insert(id);
    int64_t off = offsetAt(*z, unixMs);
    out.push_back({{id, base::Sprintf("%s (%s)", label, utcLabel(off))}, off});
  };
  // The table goes first, so a built-in zone repeated among the extras keeps its Russian label;
  // other extras are labelled with their own id.
  for (const auto& b : kZones) add(b.id, b.label);
  for (const auto& id : extra) add(id, id);
  // Must be a stable sort: only the offset is compared, and equal offsets keep the order in which
  // they were added.
  std::stable_sort(out.begin(), out.end(), [](const listed& a, const listed& b) { return a.off < b.off; });
  std::vector<TimeZone> zones;
  zones.reserve(out.size());
  for (auto& l : out) zones.push_back(std::move(l.zone));
  return zones;
}

base::Result<ZoneChoice> chooseTimeZone(uint64_t mode, const std::string& requested, const std::string& current,
                                        const std::string& deviceZone) {
  // The device zone is taken as given, without a loadZone check, and the requested zone is ignored
  // in this mode.
  if (mode == 1) return ZoneChoice{1, deviceZone.empty() ? current : deviceZone};
  if (mode == 2) {
    if (!loadZone(requested).ok()) return ErrUnknownZone;
    return ZoneChoice{2, requested};
  }
  // Other mode numbers are passed back unchanged, not refused.
  return ZoneChoice{mode, ""};
}

}  // namespace velmora::desktop
