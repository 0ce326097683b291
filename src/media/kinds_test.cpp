/*
 * Tests the extension table, the sniffer and the rules that combine them. The helpers build just
 * enough of each container for the sniffer to recognise it, and the generated pictures come from
 * the test image helpers. The Sniff cases pin the raw names that Detect compares against, so when
 * both groups fail, the Sniff ones are the place to start.
 */
#include "media/kinds.h"

#include <gtest/gtest.h>

#include "media/sniff.h"
#include "media/testimages.h"

namespace velmora::media {
namespace {

using base::Bytes;
namespace ti = testimages;

// The rows are spelled out again instead of being read from the table, so a changed mapping fails
// here.
TEST(ExtensionTable, AllNineteenRows) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"a.jpg", "image/jpeg"},  {"a.jpeg", "image/jpeg"},      {"a.png", "image/png"},
      {"a.gif", "image/gif"},   {"a.webp", "image/webp"},      {"a.bmp", "image/bmp"},
      {"a.mp4", "video/mp4"},   {"a.m4v", "video/mp4"},        {"a.mov", "video/quicktime"},
      {"a.webm", "video/webm"}, {"a.mp3", "audio/mpeg"},       {"a.m4a", "audio/mp4"},
      {"a.aac", "audio/aac"},   {"a.ogg", "audio/ogg"},        {"a.oga", "audio/ogg"},
      {"a.opus", "audio/ogg"},  {"a.wav", "audio/wav"},        {"a.flac", "audio/flac"},
      {"a.weba", "audio/webm"},
  };
  for (const auto& [name, type] : rows) EXPECT_EQ(ExtensionType(name), type) << name;
}

TEST(ExtensionTable, ExtensionOfName) {
  EXPECT_EQ(extensionOf("Holiday.JPG"), ".jpg");
  // Only the part from the last dot counts, so ".tar" is dropped.
  EXPECT_EQ(extensionOf("archive.tar.gz"), ".gz");
  EXPECT_EQ(extensionOf("dir.d/file"), "");
  EXPECT_EQ(extensionOf("noext"), "");
  EXPECT_EQ(ExtensionType("PHOTO.JPEG"), "image/jpeg");
  // The name has an extension, but the table has no row for it.
  EXPECT_EQ(ExtensionType("a.mkv"), "");
}

TEST(KindOf, Types) {
  EXPECT_EQ(KindOf("image/png"), "image");
  // The prefix fits, yet this is not one of the five picture types; "video/x-matroska" and
  // "audio/x-unknown" fail in the same way against the table.
  EXPECT_EQ(KindOf("image/svg+xml"), "file");
  EXPECT_EQ(KindOf("video/quicktime"), "video");
  EXPECT_EQ(KindOf("video/x-matroska"), "file");
  EXPECT_EQ(KindOf("audio/flac"), "audio");
  EXPECT_EQ(KindOf("audio/x-unknown"), "file");
  EXPECT_EQ(KindOf(""), "file");
}

