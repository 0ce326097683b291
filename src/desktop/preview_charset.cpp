/*
 * Turns a page's bytes into UTF-8 in two steps: choose one encoding name, then convert the whole
 * body from it. pageToUTF8 leads; it asks charsetParam about the Content-Type value and
 * declaredCharset about the start of the body. Labels pass through encodingOfLabel, so the chosen
 * name is one from the table, which pairs it with the name iconv knows. The table is built on
 * first use and is the only thing kept between calls.
 */
#include "desktop/preview_charset.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "desktop/preview_html.h"

namespace velmora::desktop {

namespace {

// Limits only the search for a declaration and the UTF-8 guess; the conversion takes the whole
// body.
constexpr size_t kSniffBytes = 1024;

// Lowers ASCII letters only, so the result does not depend on the locale.
std::string lowerTrim(std::string_view s) {
  size_t b = 0, e = s.size();
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  std::string out(s.substr(b, e - b));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return out;
}

struct encoding {
  const char* name;   // WHATWG name
  const char* iconv;  // glibc's name; null: not decodable
  // In lower case, since find compares them with a lowered label. The encoding's own name must be
  // among them, because pageToUTF8 looks the chosen name up again.
  std::vector<const char*> labels;
};

// The WHATWG encoding table: each encoding with its labels.
const std::vector<encoding>& table() {
  // Never changed once built, so the pointers that find returns into it stay valid.
  static const std::vector<encoding> t = {
      {"utf-8", "UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"ibm866", "IBM866", {"866", "cp866", "csibm866", "ibm866"}},
      {"iso-8859-2", "ISO-8859-2", {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2", "latin2"}},
      {"iso-8859-3", "ISO-8859-3", {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3", "latin3"}},
      {"iso-8859-4", "ISO-8859-4", {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4", "latin4"}},
      {"iso-8859-5", "ISO-8859-5", {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5", "iso_8859-5:1988"}},
      {"iso-8859-6", "ISO-8859-6", {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"iso-8859-7", "ISO-8859-7", {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"iso-8859-8", "ISO-8859-8", {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"iso-8859-8-i", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"iso-8859-10", "ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"iso-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"iso-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"iso-8859-15", "ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"iso-8859-16", "ISO-8859-16", {"iso-8859-16"}},
      {"koi8-r", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"koi8-u", "KOI8-U", {"koi8-ru", "koi8-u"}},
      {"macintosh", "MACINTOSH", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874", "CP874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", "CP1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", "CP1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252", "CP1252", {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
      {"windows-1253", "CP1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254", "CP1254", {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", "CP1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", "CP1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", "CP1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", "CP1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", "MAC-CYRILLIC", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"gbk", "GBK", {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", "GB18030", {"gb18030"}},
      {"big5", "BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"euc-jp", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"iso-2022-jp", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"shift_jis", "SHIFT_JIS", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"euc-kr", "EUC-KR", {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
      {"replacement", nullptr, {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
      {"utf-16be", "UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"utf-16le", "UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", nullptr, {"x-user-defined"}},
  };
  return t;
}

const encoding* find(std::string_view label) {
  std::string l = lowerTrim(label);
  for (const auto& e : table()) {
    for (const char* x : e.labels) {
      if (l == x) return &e;
    }
  }
  return nullptr;
}

// Whether `s` is valid UTF-8, allowing a sequence that the cut at its end left incomplete.
bool validUTF8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xD0 shifted right by 5 is 6, so two bytes; 0xE2
    // shifted right by 4 is 0xE, so three. A stray continuation byte such as 0x80 gets 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, and 0xF5 and up would pass U+10FFFF.
    if (len == 0 || (len == 2 && c < 0xC2) || (len == 4 && c > 0xF4)) return false;
    for (size_t k = 1; k < len; ++k) {
      // The sample may end inside a character: 0xD0 as its last byte is accepted, since the rest
      // lies past the cut.
      if (i + k >= n) return true;
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// `in` decoded from the glibc encoding `from`; a byte that does not decode becomes U+FFFD.
std::optional<std::string> convert(std::string_view in, const char* from) {
  // A system iconv that lacks the encoding gives none. The descriptor serves one call, so no shift
  // state carries over to the next page.
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == iconv_t(-1)) return std::nullopt;
  std::string out;
  out.reserve(in.size() * 2);
  char buf[8192];
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof(buf);
    size_t r = iconv(cd, &src, &left, &dst, &room);
    // iconv may convert part of the input and then report an error, so its output is kept before
    // the error is looked at.
    out.append(buf, size_t(dst - buf));
    if (r != size_t(-1)) break;
    // The buffer is full: the next round goes on from src with the buffer empty again.
    if (errno == E2BIG) continue;
    // An invalid byte, or a sequence the end of the read bytes cut short.
    out += "\xEF\xBF\xBD";
    // The input ends inside a sequence, so one U+FFFD stands for all that is left.
    if (errno == EINVAL) break;
    // Skips one byte and tries again from the next: 41 FF 42 read as UTF-8 gives A, U+FFFD, B.
    ++src;
    --left;
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::optional<std::string> encodingOfLabel(std::string_view label) {
  const encoding* e = find(label);
  if (!e) return std::nullopt;
  return std::string(e->name);
}

// Walks the parameters behind each ';' of the lowered value and returns the first charset without
// its quotes: text/html; Charset="CP1251" gives cp1251.
std::string charsetParam(std::string_view contentType) {
  std::string ct = lowerTrim(contentType);
  for (size_t at = ct.find(';'); at != std::string::npos; at = ct.find(';', at + 1)) {
    // For the last parameter find gives npos, and the length is then larger than what is left, so
    // substr takes the rest.
    std::string p = lowerTrim(std::string_view(ct).substr(at + 1, ct.find(';', at + 1) - at - 1));
    if (p.rfind("charset=", 0) != 0) continue;
    std::string v = p.substr(8);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  }
  return "";
}

// The bytes go through the HTML tokenizer, so a meta tag inside a comment or a script is not taken
// for a declaration. A tag cut off by the end of the bytes ends the search with none.
std::optional<std::string> declaredCharset(std::string_view head) {
  htmlTokenizer tok(head);
  while (true) {
    htmlToken t = tok.next();
    if (t.kind == htmlToken::End || t.kind == htmlToken::Error) return std::nullopt;
    if ((t.kind != htmlToken::StartTag && t.kind != htmlToken::SelfClosing) || t.name != "meta") continue;
    std::string charset, httpEquiv, content;
    for (const auto& [k, v] : t.attrs) {
      if (k == "charset" && charset.empty()) charset = v;
      else if (k == "http-equiv") httpEquiv = lowerTrim(v);
      else if (k == "content") content = v;
    }
    // charsetParam looks only behind a ';', so the prefix lets a content of just charset=koi8-r be
    // found as well as text/html; charset=koi8-r. A charset attribute in the same tag goes first.
    if (charset.empty() && httpEquiv == "content-type") charset = charsetParam("x;" + content);
    if (charset.empty()) continue;
    auto e = encodingOfLabel(charset);
    // An unknown label does not end the search; a later meta tag may still decide.
    if (!e) continue;
    // A page can not declare itself UTF-16 in its own bytes: such a declaration means UTF-8.
    if (*e == "utf-16be" || *e == "utf-16le") return std::string("utf-8");
    if (*e == "x-user-defined") return std::string("windows-1252");
    return e;
  }
}

// The first rule that yields a known encoding wins, so a byte-order mark beats the Content-Type
// value, and an unknown charset there falls through to the page's own declaration.
std::optional<std::string> pageToUTF8(std::string_view body, std::string_view contentType) {
  if (body.empty()) return std::nullopt;
  std::string_view first = body.substr(0, kSniffBytes);
  std::string name;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {
    name = "utf-8";
    // The mark is cut off so that it does not appear in the text as U+FEFF. A body of nothing but
    // the mark gives an empty string, not none.
    body.remove_prefix(3);
  } else if (body.substr(0, 2) == "\xFE\xFF") {
    name = "utf-16be";
    body.remove_prefix(2);
  } else if (body.substr(0, 2) == "\xFF\xFE") {
    name = "utf-16le";
    body.remove_prefix(2);
  } else if (auto e = encodingOfLabel(charsetParam(contentType))) {
    name = *e;
  } else if (auto d = declaredCharset(first)) {
    name = *d;
  } else {
    bool ascii = true;
    for (char c : first) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Plain ASCII is no evidence for UTF-8, so it takes windows-1252, which reads those bytes
    // alike; the choice then also holds for the bytes after the sample.
    name = !ascii && validUTF8(first) ? "utf-8" : "windows-1252";
  }
  const encoding* e = find(name);
  // The encodings without an iconv name end here, such as x-user-defined when the Content-Type
  // value names it.
  if (!e || !e->iconv) return std::nullopt;
  return convert(body, e->iconv);
}

}  // namespace velmora::desktop
