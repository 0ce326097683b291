#include "store/search_text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "base/quote.h"

namespace velmora::store {
namespace {

// glibc's C.UTF-8 carries the full Unicode case tables; made once, never freed.
locale_t utf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return l;
  }();
  return loc;
}

uint32_t lowerRune(uint32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  locale_t loc = utf8Locale();
  if (!loc) return r;
  return uint32_t(towlower_l(wint_t(r), loc));
}

std::string_view extensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (name.find('/', dot) != std::string_view::npos) return {};
  return name.substr(dot);
}

}  // namespace

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t k = 0; k < s.size();) {
    k += base::DecodeRune(s, k).size;
    ++n;
  }
  return n;
}

static std::string lowered(std::string_view s, bool foldYo) {
  std::string out;
  out.reserve(s.size());
  for (size_t k = 0; k < s.size();) {
    base::Rune r = base::DecodeRune(s, k);
    if (r.value < 0) {
      // A bad byte stays as it is; it can only match itself.
      out.push_back(s[k]);
      k += 1;
      continue;
    }
    uint32_t c = lowerRune(uint32_t(r.value));
    if (foldYo && (c == 0x451 || c == 0x401)) c = 0x435;
    base::AppendRune(out, c);
    k += r.size;
  }
  return out;
}

std::string lowerText(std::string_view s) { return lowered(s, false); }
std::string normText(std::string_view s) { return lowered(s, true); }

std::vector<std::string> queryWords(std::string_view text) {
  std::string norm = normText(text);
  std::vector<std::string> words;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty() && std::find(words.begin(), words.end(), cur) == words.end()) words.push_back(cur);
    cur.clear();
  };
  for (size_t k = 0; k < norm.size();) {
    base::Rune r = base::DecodeRune(norm, k);
    if (r.value >= 0 && base::IsSpaceRune(char32_t(r.value))) {
      flush();
    } else {
      cur.append(norm, k, r.size);
    }
    k += r.size;
  }
  flush();
  return words;
}

std::string attachmentKind(const Line& l) {
  if (!l.File) return "";
  if (l.File->Voice) return "voice";
  std::string ext(extensionOf(l.File->Name));
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  static const std::array<std::string_view, 7> images = {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".heic"};
  static const std::array<std::string_view, 6> videos = {".mp4", ".m4v", ".mov", ".webm", ".mkv", ".avi"};
  static const std::array<std::string_view, 9> audios = {".mp3", ".m4a", ".aac",  ".ogg", ".oga",
                                                         ".opus", ".wav", ".flac", ".weba"};
  auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), ext) != list.end(); };
  if (in(images)) return "image";
  if (in(videos)) return "video";
  if (in(audios)) return "audio";
  return "file";
}

bool hasLink(std::string_view text) {
  static const re2::RE2 pattern(R"((?i)\b(?:https?://|www\.)[^\s<>"'«»]+)");
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

bool matchWords(const Line& l, const std::vector<std::string>& words) {
  if (l.Failed || l.Deleted || l.Hidden) return false;
  if (words.empty()) return true;
  std::string text = l.Text;
  if (l.Transcript) {
    text += '\n';
    text += l.Transcript->Text;
  }
  text = normText(text);
  std::string name = l.File ? normText(l.File->Name) : std::string();
  for (const std::string& w : words) {
    if (text.find(w) == std::string::npos && name.find(w) == std::string::npos) return false;
  }
  return true;
}

bool matchKind(const Line& l, std::string_view kind) {
  if (kind.empty()) return true;
  if (kind == "link") return hasLink(l.Text);
  std::string k = attachmentKind(l);
  if (kind == "media") return k == "image" || k == "video";
  if (kind == "attachment") return !k.empty() && k != "voice";
  return k == kind;
}

bool matchQuery(const Line& l, const SearchQuery& q, const std::vector<std::string>& words) {
  if (!matchWords(l, words)) return false;
  if (!q.From.empty() && l.From != q.From) return false;
  if (q.Since != 0 && l.Time < q.Since) return false;
  if (q.Until != 0 && l.Time >= q.Until) return false;
  return matchKind(l, q.Kind);
}

void sortFound(std::vector<Found>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const Found& a, const Found& b) {
    if (a.Line.Time != b.Line.Time) return a.Line.Time > b.Line.Time;
    if (a.Room != b.Room) return a.Room < b.Room;
    return a.Line.ID > b.Line.ID;
  });
}

}  // namespace velmora::store
