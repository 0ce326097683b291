/*
 * Finds web links in running text in two stages: a regular expression cuts out raw candidates,
 * then cleanLink strips trailing punctuation and decides whether what remains is a link. Links
 * drives both and keeps the accepted results. Length is judged in code points after trimming. Case
 * is ignored when the prefix is recognised, while the text itself stays as written.
 */
#include "media/links.h"

#include <algorithm>

#include <re2/re2.h>

namespace velmora::media {
namespace {

const re2::RE2& candidatePattern() {
  static const re2::RE2 pattern(
      "(?i)\\b(?:https://|http://|www\\.)"
      "[^\\t\\n\\x{0B}\\f\\r \\x{00A0}\\x{2000}-\\x{200B}\\x{2028}\\x{2029}\\x{3000}<>\"'«»`]+");
  return pattern;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Code points, an invalid byte counting as one.
size_t countChars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut short by the end of the text falls back to single bytes: a final E2 80 counts
    // as two.
    if (i + len > s.size()) len = 1;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    }
    i += len;
    ++n;
  }
  return n;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

void to_json(base::Json& j, const Link& l) { j = base::Json{{"text", l.Text}, {"url", l.URL}}; }

cleaned cleanLink(std::string_view c) {
  for (;;) {
    if (c.empty()) break;
    if (endsWith(c, "\u2026")) {
      c.remove_suffix(3);
      continue;
    }
    if (endsWith(c, "\u00BB")) {
      c.remove_suffix(2);
      continue;
    }
    const char last = c.back();
    if (last == ')' || last == ']' || last == '}') {
      const char open = last == ')' ? '(' : last == ']' ? '[' : '{';
      if (std::count(c.begin(), c.end(), last) > std::count(c.begin(), c.end(), open)) {
        c.remove_suffix(1);
        continue;
      }
      break;
    }
    if (std::string_view(".,:;!?'\"").find(last) != std::string_view::npos) {
      c.remove_suffix(1);
      continue;
    }
    break;
  }

  const std::string low = lower(c);
  std::string_view rest = low;
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  if (rest.starts_with("http://")) rest.remove_prefix(7);
  if (rest.starts_with("www.")) rest.remove_prefix(4);
  const std::string_view host = rest.substr(0, rest.find('/'));
  const bool www = low.starts_with("www.");
  // Trimming can eat into the prefix itself ("www..." becomes "www"): that is no link.
  const bool prefixed = www || low.starts_with("https://") || low.starts_with("http://");
  if (!prefixed || host.empty() || countChars(c) > kMaxLinkChars) return {};
  if (www && host.find('.') == std::string_view::npos) return {};
  cleaned out;
  out.text = std::string(c);
  out.address = www ? "https://" + out.text : out.text;
  out.accepted = true;
  return out;
}

std::vector<Link> Links(std::string_view text) {
  std::vector<Link> found;
  const re2::RE2& re = candidatePattern();
  re2::StringPiece whole(text.data(), text.size());
  size_t pos = 0;
  re2::StringPiece match;
  // The whole text is passed with an offset, not a substring, so that \b at pos still sees the
  // byte before it.
  while (pos < text.size() && re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, &match, 1)) {
    const size_t start = static_cast<size_t>(match.data() - text.data());
    // The scan resumes after the raw match, so a trimmed tail is not searched again.
    pos = start + match.size();
    cleaned c = cleanLink(std::string_view(match.data(), match.size()));
    if (c.accepted) found.push_back({std::move(c.text), std::move(c.address)});
    if (match.empty()) ++pos;
  }
  return found;
}

}  // namespace velmora::media
