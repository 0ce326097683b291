/*
 * Checks the stamping of request bodies and the matching of replies by parsing or comparing the
 * exact JSON text. A fake clock fixes the time, and one test also fixes the random bytes, so its
 * whole output can be written down in advance.
 */
#include "service/stamp.h"

#include <gtest/gtest.h>

#include "base/random.h"

namespace velmora::service {
namespace {

class StampTest : public ::testing::Test {
 protected:
  base::FakeClock clock{base::TimePoint(std::chrono::milliseconds(1700000000123))};
};

TEST_F(StampTest, EmptyObjectGetsNonceAndTimeInNameOrder) {
  // Three bytes FB split into the 6-bit groups 62, 63, 47, 59, which are "-_v7"; five such triples
  // and one last byte, "-w", make 22 characters. FB is useful because it reaches both characters
  // that differ from plain base64.
  base::ScopedRandomSource src([](std::span<uint8_t> out) { std::fill(out.begin(), out.end(), 0xFB); });
  auto s = Stamp("{}", clock);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Nonce, "-_v7-_v7-_v7-_v7-_v7-w") << "URL-safe alphabet, no padding";
  EXPECT_EQ(s->Body, R"({"nonce":"-_v7-_v7-_v7-_v7-_v7-w","time":1700000000123})");
}

TEST_F(StampTest, ReplacesAndKeepsMembers) {
  auto s = Stamp(R"({"time":1,"z":[1,{"b":2,"a":"\u00e9"}],"op":"list","big":18446744073709551615})", clock);
  ASSERT_TRUE(s.ok());
  auto j = base::ParseJson(s->Body);
  ASSERT_TRUE(j.ok());
  EXPECT_EQ((*j)["time"], 1700000000123);
  EXPECT_EQ((*j)["op"], "list");
  // This is 2^64 - 1, which a detour through a signed integer or a double would change.
  EXPECT_EQ((*j)["big"].get<uint64_t>(), 18446744073709551615u);
  EXPECT_EQ((*j)["z"][1]["a"], "\xc3\xa9");
  EXPECT_EQ(s->Body.find(R"({"big":)"), 0u) << s->Body;
}

TEST_F(StampTest, NotAnObject) {
  // The first four parse but are no objects; the last three do not parse, "{} x" because of the
  // text after the object. Both kinds must give the same error.
  for (const char* body : {"[]", "null", "5", "\"text\"", "", "{", "{} x"}) {
    auto s = Stamp(body, clock);
    ASSERT_FALSE(s.ok()) << body;
    EXPECT_EQ(s.error().Text(), "not a JSON object") << body;
    EXPECT_TRUE(s.error().Is(ErrNotObject));
  }
}

TEST_F(StampTest, NoncesAreFreshAndUrlSafe) {
  auto a = Stamp("{}", clock), b = Stamp("{}", clock);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->Nonce, b->Nonce);
  for (const auto& n : {a->Nonce, b->Nonce}) {
    EXPECT_EQ(n.size(), 22u);
    EXPECT_EQ(n.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  }
}

TEST(Merge, SetsMembersInNameOrder) {
  auto m = merge(R"({"b":1,"a":2})", {{"c", base::Json::array({1, 2})}, {"a", "x"}});
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m, R"({"a":"x","b":1,"c":[1,2]})");
}

TEST(ReplyCheck, TheNonceRule) {
  const std::string nonce = "abcdefghijklmnopqrstuv";
  struct Case {
    const char* reply;
    bool accepted;
  } cases[] = {
      {R"({"nonce":"abcdefghijklmnopqrstuv","ok":true})", true},
      {R"({"nonce":"abcdefghijklmnopqrstuw"})", false},
      {R"({"nonce":"other"})", false},
      {R"({"nonce":""})", true},
      {R"({"ok":true})", true},
      {R"({"nonce":5})", true},
      {"not json", true},
      {"[]", true},
      {"null", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplyMatchesNonce(c.reply, nonce), c.accepted) << c.reply;
}

}  // namespace
}  // namespace velmora::service
