// The owner's form of a support channel: the defaults of each kind, the checks and clean-up made
// before anything is sent, and the Russian texts of the service's errors.
#include <set>
#include <utility>

#include "base/format.h"
#include "desktop/explain.h"
#include "desktop/support.h"
#include "store/search_text.h"
#include "support/net.h"
#include "transcribe/text.h"

namespace velmora::desktop {
namespace {

// Both examples go into the error table and into the cleaners' own errors, so the owner is shown
// the same form to copy whichever side refused the entry.
constexpr std::string_view kExampleIP = "203.0.113.5";
constexpr std::string_view kExampleSite = "https://example.org";

using transcribe::trimSpace;

// Both ends count as inside: with the bounds 1 and 10, the values 1 and 10 pass while 0 and 11
// fail.
bool inRange(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// The set answers whether the item is new and the vector holds the order, so a duplicate is
// dropped and the first occurrence keeps its place. insert takes a copy, which is why the item may
// still be moved afterwards.
void keep(std::vector<std::string>& out, std::set<std::string>& seen, std::string item) {
  if (seen.insert(item).second) out.push_back(std::move(item));
}

// Pairs a fragment of the service's error with the text for the owner. Matching is by substring,
// so a fragment has to stay word for word what the service sends; otherwise explainSupport falls
// through to the untranslated text. The numbers come from the support constants, so a changed
// limit shows up here by itself. The table is static and built on the first call, so the returned
// reference stays valid.
const std::vector<std::pair<std::string, std::string>>& supportTable() {
  const std::string ips = base::Sprintf("список адресов не принят: пишите как %s или 10.0.0.0/8", kExampleIP);
  const std::string sites = base::Sprintf("список сайтов не принят: пишите как %s, без пути", kExampleSite);
  const std::string mismatch = "служба и сервер разошлись в комнате канала: обновите список и попробуйте ещё раз";
  static const std::vector<std::pair<std::string, std::string>> t = {
      {"no such channel", "канала уже нет"},
      {"a channel needs a name", "назовите канал: его название видно на странице"},
      {"the name must be", base::Sprintf("название канала: от 1 до %d знаков", support::kMaxName)},
      {"the hint is longer", base::Sprintf("подсказка на странице: до %d знаков", support::kMaxHint)},
      {"the phone is longer", base::Sprintf("телефон: до %d знаков", support::kMaxPhone)},
      {"the file size must be", base::Sprintf("размер файла: от 1 до %d МБ", support::kMaxFileMB)},
      {"the history must be kept",
       base::Sprintf("сколько дней показывать историю: от 1 до %d", support::kMaxRetentionDays)},
      {"limits must be", base::Sprintf("лимиты: от 1 до %d", support::kMaxLimit)},
      {"addresses, sites or file types", base::Sprintf("в каждом списке не больше %d строк", support::kMaxListItems)},
      {"is not an IP address or network", ips},
      {"is not a site address", sites},
      {"unknown file type", "неизвестный тип файлов"},
      {"unknown kind", "вид канала: организация или сайт"},
      {"unknown feed", "лента: общая или личная"},
      {"the request does not name the room the server checked", mismatch},
      {"the request does not name the channel's room", mismatch},
      {"the room is a channel already", "эта комната уже канал обращений"},
      {"nothing to change", "в канале нечего менять"},
      {"channels unreadable", "служба «Обращения» не может прочитать свои настройки на сервере"},
      {"unknown op", "служба «Обращения» не знает этой команды: обновите сервер"},
      {"bad request", "служба «Обращения» не поняла запрос: обновите сервер"},
  };
  return t;
}

}  // namespace

// Whatever is not "org" gets the website's defaults. Name stays empty, so cleanSupport refuses the
// form until the owner fills it in. A site starts with files off but with "image" already listed,
// so switching files on passes the check for an empty type list.
SupportSettings supportDefaults(const std::string& kind) {
  bool org = kind == "org";
  return SupportSettings{.Kind = kind,
                         .Feed = org ? "shared" : "private",
                         .NameRequired = org,
                         .AskContact = !org,
                         .Files = org,
                         .FileMB = 10,
                         .FileTypes = org ? std::vector<std::string>{"image", "pdf", "text"}
                                          : std::vector<std::string>{"image"},
                         .PerIP10m = 20,
                         .PerDay = 300,
                         .FilesPerVisitorDay = 20,
                         .RetentionDays = 30};
}

// Lets the owner paste several entries into one field: each item is cut at line breaks, spaces,
// tabs, commas and semicolons, and empty pieces are dropped. From "a, b;c" the cuts give "a", an
// empty piece between the comma and the space, "b" and "c", so three entries come out.
std::vector<std::string> splitList(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& item : items) {
    size_t at = 0;
    // The position may equal the size: then nothing is found, end becomes the size, no piece is
    // added and the next position, size + 1, ends the loop. An empty item takes that path at once.
    while (at <= item.size()) {
      size_t end = item.find_first_of("\r\n \t,;", at);
      if (end == std::string::npos) end = item.size();
      if (end > at) out.push_back(item.substr(at, end - at));
      at = end + 1;
    }
  }
  return out;
}

// One bad entry fails the whole list, and the error quotes it. Duplicates are compared by the
// parser's text form, not as typed, so two spellings that it writes alike become one entry. An
// empty list is accepted and stays empty.
base::Result<std::vector<std::string>> cleanIPs(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& item : splitList(items)) {
    // A network is tried first and a single address second; each has its own flag for Text, so the
    // two branches can't be merged as they stand.
    if (auto n = support::ParsePrefix(item)) {
      keep(out, seen, n->Text(true));
    } else if (auto a = support::ParseAddress(item)) {
      keep(out, seen, a->Text(false));
    } else {
      return base::Errorf("«%s» — не адрес и не сеть: пишите как %s или 10.0.0.0/8", item, kExampleIP);
    }
  }
  // The limit applies after splitting and removing duplicates, so repeated entries don't use it
  // up.
  if (out.size() > support::kMaxListItems) return base::Errorf("адресов: не больше %d", support::kMaxListItems);
  return out;
}

