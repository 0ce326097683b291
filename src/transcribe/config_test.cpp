/*
 * Pins down the transcription settings: the view with its defaults and key tails, the choice of
 * providers for a recording's length, the merging of a patch, the messages of validation, and the
 * JSON form of the records. The tests compare exact text, so a reworded message or a moved JSON
 * field fails here. The values are built by hand and nothing goes over the network, so the tests
 * can run in any order.
 */
#include "transcribe/config.h"

#include <gtest/gtest.h>

namespace velmora::transcribe {
namespace {

// Has 27 characters, within the 20 to 512 that ValidKey takes. The last four, ghij, are what the
// view test expects to see.
const std::string kKey = "AIzaSyA1234567890abcdefghij";
const std::string kORKey = "sk-or-v1-0123456789abcdef";

// The whole JSON is compared as one string, so the order of the fields counts as much as their
// values. With no provider set, "configured" is false although the limits and model names are
// already filled in.
TEST(Config, ViewOfZerosFillsDefaults) {
  base::OrderedJson v = Config{}.View().ToJson();
  EXPECT_EQ(base::DumpJson(v),
            R"({"provider":"","fallback":"","models":{"gemini":"gemini-flash-latest","openrouter":)"
            R"("openai/whisper-large-v3-turbo"},"key_tails":{"gemini":"","openrouter":""},"user_minutes_day":60,)"
            R"("server_minutes_day":600,"monthly_usd":10.0,"long_minutes":10,"gemini_usd_in":0.75,)"
            R"("gemini_usd_out":3.75,"openrouter_chat":false,"allow_training":false,"language":"ru",)"
            R"("configured":false,"providers":["gemini","openrouter"]})");
  // The two keys show both forms of a tail: a long key gives an ellipsis and its last four
  // characters, while "abcd" gives the ellipsis alone, since its last four would be the whole key.
  Config c{.Provider = "gemini", .Keys = {{"gemini", kKey}, {"openrouter", "abcd"}}, .Language = "auto"};
  struct View w = c.View();
  EXPECT_EQ(w.KeyTails["gemini"], "…ghij");
  EXPECT_EQ(w.KeyTails["openrouter"], "…");
  EXPECT_EQ(w.Language, "auto");
  EXPECT_TRUE(w.Configured);
}

// Order lists the providers to try, main one first, and leaves out those without a key. The long
// limit is inclusive: with 10 minutes, 600'000 ms still goes to openrouter, and 601'000 ms goes to
// gemini alone, even when the settings name only openrouter. Without a gemini key the list is then
// empty, and -1 lifts the limit.
TEST(Config, Order) {
  struct Case {
    const char* name;
    Config c;
    uint64_t ms;
    std::vector<std::string> want;
  } cases[] = {
      {"main then fallback", {.Provider = "gemini", .Fallback = "openrouter", .Keys = {{"gemini", kKey}, {"openrouter", kORKey}}},
       60'000, {"gemini", "openrouter"}},
      {"fallback without a key", {.Provider = "openrouter", .Fallback = "gemini", .Keys = {{"openrouter", kORKey}}},
       60'000, {"openrouter"}},
      {"exactly long minutes", {.Provider = "openrouter", .Keys = {{"openrouter", kORKey}, {"gemini", kKey}}},
       600'000, {"openrouter"}},
      {"a second longer: gemini only", {.Provider = "openrouter", .Keys = {{"openrouter", kORKey}, {"gemini", kKey}}},
       601'000, {"gemini"}},
      {"long without gemini key", {.Provider = "openrouter", .Keys = {{"openrouter", kORKey}}}, 601'000, {}},
      {"no long limit", {.Provider = "openrouter", .Keys = {{"openrouter", kORKey}}, .LongMinutes = -1}, 3'600'000,
       {"openrouter"}},
      {"same named twice", {.Provider = "gemini", .Fallback = "gemini", .Keys = {{"gemini", kKey}}}, 1000, {"gemini"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.c.Order(c.ms), c.want) << c.name;
}

// Apply returns a changed copy. Fields the patch leaves out keep their value, and values it gives
// are cleaned before they are stored.
TEST(Config, ApplyCleansAndRemoves) {
  Config start{.Provider = "gemini", .Keys = {{"gemini", kKey}}, .Models = {{"gemini", "gemini-2.5-pro"}},
               .Language = "en"};
  // The padded model name is the gemini default once trimmed, so the old override is dropped and
  // Models ends up empty. The blank gemini key deletes the stored one. The openrouter key is
  // wrapped in quotation marks, a space and a zero-width space, as a pasted key may be, and must
  // come out bare. " RU " is stored as empty, which stands for the default language.
  Patch p{.Provider = " OpenRouter ",
          .Models = std::map<std::string, std::string>{{"gemini", " gemini-flash-latest "}},
          .Keys = std::map<std::string, std::string>{{"openrouter", "« " + kORKey + "\u200b»"}, {"gemini", " "}},
          .MonthlyUSD = 25.5,
          .Language = " RU "};
  Config c = p.Apply(start);
  EXPECT_EQ(c.Provider, "openrouter");
  EXPECT_TRUE(c.Models.empty());
  EXPECT_EQ(c.Keys, (std::map<std::string, std::string>{{"openrouter", kORKey}}));
  EXPECT_EQ(c.MonthlyUSD, 25.5);
  EXPECT_EQ(c.Language, "");
  EXPECT_EQ(c.UserMinutesDay, 60);
  EXPECT_EQ(start.Keys.size(), 1u);  // the original is untouched
}

// An empty want means the settings are valid. A missing provider is no error, so the later cases
// reach their own check without naming one. For limits -1 passes as "none", while -2 and a price
// of -0.1 are refused.
TEST(Config, Validate) {
  struct Case {
    Config c;
    std::string want;
  } cases[] = {
      {{.Provider = "gemini"}, ""},
      {{.Provider = "whisper"}, R"(unknown provider "whisper" (gemini, openrouter))"},
      {{.Provider = "gemini", .Fallback = "gemini"}, "the fallback must differ from the main provider"},
      {{.Keys = {{"azure", kKey}}}, R"(unknown provider "azure")"},
      {{.Keys = {{"gemini", "short"}}}, "the gemini key does not look like a key"},
      {{.Models = {{"openrouter", "whisper"}}}, R"("whisper" is not a openrouter model name)"},
      {{.Models = {{"gemini", "Gemini-Pro"}}}, R"("Gemini-Pro" is not a gemini model name)"},
      {{.Language = "rus"}, R"(language "rus": give a two-letter code (ru, en, uz) or auto)"},
      {{.UserMinutesDay = -2}, "limits must be positive, or -1 for none"},
      {{.GeminiUSDIn = -0.1}, "limits must be positive, or -1 for none"},
      {{.MonthlyUSD = -1}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.c.Validate().Text(), c.want);
}

// Tests both sides of each key length bound: 19 and 513 characters fail, 20 and 512 pass. A space,
// a quote or a backslash spoils a key of good length. ValidLanguage wants lower case, whereas
// ValidProvider takes mixed case.
TEST(Rules, KeysModelsLanguages) {
  EXPECT_FALSE(ValidKey(std::string(19, 'a')));
  EXPECT_TRUE(ValidKey(std::string(20, 'a')));
  EXPECT_TRUE(ValidKey(std::string(512, 'a')));
  EXPECT_FALSE(ValidKey(std::string(513, 'a')));
  EXPECT_FALSE(ValidKey("aaaaaaaaaa aaaaaaaaaa"));
  EXPECT_FALSE(ValidKey("aaaaaaaaaa\"aaaaaaaaaa"));
  EXPECT_FALSE(ValidKey("aaaaaaaaaa\\aaaaaaaaaa"));
  EXPECT_TRUE(ValidModel("gemini-2.5-flash"));
  EXPECT_FALSE(ValidModel("-gemini"));
  EXPECT_FALSE(ValidModel(std::string(65, 'a')));
  EXPECT_TRUE(ValidOpenRouterModel("openai/whisper-large-v3-turbo"));
  EXPECT_TRUE(ValidOpenRouterModel("google/gemini-2.5-flash:free"));
  EXPECT_FALSE(ValidOpenRouterModel("whisper"));
  EXPECT_FALSE(ValidOpenRouterModel("open_ai:x/y"));
  EXPECT_FALSE(ValidLanguage("RU"));
  EXPECT_FALSE(ValidLanguage("Auto"));
  EXPECT_FALSE(ValidLanguage("rus"));
  EXPECT_TRUE(ValidLanguage("auto"));
  // Blank and "auto" differ here: blank input becomes "ru", while auto becomes the empty code, for
  // which OpenRouter::Run sends no language field.
  EXPECT_EQ(LanguageCode(" Auto "), "");
  EXPECT_EQ(LanguageCode(""), "ru");
  EXPECT_EQ(LanguageCode("EN"), "en");
  EXPECT_TRUE(ValidProvider("OpenRouter"));
  EXPECT_FALSE(ValidProvider("whisper"));
}

// Patch fields that are not set stay out of the JSON, so a reader can tell "leave as it is" from
// "set to empty".
TEST(Records, RoundTripThroughJson) {
  AdminRequest r{.Op = "set", .Patch = Patch{.Keys = std::map<std::string, std::string>{{"gemini", kKey}}}};
  EXPECT_EQ(base::DumpJson(r.ToJson()), R"({"op":"set","patch":{"keys":{"gemini":")" + kKey + R"("}}})");
  auto back = AdminRequest::FromJson(base::Json::parse(base::DumpJson(r.ToJson())));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Patch->Keys->at("gemini"), kKey);

  // 32 bytes make ten full triples and two bytes over, hence 44 base64 characters with one "=" at
  // the end.
  JobKey k{.Key = base::Bytes(32, 7), .Mime = "audio/mp4", .Duration = 5013};
  EXPECT_EQ(base::DumpJson(k.ToJson()), R"({"key":"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=","mime":"audio/mp4","dur":5013})");
  auto kb = JobKey::FromJson(base::Json::parse(base::DumpJson(k.ToJson())));
  ASSERT_TRUE(kb.ok());
  EXPECT_EQ(kb->Key, k.Key);

  // A field of the wrong type must come back as a failed result, not as an exception or a silent
  // zero.
  auto bad = AdminReply::FromJson(base::Json::parse(R"({"config":{"monthly_usd":"ten"}})"));
  EXPECT_FALSE(bad.ok());
}

}  // namespace
}  // namespace velmora::transcribe
