/*
 * Compares quoted text with exact expected output, covering short escapes, unprintable runes and
 * broken UTF-8, and checks the validator on its own.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

namespace velmora::base {
namespace {

TEST(Quote, MatchesGoQuoting) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x7f", 2), "\"\\x00\\x7f\""},
      {"Привет", "\"Привет\""},
      {"\xc2\xa0", "\"\\u00a0\""},
      {"\xe2\x80\x8b", "\"\\u200b\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
      {"\xff\xfe", "\"\\xff\\xfe\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate is not UTF-8
      {"\xc3", "\"\\xc3\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Quote, ValidUTF8) {
  EXPECT_TRUE(ValidUTF8("Привет, мир"));
  // The lead byte C3 needs a continuation byte, and an opening bracket is not one.
  EXPECT_FALSE(ValidUTF8("\xc3("));
  EXPECT_FALSE(ValidUTF8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_FALSE(ValidUTF8("\xc0\xaf"));          // overlong
}

}  // namespace
}  // namespace velmora::base