// Works like cleanIPs, but what is kept is rebuilt from the parsed host alone, so entries that
// differ only in what the parser sets aside fall together.
base::Result<std::vector<std::string>> cleanSites(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& item : splitList(items)) {
    std::string url = item.find("://") == std::string::npos ? "https://" + item : item;
    auto site = support::ParseSite(url);
    // The parser can return a site with Star set; this list refuses it as it does an unreadable
    // one.
    if (!site || site->Star) return base::Errorf("«%s» — не адрес сайта: пишите как %s, без пути", item, kExampleSite);
    keep(out, seen, "https://" + site->Host);
  }
  if (out.size() > support::kMaxListItems) return base::Errorf("сайтов: не больше %d", support::kMaxListItems);
  return out;
}

// Works on its own copy and stops at the first failed check, so the caller's settings stay as
// typed and one error is shown at a time. Kind is passed through unchecked.
base::Result<SupportSettings> cleanSupport(SupportSettings s) {
  s.Name = trimSpace(s.Name);
  s.Hint = trimSpace(s.Hint);
  s.Phone = trimSpace(s.Phone);
  // Counted after trimming, so a name of spaces alone is 0 and refused. The count is in
  // characters, not bytes: a Cyrillic letter takes two bytes in UTF-8, and size() would halve the
  // limit for Russian names.
  size_t name = store::runeCount(s.Name);
  if (name == 0) return base::Error::New("назовите канал: его название видно на странице");
  if (name > support::kMaxName) return base::Errorf("название канала: до %d знаков", support::kMaxName);
  if (s.Feed != "shared" && s.Feed != "private") return base::Error::New("лента: общая или личная");
  if (store::runeCount(s.Hint) > support::kMaxHint) {
    return base::Errorf("подсказка на странице: до %d знаков", support::kMaxHint);
  }
  if (store::runeCount(s.Phone) > support::kMaxPhone) return base::Errorf("телефон: до %d знаков", support::kMaxPhone);
  if (!inRange(s.FileMB, 1, support::kMaxFileMB)) return base::Errorf("размер файла: от 1 до %d МБ", support::kMaxFileMB);
  // Types are checked even when files are switched off, so an unknown one fails the form either
  // way. Duplicates are dropped and the order is kept.
  std::vector<std::string> types;
  std::set<std::string> seen;
  for (const std::string& t : s.FileTypes) {
    if (!support::FindFileType(t)) return base::Errorf("неизвестный тип файлов %q", t);
    keep(types, seen, t);
  }
  s.FileTypes = std::move(types);
  // An empty list is refused only while files are on; with files off it may stay empty.
  if (s.Files && s.FileTypes.empty()) return base::Error::New("отметьте, какие файлы принимать, или выключите файлы");
  // The label opens the error message, so the owner learns which of the three limits is out of
  // range.
  const std::pair<int64_t, const char*> limits[] = {
      {s.PerIP10m, "сообщений с одного адреса за 10 минут"},
      {s.PerDay, "сообщений в сутки на канал"},
      {s.FilesPerVisitorDay, "файлов в сутки от одного человека"},
  };
  for (const auto& [v, label] : limits) {
    if (!inRange(v, 1, support::kMaxLimit)) return base::Errorf("%s: от 1 до %d", label, support::kMaxLimit);
  }
  if (!inRange(s.RetentionDays, 1, support::kMaxRetentionDays)) {
    return base::Errorf("сколько дней показывать историю: от 1 до %d", support::kMaxRetentionDays);
  }
  // Each macro returns the cleaner's error from here; on success the cleaned list replaces the
  // typed one.
  VELMORA_ASSIGN_OR_RETURN(s.AllowIPs, cleanIPs(s.AllowIPs));
  VELMORA_ASSIGN_OR_RETURN(s.Embed, cleanSites(s.Embed));
  return s;
}

// The general explanations from explainFresh come first, then the first fragment found in the
// table, so a broader fragment placed above a narrower one would hide it. Unmatched text is shown
// as it came, with the service's name in front.
std::string explainSupport(const std::string& text) {
  if (auto fresh = explainFresh(text)) return *fresh;
  for (const auto& [phrase, ru] : supportTable()) {
    if (text.find(phrase) != std::string::npos) return ru;
  }
  return "«Обращения»: " + text;
}

// Fills in every setting except Kind whether or not it changed, so the patch carries the whole
// form. Kind is set only on request; otherwise the patch leaves it unset. The names in the braces
// must follow the declaration order of Patch, as C++ requires for designated initializers.
support::Patch supportPatch(const SupportSettings& s, bool withKind) {
  support::Patch p{.Name = s.Name, .Feed = s.Feed, .NameRequired = s.NameRequired, .AskContact = s.AskContact,
                   .Files = s.Files, .FileMB = s.FileMB, .FileTypes = s.FileTypes, .Hint = s.Hint,
                   .Phone = s.Phone, .AllowIPs = s.AllowIPs, .Embed = s.Embed, .PerIP10m = s.PerIP10m,
                   .PerDay = s.PerDay, .FilesPerVisitorDay = s.FilesPerVisitorDay, .RetentionDays = s.RetentionDays};
  if (withKind) p.Kind = s.Kind;
  return p;
}

}  // namespace velmora::desktop