TEST(Claimed, NameAndDeclaredTypeMustAgreeInKind) {
  struct Case { const char* name; const char* declared; Detected want; };
  // When both sides are of one kind the declared type comes back, even where the extension maps to
  // another, as with "clip.mov" and "video/mp4". "image/tiff" fails because the table lacks it,
  // and "a.bin" because its extension is unknown.
  const Case cases[] = {
      {"a.jpg", "image/png", {"image", "image/png"}},
      {"a.jpg", "video/mp4", {"file", ""}},
      {"a.jpg", "image/tiff", {"file", ""}},
      {"a.bin", "image/png", {"file", ""}},
      {"voice.m4a", "audio/mp4", {"audio", "audio/mp4"}},
      {"clip.mov", "video/mp4", {"video", "video/mp4"}},
      {"a.mp3", "audio/ogg", {"audio", "audio/ogg"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Claimed(c.name, c.declared), c.want) << c.name << " " << c.declared;
}

Bytes mp4Head() {
  // ftyp with major "isom" and a compatible "mp41".
  Bytes b = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,
             'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
  // A second, empty box of 8 bytes follows the 24 that the first one declares.
  b.insert(b.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
  return b;
}
// Begins with the EBML signature; the document type "webm" further in is what names the format.
Bytes webmHead() {
  return {0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01,
          0x42, 0xF2, 0x81, 0x04, 0x42, 0xF3, 0x81, 0x08, 0x42, 0x82, 0x84, 'w', 'e', 'b', 'm',
          0x42, 0x87, 0x81, 0x04};
}
// form must hold at least four characters, since exactly four are copied; hence the trailing space
// in "AVI ". The size field of 100 does not match the real length, and these tests do not depend
// on it.
Bytes riff(const char* form) {
  Bytes b = {'R', 'I', 'F', 'F', 100, 0, 0, 0};
  b.insert(b.end(), form, form + 4);
  b.insert(b.end(), {'f', 'm', 't', ' ', 16, 0, 0, 0});
  return b;
}
Bytes mp3Frames() {
  // Two MPEG-1 layer III frames, 128 kbit/s at 44.1 kHz: 417 bytes each.
  Bytes b;
  for (int f = 0; f < 2; ++f) {
    b.insert(b.end(), {0xFF, 0xFB, 0x90, 0x00});
    // 4 header bytes and 413 of filler make 417, from 144 * 128000 / 44100 rounded down. The
    // second header thus sits exactly where the first frame ends.
    b.resize(b.size() + 413, 0x55);
  }
  return b;
}

TEST(Sniff, ContentTypes) {
  struct Case { Bytes head; const char* want; };
  // Strings with zero bytes inside are built with an explicit length, since a plain literal would
  // be cut at the first zero. WAVE data is "audio/wave" here, which Detect turns into "audio/wav",
  // and FLAC is unknown binary, which is why Detect needs the name for it.
  const Case cases[] = {
      {ti::Png(ti::Solid(2, 2, 0xFFFFFFFF)), "image/png"},
      {ti::Jpeg(ti::Solid(2, 2, 0xFFFFFFFF)), "image/jpeg"},
      {ti::Gif(2, 2), "image/gif"},
      {ti::Webp(ti::Solid(2, 2, 0xFFFFFFFF), true), "image/webp"},
      {ti::Bmp(ti::Solid(2, 2, 0xFFFFFFFF)), "image/bmp"},
      {mp4Head(), "video/mp4"},
      {webmHead(), "video/webm"},
      {riff("WAVE"), "audio/wave"},
      {riff("AVI "), "video/avi"},
      {base::ToBytes(std::string("OggS\0\x02", 6)), "application/ogg"},
      {base::ToBytes("ID3\x03"), "audio/mpeg"},
      {mp3Frames(), "audio/mpeg"},
      {base::ToBytes(std::string("fLaC\0\0\0\x22", 8)), "application/octet-stream"},
      {base::ToBytes("  <html><body>"), "text/html; charset=utf-8"},
      {base::ToBytes("%PDF-1.7"), "application/pdf"},
      {base::ToBytes("just some words"), "text/plain; charset=utf-8"},
      {base::ToBytes("PK\x03\x04rest"), "application/zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(SniffContentType(c.head), c.want) << c.want;
}

TEST(Sniff, OnlyTheFirst512BytesCount) {
  // Exactly 512 letters, so the zero byte is the first one outside the sniffed part; if it
  // counted, the result would not be text.
  Bytes text(512, 'a');
  text.push_back(0x00);  // a binary byte beyond the sniffed head
  EXPECT_EQ(SniffContentType(text), "text/plain; charset=utf-8");
}

TEST(Detect, ContentAndName) {
  const Bytes png = ti::Png(ti::Solid(2, 2, 0xFFFFFFFF));
  // The length of 8 keeps the zeros in the data.
  const Bytes flac = base::ToBytes(std::string("fLaC\0\0\0\x22", 8));
  struct Case { const char* name; Bytes head; Detected want; };
  // The same bytes appear under several names to show when the name matters. MP4 data becomes
  // audio, QuickTime or plain MP4 by extension, and FLAC data takes the type of an audio or video
  // name but is a file as "a.bin". "x.mp4" with an ID3 tag is still audio. Text called "notes.mp3"
  // is a file, because the name cannot overrule recognised text, and "movie.avi" is one because
  // Detect has no branch for "video/avi".
  const Case cases[] = {
      {"photo.jpg", png, {"image", "image/png"}},
      {"voice.m4a", mp4Head(), {"audio", "audio/mp4"}},
      {"clip.mov", mp4Head(), {"video", "video/quicktime"}},
      {"clip.mp4", mp4Head(), {"video", "video/mp4"}},
      {"clip.bin", mp4Head(), {"video", "video/mp4"}},
      {"a.weba", webmHead(), {"audio", "audio/webm"}},
      {"a.webm", webmHead(), {"video", "video/webm"}},
      {"a.flac", flac, {"audio", "audio/flac"}},
      {"a.bin", flac, {"file", ""}},
      {"a.mov", flac, {"video", "video/quicktime"}},
      {"song.ogg", riff("WAVE"), {"audio", "audio/ogg"}},
      {"sound", riff("WAVE"), {"audio", "audio/wav"}},
      {"x", base::ToBytes(std::string("OggS\0", 5)), {"audio", "audio/ogg"}},
      {"x.mp4", base::ToBytes("ID3\x03"), {"audio", "audio/mpeg"}},
      {"notes.mp3", base::ToBytes("plain words"), {"file", ""}},
      {"movie.avi", riff("AVI "), {"file", ""}},
      {"empty.png", {}, {"file", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Detect(c.name, c.head), c.want) << c.name;
}

}  // namespace
}  // namespace velmora::media
