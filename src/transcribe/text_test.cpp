/*
 * Checks the text rules mostly through tables of inputs and expected outputs. The loops use EXPECT
 * and print the input, so one failing row neither hides the others nor goes unnamed. The length
 * limits are tested with strings built to fall on or just past the boundary.
 */
#include "transcribe/text.h"

#include <gtest/gtest.h>

#include "transcribe/config.h"

namespace velmora::transcribe {
namespace {

// The C1 row is joined from pieces because a hex escape takes every hex digit after it: "\x85b"
// would swallow the "b". The first row shows that blanks inside the text stay.
TEST(Clean, MapsControlsAndFormatCharacters) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  привет\r\n мир\t ", "привет\n мир"},
      {"a\u2028b\u2029c", "a\nb\nc"},
      {std::string("a\x01\x7f") + "\xc2\x85" + "b", "ab"},              // C0, DEL, C1
      {"a\u200bb\u2060c\ufeffd\u00ade", "abcde"},                        // Cf dropped
      {"\U0001F468\u200D\U0001F469", "\U0001F468\u200D\U0001F469"},      // but the joiner stays
      {"ok\xff\xfe!", "ok!"},                                            // invalid bytes dropped
      {" \u200b\t\u00a0\ufeff ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(Clean, CutsAtACharacterBoundary) {
  std::string text;
  while (text.size() < 40000) text += "ж";  // two bytes each
  // Makes 40,001 bytes. The limit is even and the letters take two bytes each, so here the cut
  // falls between characters.
  text += "x";
  std::string got = Clean(text);
  EXPECT_LE(got.size(), kMaxTranscript);
  EXPECT_GE(got.size(), kMaxTranscript - 1);
  // A torn character would be dropped by the second pass and make the two differ.
  EXPECT_EQ(Clean(got), got);  // still valid UTF-8 throughout
  std::string odd = "a" + text;  // shifts the boundary by one byte
  std::string cut = Clean(odd);
  // Now the limit falls on the second byte of a letter, so the whole letter goes; the next check
  // sees that the one before it is complete.
  EXPECT_EQ(cut.size(), kMaxTranscript - 1);
  EXPECT_EQ(cut.back(), "ж"[1]);
}

// The mixed quotes show that trimming needs no matching pairs, and the last row that a quote
// inside the key stays.
TEST(CleanKey, DropsBlanksZeroWidthAndQuotes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  «AIzaSyA-12345\u200b67890abcdefghij» \n", "AIzaSyA-1234567890abcdefghij"},
      {"\"'`key-1`'\"", "key-1"},
      {"“ab c”‘’", "abc"},
      {"\u200c\u200d\u2060\ufeff", ""},
      {"in«side", "in«side"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanKey(c.in), c.want) << c.in;
}

// Covers each alternative of the pattern, a prefix too short to count, and a query value that must
// end at "&".
TEST(Scrub, HidesEveryKeyForm) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"bad key AIzaSyA1234567890abcdefghijk here", "bad key … here"},
      {"AIza short", "AIza short"},
      {"token AQ.Ab8RN6Jx.z_91", "token …"},
      {"or sk-or-v1-abcdef0123 end", "or … end"},
      {"GET /v1?alt=json&key=secret123&x=1 failed", "GET /v1?alt=json&…&x=1 failed"},
      {"nothing here", "nothing here"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub(c.in), c.want) << c.in;
}

// Tests both sides of the 200-character limit. The Cyrillic text has 201 characters in 402 bytes,
// so counting bytes would fail.
TEST(Clip, CutsLongTextsByCharacters) {
  EXPECT_EQ(clip(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(clip(std::string(250, 'a')), std::string(199, 'a') + "…");
  std::string cyr;
  for (int i = 0; i < 201; ++i) cyr += "я";
  std::string want;
  for (int i = 0; i < 199; ++i) want += "я";
  EXPECT_EQ(clip(cyr), want + "…");
}

// The rows vary case, verb ending, the blank after an initial and the final stop; the last begins
// like a credit but must survive.
TEST(DropJunk, RemovesSubtitleCredits) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Привет всем. Субтитры сделал Vornakel.", "Привет всем."},
      {"Текст субтитры ПОДГОТОВИЛА vornakel", "Текст"},
      {"Речь. Редактор субтитров А.Синецкая Корректор А.Егорова", "Речь."},
      {"Речь. Редактор субтитров И. Петров.", "Речь."},
      {"Субтитры к фильму", "Субтитры к фильму"},
  };
  for (const auto& c : cases) EXPECT_EQ(dropJunk(c.in), c.want) << c.in;
}

TEST(Prompt, NamesTheLanguageInItsSuffix) {
  std::string ru = promptFor("ru");
  std::string suffix =
      " The speaker most likely speaks Russian, so expect Russian speech, possibly with words in other languages; "
      "write Russian in its normal script.";
  // Must stop the test here: with a shorter prompt the subtraction below would wrap around and
  // substr would throw.
  ASSERT_GT(ru.size(), suffix.size());
  EXPECT_EQ(ru.substr(ru.size() - suffix.size()), suffix);
  // The hint is purely a suffix, so the rest must equal the prompt without a language.
  EXPECT_EQ(ru.substr(0, ru.size() - suffix.size()), promptFor(""));
  EXPECT_NE(promptFor("").find("<<NO_SPEECH>>"), std::string::npos);
  EXPECT_NE(promptFor("xx").find("speaks xx,"), std::string::npos);
  EXPECT_EQ(languageName("hy"), "Armenian");
}

TEST(AudioTypes, MapToWhatProvidersAccept) {
  struct Case {
    std::string in, gemini, openrouter;
  } cases[] = {
      {"audio/flac", "audio/flac", "flac"},  {" Audio/MPEG ", "audio/mp3", "mp3"},
      {"audio/opus", "audio/ogg", "ogg"},    {"audio/x-wav", "audio/wav", "wav"},
      {"video/webm;codecs=opus", "audio/webm", "webm"},
      {"audio/aiff", "audio/aiff", "m4a"},   {"video/mp4", "audio/mp4", "m4a"},
      {"", "audio/mp4", "m4a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AudioType(c.in), c.gemini) << c.in;
    EXPECT_EQ(AudioFormat(c.in), c.openrouter) << c.in;
  }
  EXPECT_TRUE(sttModel("openai/Whisper-large"));
  EXPECT_TRUE(sttModel("deepgram/nova-3"));
  EXPECT_FALSE(sttModel("google/gemini-2.5-flash"));
}

}  // namespace
}  // namespace velmora::transcribe
