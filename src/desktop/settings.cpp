/*
 * Turns the flat settings record into the page's JSON and back, checks it, and copies the
 * device-held part into the local store's record. A save goes through FromJson, which looks only
 * at JSON kinds, then checkSettings, which looks at values, then storeDevicePart. That last step
 * checks nothing itself, so it has to come after the check. Theme, notification level, read
 * receipts and time zone are not part of the device copy; the word and number converters at the
 * end serve the synced record for two of them.
 */
#include "desktop/settings.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string_view>

namespace velmora::desktop {

namespace {

bool oneOf(const std::string& v, std::span<const std::string_view> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}
// Serves the lists written in braces at the call, while the overload above serves the named
// tables. Both compare whole strings, so "Dark" does not match "dark".
bool oneOf(const std::string& v, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// Every appearance set below also takes "", which keeps what is stored.
constexpr std::string_view kPalettes[] = {"", "velmora", "lavender", "forest", "sunset"};
constexpr std::string_view kPatterns[] = {"",     "on",   "off",  "doves", "mail",
                                                               "post", "rain", "night", "roofs"};
constexpr std::string_view kSides[] = {"", "left", "right"};
// Shared by MarkAgents and MarkPhones: a word added here becomes valid for both.
constexpr std::string_view kMarks[] = {"", "both", "background", "name", "off"};
constexpr std::string_view kColors[] = {"",      "auto", "mint",  "sky",     "lilac",
                                                             "rose", "amber", "peach", "graphite"};

// Copies one key into `out` if it is present and of the right kind. T picks the test at compile
// time: bool, string, or else an integer.
template <class T>
base::Status read(const base::Json& j, const char* key, T& out) {
  auto it = j.find(key);
  // A missing key and an explicit null are treated alike: `out` keeps the value it had, and that
  // counts as success.
  if (it == j.end() || it->is_null()) return base::Status::Ok();
  try {
    if constexpr (std::is_same_v<T, bool>) {
      if (!it->is_boolean()) throw std::runtime_error("kind");
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!it->is_string()) throw std::runtime_error("kind");
    } else {
      // A number with a fraction, such as 5.5, is refused here instead of being cut to 5.
      if (!it->is_number_integer()) throw std::runtime_error("kind");
    }
    out = it->get<T>();
  } catch (const std::exception&) {
    // The throws above are caught here too, so a wrong kind and a failed conversion both end as an
    // error that names the key.
    return base::Error::New(std::string("settings: \"") + key + "\" has the wrong kind");
  }
  return base::Status::Ok();
}

}  // namespace

// The key names must match those in FromJson, since the page may send back the record it was
// given. Synced, Quiet, LockMode, NoLockAvailable and TimeZoneShared only report state: FromJson
// reads them, but a save stores none of them.
base::OrderedJson Settings::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["theme"] = Theme;
  j["notify"] = Notify;
  j["autoLockMinutes"] = AutoLockMinutes;
  j["notifySound"] = NotifySound;
  j["sendKey"] = SendKey;
  j["density"] = Density;
  j["synced"] = Synced;
  j["notifyReplies"] = NotifyReplies;
  j["quietUntil"] = QuietUntil;
  j["quietHours"] = QuietHours;
  j["quietFrom"] = QuietFrom;
  j["quietTo"] = QuietTo;
  j["quietMentions"] = QuietMentions;
  j["quiet"] = Quiet;
  j["remind"] = Remind;
  j["remindEvery"] = RemindEvery;
  j["remindTimes"] = RemindTimes;
  j["noScreenshots"] = NoScreenshots;
  j["noKeyboardLearning"] = NoKeyboardLearning;
  j["palette"] = Palette;
  j["chatPattern"] = ChatPattern;
  j["mySide"] = MySide;
  j["markAgents"] = MarkAgents;
  j["markPhones"] = MarkPhones;
  j["agentColor"] = AgentColor;
  j["phoneColor"] = PhoneColor;
  j["readReceipts"] = ReadReceipts;
  j["lockMode"] = LockMode;
  j["noLockAvailable"] = NoLockAvailable;
  j["timeZoneMode"] = TimeZoneMode;
  j["timeZone"] = TimeZone;
  j["timeZoneShared"] = TimeZoneShared;
  return j;
}

