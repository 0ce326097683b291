/*
 * Checks error identity and details through wrapping, the exact output of the formatter, and the
 * early return of failures by the Result macros. The small functions half, quarter and check form
 * a call chain, so an error made at the bottom must arrive at the top with its text unchanged.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/result.h"

namespace velmora::base {
namespace {

// Compared by identity in the tests below, so it is made once and shared.
const Error ErrSample = Error::New("proto: unsupported version");

struct Code {
  int code;
};

TEST(Error, WrappingKeepsIdentityAndExactText) {
  Error e = Errorf("%w: %d", ErrSample, 2);
  EXPECT_EQ(e.Text(), "proto: unsupported version: 2");
  EXPECT_TRUE(e.Is(ErrSample));
  Error outer = Errorf("client: connect: %w", e);
  // ErrSample sits two levels down here, under e, so this needs the recursive search.
  EXPECT_TRUE(outer.Is(ErrSample));
  EXPECT_TRUE(outer.Is(e));
  EXPECT_FALSE(Error::New("proto: unsupported version").Is(ErrSample)) << "same text, other identity";
  EXPECT_FALSE(Errorf("%v", ErrSample).Is(ErrSample)) << "%v prints but does not wrap";
  EXPECT_TRUE(Error().Is(Error()));
  EXPECT_FALSE(Error().Is(ErrSample));
}

TEST(Error, DetailFoundThroughWrapping) {
  Error e = Error::WithDetail("server says no", Code{7});
  Error outer = Errorf("admin: %w", e);
  ASSERT_NE(outer.As<Code>(), nullptr);
  EXPECT_EQ(outer.As<Code>()->code, 7);
  // ErrSample has neither a detail nor causes, so the lookup ends in null.
  EXPECT_EQ(ErrSample.As<Code>(), nullptr);
}

TEST(Format, GoVerbs) {
  struct Case {
    std::string got, want;
  };
  // Under %x these two bytes print as dead, two digits each with no separator.
  std::vector<uint8_t> bytes{0xde, 0xad};
  Case cases[] = {
      {Sprintf("%d|%d|%d", -5, uint64_t(18446744073709551615ull), int64_t(-9223372036854775807LL - 1)),
       "-5|18446744073709551615|-9223372036854775808"},
      {Sprintf("%s and %v", std::string("a"), "b"), "a and b"},
      {Sprintf("%q", std::string("hi \"x\"\n\x01\xff")), "\"hi \\\"x\\\"\\n\\x01\\xff\""},
      {Sprintf("%x %X %x", 255, 255u, bytes), "ff FF dead"},
      {Sprintf("%05d|%-3d|%3d", 42, 7, 7), "00042|7  |  7"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%v %v", true, Error()), "true <nil>"},
      {Sprintf("%s", ErrSample), "proto: unsupported version"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

Result<int> half(int v) {
  if (v % 2) return Errorf("odd: %d", v);
  return v / 2;
}

// For 8 this gives 4 and then 2. For 6 the first half gives 3, and the second call fails on it.
Result<int> quarter(int v) {
  VELMORA_ASSIGN_OR_RETURN(int h, half(v));
  return half(h);
}

Status check(int v) {
  VELMORA_TRY(quarter(v));
  return Status::Ok();
}

TEST(Result, PropagatesFailures) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error().Text(), "odd: 3");
  EXPECT_TRUE(check(4).ok());
  // Here quarter halves 2 to 1 and then fails on 1, and check passes that error on as a Status.
  Status st = check(2);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.Text(), "odd: 1");
}

}  // namespace
}  // namespace velmora::base
