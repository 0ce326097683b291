/*
 * Names the type of a resource from its leading bytes by running an ordered list of signature
 * tests, where the first match wins. Most signatures are plain or masked prefixes; MP4, WebM and
 * MP3 without an ID3 tag need small parsers that walk their headers. Input that matches nothing is
 * split into text or binary by looking for control bytes. The helpers keep no state and check
 * lengths themselves, except where a precondition is noted.
 */
#include "media/sniff.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace velmora::media {
namespace {

using base::BytesView;

bool isWhitespace(uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }
bool isTagTerminator(uint8_t b) { return b == 0x20 || b == 0x3E; }
// Tab, line feed, form feed, carriage return and escape (0x1B) do not count as binary, and neither
// does any byte from 0x80 up, so UTF-8 text passes.
bool isBinaryByte(uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// Exact pattern with a mask; '\xff' in the mask means "must equal".
bool masked(BytesView d, std::string_view pattern, std::string_view mask) {
  // `mask` must be at least as long as `pattern`, and `pattern` must be zero wherever the mask is
  // zero, or the comparison can never succeed.
  if (d.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if ((d[i] & static_cast<uint8_t>(mask[i])) != static_cast<uint8_t>(pattern[i])) return false;
  }
  return true;
}
// An empty pattern matches everything. Patterns containing zero bytes therefore need an explicit
// length, since a string_view made from a plain literal ends at the first zero.
bool prefix(BytesView d, std::string_view pattern) {
  if (d.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (d[i] != static_cast<uint8_t>(pattern[i])) return false;
  }
  return true;
}

// An HTML opening followed by a tag-terminating byte, case-insensitive, after leading whitespace.
bool htmlTag(BytesView d, std::string_view tag) {
  size_t i = 0;
  while (i < d.size() && isWhitespace(d[i])) ++i;
  d = d.subspan(i);
  // The extra byte is the terminator, without which "<b" at the very end of the data does not
  // count.
  if (d.size() < tag.size() + 1) return false;
  for (size_t k = 0; k < tag.size(); ++k) {
    uint8_t c = d[k];
    // Only the data is upper-cased, so `tag` must be given in capitals.
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (c != static_cast<uint8_t>(tag[k])) return false;
  }
  // The terminator keeps short tags from matching longer ones: "<br>" fails "<B" because an "r"
  // follows, and matches "<BR" instead.
  return isTagTerminator(d[tag.size()]);
}

bool skipWhitespacePrefix(BytesView d, std::string_view pattern) {
  size_t i = 0;
  while (i < d.size() && isWhitespace(d[i])) ++i;
  return prefix(d.subspan(i), pattern);
}

// The caller must make sure that four bytes exist at `at`.
uint32_t be32(BytesView d, size_t at) {
  return (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) |
         uint32_t(d[at + 3]);
}

bool matchesMp4(BytesView d) {
  if (d.size() < 12) return false;
  const uint64_t boxSize = be32(d, 0);
  // The whole first box must lie within the sniffed bytes.
  if (d.size() < boxSize || boxSize % 4 != 0) return false;
  if (!prefix(d.subspan(4), "ftyp")) return false;
  if (prefix(d.subspan(8), "mp4")) return true;
  // Offset 12 holds the minor version, not a brand, so it is skipped. In a 24-byte box the
  // compatible brands at 16 and 20 are tried.
  for (uint64_t read = 16; read < boxSize; read += 4) {
    if (prefix(d.subspan(static_cast<size_t>(read)), "mp4")) return true;
  }
  return false;
}

// The length of an EBML variable-size integer starting at `at`.
size_t vintSize(BytesView d, size_t at) {
  // The length is one more than the number of leading zero bits: 0x84 gives 1 and 0x40 gives 2.
  // `at` must be inside the data, or the subtraction below would wrap around.
  uint8_t mask = 128;
  size_t n = 1;
  while (n < 8 && n < d.size() - at) {
    if (d[at] & mask) break;
    mask >>= 1;
    ++n;
  }
  return n;
}

bool paddedMatch(BytesView d, size_t at, std::string_view pattern) {
  while (at < d.size() && d[at] == 0) ++at;
  return prefix(d.subspan(at), pattern);
}

bool matchesWebm(BytesView d) {
  if (d.size() < 4 || !prefix(d, "\x1A\x45\xDF\xA3")) return false;
  size_t iter = 4;
  while (iter < d.size() && iter < 38) {
    // These two bytes are the EBML DocType id. In 42 82 84 "webm", the size field 84 is one byte
    // long, so the comparison starts right at the "w".
    if (iter + 1 < d.size() && d[iter] == 0x42 && d[iter + 1] == 0x82) {
      iter += 2;
      if (iter >= d.size()) return false;
      iter += vintSize(d, iter);
      if (iter + 4 >= d.size()) return false;
      if (paddedMatch(d, iter, "webm")) return true;
    }
    ++iter;
  }
  return false;
}

// One MPEG audio frame header at s; gives the frame length when it is plausible.
bool mp3Header(BytesView d, size_t s, size_t& frameLen) {
  // For FF FB 90 00, the bit rate is 128000 and the sample rate 44100, so the frame length is
  // 128000 * 144 / 44100 = 417 bytes, or 418 with the padding bit set.
  if (d.size() < s + 4) return false;
  if (d[s] != 0xFF || (d[s + 1] & 0xE0) != 0xE0) return false;
  const unsigned layer = (d[s + 1] & 0x06) >> 1;
  if (layer == 0) return false;
  const unsigned bitRateIndex = (d[s + 2] & 0xF0) >> 4;
  if (bitRateIndex == 15) return false;
  const unsigned sampleRateIndex = (d[s + 2] & 0x0C) >> 2;
  if (sampleRateIndex == 3) return false;
  static constexpr std::array<uint32_t, 15> kMp3Rates = {
      0, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000,
      224000, 256000, 320000};
  static constexpr std::array<uint32_t, 15> kMp25Rates = {
      0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000,
      128000, 144000, 160000};
  static constexpr std::array<uint32_t, 3> kSampleRates = {44100, 48000, 32000};
  const unsigned version = (d[s + 1] & 0x18) >> 3;
  const uint32_t bitRate = (version & 0x01) ? kMp3Rates[bitRateIndex] : kMp25Rates[bitRateIndex];
  const uint32_t sampleRate = kSampleRates[sampleRateIndex];
  const unsigned pad = (d[s + 2] & 0x02) >> 1;
  const uint64_t scale = version == 1 ? 72 : 144;
  uint64_t size = uint64_t(bitRate) * scale / sampleRate;
  if (pad) ++size;
  frameLen = static_cast<size_t>(size);
  return true;
}

bool matchesMp3WithoutId3(BytesView d) {
  size_t len = 0;
  if (!mp3Header(d, 0, len)) return false;
  // Bit rate index 0 gives a length of 0, which is refused here; otherwise the second check would
  // just read the same header again.
  if (len < 4 || len > d.size()) return false;
  size_t next = 0;
  // A sync pattern alone is easily met by chance, so a second valid header must follow exactly
  // where the first frame ends.
  return mp3Header(d, len, next);
}

}  // namespace

std::string SniffContentType(BytesView head) {
  BytesView d = head.subspan(0, std::min(head.size(), kSniffLen));

  // Scriptable text: sniffing of an unknown type treats it as possibly scriptable.
  static constexpr std::array<std::string_view, 17> kHtmlTags = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (std::string_view tag : kHtmlTags) {
    if (htmlTag(d, tag)) return "text/html; charset=utf-8";
  }
  if (skipWhitespacePrefix(d, "<?xml")) return "text/xml; charset=utf-8";
  if (prefix(d, "%PDF-")) return "application/pdf";
  if (prefix(d, "%!PS-Adobe-")) return "application/postscript";
  // Byte order marks are tested before the scan for binary bytes, because UTF-16 text often
  // contains zero bytes that would make it look binary.
  if (prefix(d, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (prefix(d, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (prefix(d, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";

  // Pictures.
  if (prefix(d, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (prefix(d, std::string_view("\x00\x00\x02\x00", 4))) return "image/x-icon";
  if (prefix(d, "BM")) return "image/bmp";
  if (prefix(d, "GIF87a") || prefix(d, "GIF89a")) return "image/gif";
  // The zero mask bytes skip the RIFF chunk size. WebP, AVI and WAVE all begin with RIFF and
  // differ only from byte 8 on.
  if (masked(d, std::string_view("RIFF\0\0\0\0WEBPVP", 14), std::string_view("\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF", 14))) {
    return "image/webp";
  }
  if (prefix(d, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (prefix(d, "\xFF\xD8\xFF")) return "image/jpeg";

  // Sound and video.
  const std::string_view riffMask("\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF", 12);
  if (masked(d, std::string_view("FORM\0\0\0\0AIFF", 12), riffMask)) return "audio/aiff";
  if (prefix(d, "ID3")) return "audio/mpeg";
  if (prefix(d, std::string_view("OggS\0", 5))) return "application/ogg";
  if (prefix(d, std::string_view("MThd\0\0\0\x06", 8))) return "audio/midi";
  if (masked(d, std::string_view("RIFF\0\0\0\0AVI ", 12), riffMask)) return "video/avi";
  if (masked(d, std::string_view("RIFF\0\0\0\0WAVE", 12), riffMask)) return "audio/wave";
  if (matchesMp4(d)) return "video/mp4";
  if (matchesWebm(d)) return "video/webm";
  if (matchesMp3WithoutId3(d)) return "audio/mpeg";

  // Archives.
  if (prefix(d, "\x1F\x8B\x08")) return "application/x-gzip";
  if (prefix(d, "PK\x03\x04")) return "application/zip";
  if (prefix(d, std::string_view("Rar \x1A\x07\x00", 7))) return "application/x-rar-compressed";

  // Reached only when no signature matched. Empty input has no binary byte and comes out as plain
  // text.
  for (uint8_t b : d) {
    if (isBinaryByte(b)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace velmora::media