// Stops at the first key of the wrong kind. A save writes the whole record, so a left-out key is
// not "unchanged" for most fields: without "notifyReplies" the value is false, and storeDevicePart
// then sets NoReplyNotify.
base::Result<Settings> Settings::FromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error::New("settings: expected an object");
  Settings s;
  VELMORA_TRY(read(j, "theme", s.Theme));
  VELMORA_TRY(read(j, "notify", s.Notify));
  VELMORA_TRY(read(j, "autoLockMinutes", s.AutoLockMinutes));
  VELMORA_TRY(read(j, "notifySound", s.NotifySound));
  VELMORA_TRY(read(j, "sendKey", s.SendKey));
  VELMORA_TRY(read(j, "density", s.Density));
  VELMORA_TRY(read(j, "synced", s.Synced));
  VELMORA_TRY(read(j, "notifyReplies", s.NotifyReplies));
  VELMORA_TRY(read(j, "quietUntil", s.QuietUntil));
  VELMORA_TRY(read(j, "quietHours", s.QuietHours));
  VELMORA_TRY(read(j, "quietFrom", s.QuietFrom));
  VELMORA_TRY(read(j, "quietTo", s.QuietTo));
  VELMORA_TRY(read(j, "quietMentions", s.QuietMentions));
  VELMORA_TRY(read(j, "quiet", s.Quiet));
  VELMORA_TRY(read(j, "remind", s.Remind));
  VELMORA_TRY(read(j, "remindEvery", s.RemindEvery));
  VELMORA_TRY(read(j, "remindTimes", s.RemindTimes));
  VELMORA_TRY(read(j, "noScreenshots", s.NoScreenshots));
  VELMORA_TRY(read(j, "noKeyboardLearning", s.NoKeyboardLearning));
  VELMORA_TRY(read(j, "palette", s.Palette));
  VELMORA_TRY(read(j, "chatPattern", s.ChatPattern));
  VELMORA_TRY(read(j, "mySide", s.MySide));
  VELMORA_TRY(read(j, "markAgents", s.MarkAgents));
  VELMORA_TRY(read(j, "markPhones", s.MarkPhones));
  VELMORA_TRY(read(j, "agentColor", s.AgentColor));
  VELMORA_TRY(read(j, "phoneColor", s.PhoneColor));
  VELMORA_TRY(read(j, "readReceipts", s.ReadReceipts));
  VELMORA_TRY(read(j, "lockMode", s.LockMode));
  VELMORA_TRY(read(j, "noLockAvailable", s.NoLockAvailable));
  VELMORA_TRY(read(j, "timeZoneMode", s.TimeZoneMode));
  VELMORA_TRY(read(j, "timeZone", s.TimeZone));
  VELMORA_TRY(read(j, "timeZoneShared", s.TimeZoneShared));
  return s;
}

