/*
 * Checks the configuration rules, the JSON forms of the bot's records and the text patterns by
 * exact values. Expected defaults are mostly written out as literals, so changing a constant such
 * as the default model or a limit fails here and has to be confirmed on purpose. The tests share
 * no state and need neither a service nor a network.
 */
#include "bot/config.h"

#include <gtest/gtest.h>

#include "bot/patterns.h"

namespace velmora::bot {
namespace {

TEST(Config, ValidateNamesTheFirstFault) {
  // Each row pairs a configuration with the exact error text, empty for a valid one. The numbers
  // sit at the edges: 50 tokens pass while 49 and 4001 fail, 8001 characters are one too many, and
  // -1 is a valid limit where -2 and -1.5 are not.
  const std::pair<Config, std::string> cases[] = {
      {Config{}, ""},
      {Config{.Key = "sk-or-v1-0123456789abcdef", .Model = "openai/gpt-4o:online", .MaxTokens = 50}, ""},
      {Config{.Key = std::string(19, 'k')}, "the key does not look like a key"},
      {Config{.Key = "sk-or-v1-0123456789ab\"cd"}, "the key does not look like a key"},
      {Config{.Model = "OpenAI/gpt"}, R"("OpenAI/gpt" is not an OpenRouter model name (author/model))"},
      {Config{.Model = "gpt-4o"}, R"("gpt-4o" is not an OpenRouter model name (author/model))"},
      {Config{.Prompt = std::string(8001, 'a')}, "the system prompt is longer than 8000 characters"},
      {Config{.MaxTokens = 49}, "the answer length must be between 50 and 4000 tokens"},
      {Config{.MaxTokens = 4001}, "the answer length must be between 50 and 4000 tokens"},
      {Config{.UserDay = -2}, "limits must be positive, or -1 for none"},
      {Config{.UserDay = -1, .ServerDay = -1, .MonthlyUSD = -1}, ""},
      {Config{.MonthlyUSD = -1.5}, "limits must be positive, or -1 for none"},
  };
  for (const auto& [c, want] : cases) {
    base::Status st = c.Validate();
    // The row's JSON is printed on a mismatch, since the loop alone would not tell which case
    // failed.
    EXPECT_EQ(st.ok() ? "" : st.error().Text(), want) << base::DumpJson(c.ToJson());
  }
  std::string cyrillic;
  // Each letter is two bytes in UTF-8, so this prompt is 16000 bytes long but exactly at the limit
  // of 8000 characters.
  for (int i = 0; i < 8000; ++i) cyrillic += "ж";
  EXPECT_TRUE(Config{.Prompt = cyrillic}.Validate().ok()) << "characters are counted, not bytes";
}

TEST(Config, ViewFillsDefaultsAndHidesTheKey) {
  View v = Config{}.View();
  EXPECT_EQ(v.KeyTail, "");
  EXPECT_EQ(v.Model, "anthropic/claude-haiku-5.5");
  EXPECT_EQ(v.DefaultModel, "anthropic/claude-haiku-5.5");
  EXPECT_EQ(v.Prompt, kDefaultPrompt);
  EXPECT_EQ(v.MaxTokens, 800);
  EXPECT_TRUE(v.Voice);
  EXPECT_EQ(v.UserDay, 50);
  EXPECT_EQ(v.ServerDay, 500);
  EXPECT_EQ(v.MonthlyUSD, 5.0);
  EXPECT_FALSE(v.Configured);
  // A key this short shows none of its characters, only the mark that there is one.
  EXPECT_EQ(Config{.Key = "abc"}.View().KeyTail, "…");
  EXPECT_EQ(Config{.Key = "abcdefgh"}.View().KeyTail, "…efgh");
  // Mixes a blank prompt, which must give way to the default, with set values, which must stay; -1
  // in particular must not be taken for an unset limit.
  View set = Config{.Key = "abcdefgh", .Prompt = "  ", .MaxTokens = 100, .NoVoice = true, .UserDay = -1}.View();
  EXPECT_EQ(set.Prompt, kDefaultPrompt) << "a blank prompt is the default";
  EXPECT_EQ(set.MaxTokens, 100);
  EXPECT_FALSE(set.Voice);
  EXPECT_EQ(set.UserDay, -1);
  EXPECT_TRUE(set.Configured);
  base::OrderedJson j = set.ToJson();
  // AllowTraining and Web are false here and must still be present in the JSON.
  for (const char* key : {"key_tail", "model", "default_model", "prompt", "default_prompt", "max_tokens", "voice",
                          "user_day", "server_day", "monthly_usd", "allow_training", "web", "configured"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
}

TEST(Patch, ApplyStoresDefaultsAsEmpty) {
  // The starting values all differ from the defaults, so the empty results below can only come
  // from the patch. Model and prompt match their defaults only after trimming, and 800 tokens
  // become 0.
  Config c = Patch{.Key = " sk-or-v1-0123 456789abcdef ",
                   .Model = " anthropic/claude-haiku-5.5 ",
                   .Prompt = "  " + std::string(kDefaultPrompt) + "\n",
                   .MaxTokens = 800,
                   .Voice = false,
                   .MonthlyUSD = 2.5,
                   .Web = true}
                 .Apply(Config{.Model = "openai/gpt-4o", .Prompt = "old", .MaxTokens = 300});
  // The space inside the key is removed as well as the outer ones.
  EXPECT_EQ(c.Key, "sk-or-v1-0123456789abcdef");
  EXPECT_EQ(c.Model, "");
  EXPECT_EQ(c.Prompt, "");
  EXPECT_EQ(c.MaxTokens, 0);
  EXPECT_TRUE(c.NoVoice);
  EXPECT_EQ(c.UserDay, 50) << "limits get their defaults first";
  EXPECT_EQ(c.ServerDay, 500);
  EXPECT_EQ(c.MonthlyUSD, 2.5);
  EXPECT_TRUE(c.Web);
  EXPECT_EQ(Patch{.Key = "  "}.Apply(Config{.Key = "sk-or-v1-0123456789abcdef"}).Key, "") << "a blank key removes it";
  // An empty patch leaves a custom prompt alone.
  EXPECT_EQ(Patch{}.Apply(Config{.Prompt = "мой"}).Prompt, "мой");
  // Members that are not set must not appear, or the receiver would change them.
  EXPECT_EQ(base::DumpJson(Patch{.Voice = true}.ToJson()), R"({"voice":true})");
  auto back = Patch::FromJson(base::Json::parse(R"({"key":"k","max_tokens":90,"web":false})"));
  ASSERT_TRUE(back.ok());
  // Web must come back as set to false, which is not the same as unset.
  EXPECT_EQ(*back, (Patch{.Key = "k", .MaxTokens = 90, .Web = false}));
}

TEST(Summary, RoundTripsWithRoomsAndLastError) {
  Summary s{.Today = {.Questions = 3, .USD = 0.01},
            .Month = {.Questions = 9, .Failed = 1, .InTokens = 100, .OutTokens = 50, .USD = 0.2},
            .Rooms = {{7, Tally{.Questions = 2}}},
            .LastError = bot::LastError{.T = 5, .Error = "credit is used up"}};
  // Goes through the text form, so room id 7 has to survive as the member name "7".
  Summary back = Summary::FromJson(base::Json::parse(base::DumpJson(s.ToJson())));
  EXPECT_EQ(back.Today, s.Today);
  EXPECT_EQ(back.Month, s.Month);
  EXPECT_EQ(back.Rooms, s.Rooms);
  ASSERT_TRUE(back.LastError);
  EXPECT_EQ(back.LastError->Error, "credit is used up");
  // Zero failures and token counts are left out, but the cost is written even at zero.
  EXPECT_EQ(base::DumpJson(Tally{.Questions = 1}.ToJson()), R"({"questions":1,"usd":0.0})");
}

TEST(Patterns, LinksAndSecrets) {
  std::string text, url;
  // The match may start anywhere in the text; the two groups give the link's text and its address.
  EXPECT_TRUE(re2::RE2::PartialMatch("см. [сайт](https://example.org/a) тут", MarkdownLink(), &text, &url));
  EXPECT_EQ(text, "сайт");
  EXPECT_EQ(url, "https://example.org/a");
  EXPECT_FALSE(re2::RE2::PartialMatch("[a\nb](https://x.org)", MarkdownLink()));
  EXPECT_FALSE(re2::RE2::PartialMatch("[a](ftp://x.org)", MarkdownLink()));
  // One character over the 200 allowed, and with a single "[" there is no later place to start a
  // shorter match.
  EXPECT_FALSE(re2::RE2::PartialMatch("[" + std::string(201, 'a') + "](https://x.org)", MarkdownLink()));
  // The comma stays because it cannot be part of the second key, while the token after "Bearer"
  // runs to the next white space, dot included.
  EXPECT_EQ(HideSecrets("key sk-or-v1-abcdefghij0 and AIzaSyA0123456789abcdefghij, Bearer tok.en x"),
            "key … and …, … x");
  // Only five characters follow the prefix, and the pattern asks for ten.
  EXPECT_EQ(HideSecrets("sk-or-short"), "sk-or-short");
}

}  // namespace
}  // namespace velmora::bot
