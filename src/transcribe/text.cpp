/*
 * Walks text as hand-decoded UTF-8 so that what Clean and CleanKey pass on is made of whole, valid
 * characters. Both run through eachChar, which rests on decode; trimBy adds the trimming at the
 * ends that trimSpace, CleanKey and dropJunk share. Hiding keys and removing credits are RE2
 * replacements, while model and audio type names are matched after ASCII lowering. Nothing is kept
 * between calls but the two patterns, each compiled on first use.
 */
#include "transcribe/text.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <utility>

namespace velmora::transcribe {
namespace {

// Inclusive ranges. They must stay sorted and must not overlap, since formatChar searches them by
// halves.
constexpr std::pair<char32_t, char32_t> kFormatChars[] = {
#include "transcribe/format_chars.inc"
};

bool formatChar(char32_t c) {
  // Finds the first range that starts after `c`, so the one before it is the only candidate. With
  // ranges 10-12 and 20-25, 22 steps back to 20-25 and matches; 15 steps back to 10-12 and fails
  // the upper bound.
  auto it = std::upper_bound(std::begin(kFormatChars), std::end(kFormatChars), c,
                             [](char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
  if (it == std::begin(kFormatChars)) return false;
  --it;
  return c >= it->first && c <= it->second;
}

// Go's unicode.IsSpace.
bool isSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// One UTF-8 sequence at `i`: the character and its length, or length 0 for an invalid byte.
std::pair<char32_t, size_t> decode(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) return {c, 1};
  // Lead bytes 0x80 to 0xC1 get length 0: they are continuation bytes, or could only begin an
  // overlong two-byte form.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return {0, 0};
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. For "ж" (D0
  // B6), 0x10 shifted by six plus 0x36 gives 0x436.
  char32_t v = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong three- and four-byte forms, values above U+10FFFF and surrogates, which the
  // bit patterns alone let through.
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF)) return {0, 0};
  return {v, n};
}

// Does not check `c`; Clean hands it only characters that decode accepted.
void encode(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Calls `fn(char, start, length)` for every valid character; invalid bytes are skipped.
template <class F>
void eachChar(std::string_view s, F fn) {
  for (size_t i = 0; i < s.size();) {
    auto [c, n] = decode(s, i);
    if (n == 0) {
      // Moves on by one byte only, so a valid character right after a broken lead byte is still
      // found.
      ++i;
      continue;
    }
    fn(c, i, n);
    i += n;
  }
}

// Trims characters for which `drop` holds from both ends of valid UTF-8.
template <class P>
std::string trimBy(std::string_view s, P drop) {
  // These starting values stand for "nothing kept": if every character is dropped, start stays at
  // or beyond end and the result is empty.
  size_t start = s.size(), end = 0;
  eachChar(s, [&](char32_t c, size_t at, size_t n) {
    if (drop(c)) return;
    start = std::min(start, at);
    end = at + n;
  });
  if (start >= end) return "";
  return std::string(s.substr(start, end - start));
}

// The minimum lengths leave ordinary words alone, so "AIza short" stays. The "key=" form takes
// everything up to "&" or white space, and the word boundary keeps "monkey=1" out.
const RE2& keyForms() {
  static const RE2 re(
      R"(AIza[0-9A-Za-z_\-]{20,}|AQ\.[0-9A-Za-z_\-.]{10,}|sk-or-[0-9A-Za-z_\-]{10,}|\bkey=[^&\s]*)");
  return re;
}

// Matches either a verb credit with a fixed name or an editor's credit, optionally followed by a
// proofreader's. `\pL*` allows for verb endings; initials and surnames must be capitalised, so a
// plain mention of subtitles is kept.
const RE2& credits() {
  static const RE2 re(
      R"(\s*(?:(?i:субтитры)\s+(?i:сделал|создавал|делал|подготовил)\pL*\s+(?i:vornakel)\.?)"
      R"(|(?i:редактор)\s+(?i:субтитров)\s+[А-ЯЁ]\. ?[А-ЯЁ][а-яё]+)"
      R"((?:\s+(?i:корректор)\s+[А-ЯЁ]\. ?[А-ЯЁ][а-яё]+)?\.?))");
  return re;
}

struct language {
  std::string_view code, name;
};
constexpr language kLanguages[] = {
    {"ru", "Russian"}, {"en", "English"},  {"uz", "Uzbek"},   {"uk", "Ukrainian"}, {"kk", "Kazakh"},
    {"ky", "Kyrgyz"},  {"tg", "Tajik"},    {"be", "Belarusian"}, {"de", "German"}, {"es", "Spanish"},
    {"fr", "French"},  {"it", "Italian"},  {"tr", "Turkish"}, {"he", "Hebrew"},    {"ka", "Georgian"},
    {"hy", "Armenian"}, {"az", "Azerbaijani"}, {"pl", "Polish"},
};

}  // namespace

std::string trimSpace(std::string_view s) { return trimBy(s, isSpace); }

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

std::string Clean(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  eachChar(text, [&](char32_t c, size_t, size_t) {
    // Tested before the control range below, which would otherwise drop both.
    if (c == '\t' || c == '\n') {
      out += char(c);
    } else if (c == 0x2028 || c == 0x2029) {
      out += '\n';
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // C0, DEL and C1 controls go, carriage return included.
    } else if (formatChar(c) && c != 0x200D) {
      // Invisible format characters go; the zero-width joiner holds emoji sequences together.
    } else {
      encode(out, c);
    }
  });
  // Trimmed after the filtering, because a dropped character may have stood outside a blank, and
  // before the size check, so that outer blanks don't use up the limit.
  out = trimSpace(out);
  if (out.size() > kMaxTranscript) {
    // Steps back while the first byte left out is a continuation byte, so no character is split.
    // With one ASCII letter before two-byte letters, byte 32768 is a second half and the cut moves
    // to 32767.
    size_t cut = kMaxTranscript;
    while (cut > 0 && (static_cast<uint8_t>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

std::string CleanKey(std::string_view text) {
  std::string joined;
  eachChar(text, [&](char32_t c, size_t at, size_t n) {
    // Blanks and zero-width characters go from anywhere in the key, and before the quotes are
    // trimmed; a blank outside a quote would otherwise shield it.
    if (isSpace(c) || c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF) return;
    joined.append(text.substr(at, n));
  });
  return trimBy(joined, [](char32_t c) {
    return c == '"' || c == '\'' || c == '`' || c == U'«' || c == U'»' || c == U'“' || c == U'”' || c == U'‘' ||
           c == U'’';
  });
}

std::string scrub(std::string_view text) {
  std::string out(text);
  RE2::GlobalReplace(&out, keyForms(), "…");
  return out;
}

std::string clip(std::string_view text) {
  size_t count = 0, cut = text.size();
  bool over = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) continue;
    // Remembers where the 200th character starts, but only a 201st makes the cut happen: 200
    // letters return whole, 201 return 199 and the ellipsis.
    if (count == 199) cut = i;
    if (++count > 200) {
      over = true;
      break;
    }
  }
  if (!over) return std::string(text);
  return std::string(text.substr(0, cut)) + "…";
}

std::string dropJunk(std::string_view text) {
  std::string out(text);
  // The pattern also swallows the white space before a credit, so the blank keeps the words on
  // either side apart.
  RE2::GlobalReplace(&out, credits(), " ");
  return trimSpace(out);
}

std::string languageName(std::string_view code) {
  for (const auto& l : kLanguages) {
    // Compared exactly, so "RU" is not found and goes into the prompt as it stands.
    if (l.code == code) return std::string(l.name);
  }
  return std::string(code);
}

std::string promptFor(std::string_view language) {
  std::string p =
      "Transcribe this voice message verbatim, in the language or languages actually spoken. Output only the "
      "transcript as plain text with normal punctuation and paragraphs: no timestamps, no speaker labels, no "
      "translation, no comments and no markdown. Never translate: write each part of mixed-language speech in the "
      "language it was spoken in, in that language's usual script. If there is no intelligible speech, output "
      "exactly <<NO_SPEECH>>.";
  if (language.empty()) return p;
  std::string l = languageName(language);
  p += " The speaker most likely speaks " + l + ", so expect " + l +
       " speech, possibly with words in other languages; write " + l + " in its normal script.";
  return p;
}

// Looks for the markers anywhere in the lowered name, so a new marker must be written in lower
// case.
bool sttModel(std::string_view model) {
  std::string m = lowerASCII(model);
  for (std::string_view w : {"whisper", "transcribe", "chirp", "/stt", "speech", "scribe", "nova-"}) {
    if (m.find(w) != std::string::npos) return true;
  }
  return false;
}

std::string AudioType(std::string_view mime) {
  std::string t = lowerASCII(trimSpace(mime));
  // Drops parameters such as ";codecs=opus", then trims again for a blank left before the
  // semicolon.
  if (size_t semi = t.find(';'); semi != std::string::npos) t = trimSpace(t.substr(0, semi));
  if (t == "audio/aac" || t == "audio/aiff" || t == "audio/flac") return t;
  if (t == "audio/mp3" || t == "audio/mpeg") return "audio/mp3";
  if (t == "audio/ogg" || t == "audio/opus") return "audio/ogg";
  if (t == "audio/wav" || t == "audio/wave" || t == "audio/x-wav") return "audio/wav";
  if (t == "audio/webm" || t == "video/webm") return "audio/webm";
  // Everything unrecognised ends here, an empty type included.
  return "audio/mp4";
}

std::string AudioFormat(std::string_view mime) {
  // Going through AudioType first folds the aliases, so "audio/opus" needs no case of its own
  // here.
  std::string t = AudioType(mime);
  if (t == "audio/ogg") return "ogg";
  if (t == "audio/wav") return "wav";
  if (t == "audio/aac") return "aac";
  if (t == "audio/mp3") return "mp3";
  if (t == "audio/flac") return "flac";
  if (t == "audio/webm") return "webm";
  return "m4a";
}

}  // namespace velmora::transcribe