base::Status checkSettings(const Settings& s) {
  // Theme and Notify have no empty choice, so a record without them fails here.
  if (!oneOf(s.Theme, {"system", "light", "dark"})) return base::Error::New("тема: system, light или dark");
  if (!oneOf(s.Notify, {"all", "mentions", "off"})) return base::Error::New("уведомления: all, mentions или off");
  // These share one message, so the user is not told which field was wrong. SendKey and Density
  // must be filled in; the others accept "".
  bool known = oneOf(s.SendKey, {"enter", "mod-enter"}) && oneOf(s.Density, {"normal", "compact"}) &&
               oneOf(s.Palette, kPalettes) && oneOf(s.ChatPattern, kPatterns) && oneOf(s.MySide, kSides) &&
               oneOf(s.MarkAgents, kMarks) && oneOf(s.MarkPhones, kMarks) && oneOf(s.AgentColor, kColors) &&
               oneOf(s.PhoneColor, kColors) && oneOf(s.ReadReceipts, {"", "on", "off"});
  if (!known) return base::Error::New("неизвестное значение настройки");
  if (!oneOf(s.TimeZoneMode, {"", "auto", "manual", "hidden"})) {
    return base::Error::New("часовой пояс: auto, manual или hidden");
  }
  // 1440 minutes is a full day; -1 is the one negative value allowed and stands for locking at
  // once.
  if (s.AutoLockMinutes < -1 || s.AutoLockMinutes > 1440) {
    return base::Error::New("автоблокировка: от 0 до 1440 минут или -1 (сразу)");
  }
  // From and To are minutes of the day, so 23:59 is 23 * 60 + 59 = 1439. They are not compared
  // with each other, which lets a period cross midnight, such as 1380 to 480.
  if (s.QuietFrom < 0 || s.QuietFrom > 1439 || s.QuietTo < 0 || s.QuietTo > 1439 || s.QuietUntil < -1) {
    return base::Error::New("тихий режим: время от 00:00 до 23:59");
  }
  // Zero passes in both reminder fields; settingsOf shows it as 5 minutes and 3 times.
  if (s.RemindEvery < 0 || s.RemindEvery > 60) return base::Error::New("напоминания: через 1–60 минут");
  if (s.RemindTimes < 0 || s.RemindTimes > 10) return base::Error::New("напоминания: от 1 до 10 раз");
  return base::Status::Ok();
}

void storeDevicePart(const Settings& s, store::LocalSettings& l) {
  l.AutoLockMinutes = s.AutoLockMinutes;
  // Zero minutes and a muted sound are real choices, so separate flags record that the user chose.
  // Once set, settingsOf stops using the App's own defaults for these two.
  l.AutoLockChosen = true;
  l.NotifySound = s.NotifySound;
  l.SoundChosen = true;
  l.SendKey = s.SendKey;
  l.Density = s.Density;
  // Stored inverted, so a local record with the flag unset means that replies do notify.
  l.NoReplyNotify = !s.NotifyReplies;
  l.QuietUntil = s.QuietUntil;
  l.QuietHours = s.QuietHours;
  l.QuietFrom = s.QuietFrom;
  l.QuietTo = s.QuietTo;
  l.QuietMentions = s.QuietMentions;
  l.Remind = s.Remind;
  l.RemindEvery = s.RemindEvery;
  l.RemindTimes = s.RemindTimes;
  l.NoScreenshots = s.NoScreenshots;
  l.NoKeyboardLearning = s.NoKeyboardLearning;
  // Overwrites only when a word was given; an empty one leaves the stored choice alone.
  auto keep = [](std::string& stored, const std::string& v) {
    if (!v.empty()) stored = v;
  };
  keep(l.Palette, s.Palette);
  keep(l.ChatPattern, s.ChatPattern);
  keep(l.MySide, s.MySide);
  keep(l.MarkAgents, s.MarkAgents);
  keep(l.MarkPhones, s.MarkPhones);
  keep(l.AgentColor, s.AgentColor);
  keep(l.PhoneColor, s.PhoneColor);
}

// Any word but "all" and "mentions" becomes 2, so unchecked input would turn into "off". In the
// same way notifyWord reads every number above 1 as "off".
uint64_t notifyNumber(const std::string& word) { return word == "all" ? 0 : word == "mentions" ? 1 : 2; }
std::string notifyWord(uint64_t n) { return n == 0 ? "all" : n == 1 ? "mentions" : "off"; }
// Both "hidden" and "" give 0, so a caller for whom "" means "keep the current mode" must test for
// it before converting, as SaveSettings does.
uint64_t zoneModeNumber(const std::string& word) { return word == "auto" ? 1 : word == "manual" ? 2 : 0; }
std::string zoneModeWord(uint64_t n) { return n == 1 ? "auto" : n == 2 ? "manual" : "hidden"; }

}  // namespace velmora::desktop
