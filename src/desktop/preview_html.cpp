/*
 * Reads the head of an HTML page into a title and a table of meta values. parsePreview pulls
 * tokens one at a time until the body starts, the head ends or the input runs out. The tokenizer's
 * pos_ only moves forward; a start tag such as title sets raw_, and the next call then returns
 * that element's content as one text token. The tokenizer holds a view of the input, so the
 * caller's bytes must outlive it.
 */
#include "desktop/preview_html.h"

#include <cstdint>

#include "base/quote.h"

namespace velmora::desktop {

namespace {

// Checked before text is added, so a title is kept whole even when it passes this size; what the
// limit stops is the text of a further title element.
constexpr size_t kTitleBytes = 1000;

char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerByte(c);
  return out;
}
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Elements whose content is text up to their own end tag.
bool rawElement(const std::string& name) {
  return name == "title" || name == "textarea" || name == "script" || name == "style" || name == "xmp" ||
         name == "iframe" || name == "noembed" || name == "noframes" || name == "noscript";
}

void appendRune(std::string& out, uint32_t r) {
  // Character references may name NUL, a surrogate or a number past Unicode: each reads as U+FFFD.
  if (r == 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  base::AppendRune(out, char32_t(r));
}

struct named {
  const char* name;
  uint32_t rune;
};
// The references page titles and descriptions use; others stay as written.
constexpr named kNamed[] = {
    {"amp", '&'},      {"lt", '<'},        {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
    {"nbsp", 0xA0},    {"laquo", 0xAB},    {"raquo", 0xBB},    {"mdash", 0x2014},  {"ndash", 0x2013},
    {"hellip", 0x2026}, {"copy", 0xA9},    {"reg", 0xAE},      {"trade", 0x2122},  {"lsquo", 0x2018},
    {"rsquo", 0x2019}, {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"bdquo", 0x201E},  {"middot", 0xB7},
    {"bull", 0x2022},  {"euro", 0x20AC},   {"deg", 0xB0},      {"times", 0xD7},    {"shy", 0xAD},
};

}  // namespace

// Works in one pass and does not read its own output again, so &amp;lt; becomes &lt; and not a
// bare '<'. What is not a known reference stays as written, its '&' included.
std::string decodeEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    size_t semi = s.find(';', i + 1);
    // At most 11 characters may stand between '&' and ';', so a lone '&' in running text does not
    // pair with a distant semicolon.
    if (semi == std::string_view::npos || semi - i > 12) {
      out.push_back(s[i++]);
      continue;
    }
    std::string_view ref = s.substr(i + 1, semi - i - 1);
    bool done = false;
    if (ref.size() >= 2 && ref[0] == '#') {
      bool hex = ref[1] == 'x' || ref[1] == 'X';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      uint32_t v = 0;
      bool ok = !digits.empty();
      for (char c : digits) {
        int d = (c >= '0' && c <= '9') ? c - '0'
                : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                : -1;
        // v is tested before it grows, so it cannot overflow: at most 0x10FFFF times 16 plus 15,
        // which fits in 32 bits. A value that passes Unicode with its last digit, such as
        // &#x110000; still counts as read, and appendRune makes it U+FFFD.
        if (d < 0 || v > 0x10FFFF) {
          ok = false;
          break;
        }
        v = v * (hex ? 16 : 10) + uint32_t(d);
      }
      if (ok) {
        appendRune(out, v);
        done = true;
      }
    } else {
      for (const auto& n : kNamed) {
        if (ref == n.name) {
          appendRune(out, n.rune);
          done = true;
          break;
        }
      }
    }
    if (done) {
      i = semi + 1;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// A raw element's content goes first, since a '<' inside it is not markup. Otherwise the character
// behind '<' decides: a letter, or '/' and a letter, opens a tag; '!', '?' or another '/' gives a
// comment or doctype; the rest is text.
htmlToken htmlTokenizer::next() {
  if (!raw_.empty()) return rawText();
  if (pos_ >= in_.size()) return {};
  if (in_[pos_] == '<' && pos_ + 1 < in_.size()) {
    char c = in_[pos_ + 1];
    if (letter(c)) return tag(false);
    if (c == '/' && pos_ + 2 < in_.size() && letter(in_[pos_ + 2])) return tag(true);
    if (c == '!' || c == '?' || c == '/') {
      htmlToken t;
      size_t end;
      if (in_.substr(pos_, 4) == "<!--") {
        t.kind = htmlToken::Comment;
        end = in_.find("-->", pos_ + 4);
        t.text = std::string(in_.substr(pos_ + 4, end == std::string_view::npos ? std::string_view::npos : end - pos_ - 4));
        // A comment that is never closed takes the rest of the input.
        pos_ = end == std::string_view::npos ? in_.size() : end + 3;
        return t;
      }
      t.kind = (c == '!' && lowerASCII(in_.substr(pos_ + 2, 7)) == "doctype") ? htmlToken::Doctype : htmlToken::Comment;
      end = in_.find('>', pos_ + 2);
      t.text = std::string(in_.substr(pos_ + 2, end == std::string_view::npos ? std::string_view::npos : end - pos_ - 2));
      pos_ = end == std::string_view::npos ? in_.size() : end + 1;
      return t;
    }
  }
  // Text up to the next '<' that may open markup.
  size_t end = pos_ + 1;
  while (end < in_.size() && in_[end] != '<') ++end;
  // The search began behind pos_, so a '<' that opens nothing is kept as text and the position
  // still moves on: "a < b" comes as "a " and "< b".
  htmlToken t;
  t.kind = htmlToken::Text;
  t.text = decodeEntities(in_.substr(pos_, end - pos_));
  pos_ = end;
  return t;
}

// Input that ends before the '>' or before a closing quote gives Error and moves pos_ to the end,
// so the call after that returns End.
htmlToken htmlTokenizer::tag(bool end) {
  size_t i = pos_ + (end ? 2 : 1);
  size_t n = in_.size();
  htmlToken t;
  size_t nameStart = i;
  while (i < n && !space(in_[i]) && in_[i] != '/' && in_[i] != '>') ++i;
  t.name = lowerASCII(in_.substr(nameStart, i - nameStart));
  bool selfClosing = false;
  while (true) {
    while (i < n && (space(in_[i]) || in_[i] == '/')) {
      // Only a '/' right before the '>' counts: a space or an attribute after it clears the flag.
      selfClosing = in_[i] == '/';
      ++i;
    }
    if (i >= n) {
      pos_ = n;
      return htmlToken{htmlToken::Error, {}, {}, {}};
    }
    if (in_[i] == '>') {
      ++i;
      break;
    }
    selfClosing = false;
    size_t an = i;
    ++i;  // an attribute name may start with '='
    while (i < n && !space(in_[i]) && in_[i] != '/' && in_[i] != '>' && in_[i] != '=') ++i;
    std::string name = lowerASCII(in_.substr(an, i - an));
    // i stays behind the name unless a value follows, so in "disabled checked" the second word
    // becomes an attribute of its own.
    size_t j = i;
    while (j < n && space(in_[j])) ++j;
    std::string value;
    if (j < n && in_[j] == '=') {
      ++j;
      while (j < n && space(in_[j])) ++j;
      if (j < n && (in_[j] == '"' || in_[j] == '\'')) {
        char q = in_[j];
        size_t close = in_.find(q, j + 1);
        if (close == std::string_view::npos) {
          pos_ = n;
          return htmlToken{htmlToken::Error, {}, {}, {}};
        }
        value = decodeEntities(in_.substr(j + 1, close - j - 1));
        i = close + 1;
      } else {
        // An unquoted value may hold a '/', so <a href=x/> gives the value x/ and a plain start
        // tag.
        size_t vs = j;
        while (j < n && !space(in_[j]) && in_[j] != '>') ++j;
        value = decodeEntities(in_.substr(vs, j - vs));
        i = j;
      }
    }
    if (!end) t.attrs.emplace_back(std::move(name), std::move(value));
  }
  pos_ = i;
  t.kind = end ? htmlToken::EndTag : selfClosing ? htmlToken::SelfClosing : htmlToken::StartTag;
  // A self-closing <script/> does not switch to raw text, so what follows it is still read as
  // markup.
  if (t.kind == htmlToken::StartTag && rawElement(t.name)) raw_ = t.name;
  return t;
}

htmlToken htmlTokenizer::rawText() {
  // The element's text runs to "</name" followed by a space, '/' or '>' (any case), or to the end.
  size_t n = in_.size();
  size_t at = pos_;
  size_t close = n;
  while ((at = in_.find("</", at)) != std::string_view::npos) {
    size_t after = at + 2 + raw_.size();
    if (after <= n && lowerASCII(in_.substr(at + 2, raw_.size())) == raw_ &&
        (after == n || space(in_[after]) || in_[after] == '/' || in_[after] == '>')) {
      close = at;
      break;
    }
    at += 2;
  }
  // The character behind the name had to end it, so </titles> does not close a title. Without an
  // end tag, close is still n and the text takes all the rest.
  htmlToken t;
  t.kind = htmlToken::Text;
  std::string_view body = in_.substr(pos_, close - pos_);
  // Titles and text areas carry character references; scripts and styles do not.
  t.text = (raw_ == "title" || raw_ == "textarea") ? decodeEntities(body) : std::string(body);
  // Cleared before the call to next below, which would otherwise come straight back here. An empty
  // element gives no text token: <title></title> goes on to its end tag.
  raw_.clear();
  pos_ = close;
  if (t.text.empty()) return next();
  return t;
}

pageHead parsePreview(std::string_view utf8) {
  pageHead head;
  htmlTokenizer tok(utf8);
  bool inTitle = false;
  while (true) {
    htmlToken t = tok.next();
    switch (t.kind) {
      case htmlToken::End:
      case htmlToken::Error:
        return head;
      case htmlToken::StartTag:
      case htmlToken::SelfClosing:
        if (t.name == "body") return head;
        // A self-closing title has no content token; setting the flag for it would take the text
        // after it for the title.
        if (t.name == "title" && t.kind == htmlToken::StartTag) inTitle = true;
        if (t.name == "meta") {
          std::string key, content;
          for (const auto& [k, v] : t.attrs) {
            if (k == "name" || k == "property") key = lowerASCII(v);
            else if (k == "content") content = v;
          }
          // A first occurrence with empty content also holds its key against later ones.
          if (!key.empty() && !head.meta.contains(key)) head.meta.emplace(key, content);
        }
        break;
      case htmlToken::EndTag:
        if (t.name == "head") return head;
        if (t.name == "title") inTitle = false;
        break;
      case htmlToken::Text:
        if (inTitle && head.title.size() < kTitleBytes) head.title += t.text;
        break;
      default:
        break;
    }
  }
}

}  // namespace velmora::desktop
