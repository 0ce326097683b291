#include "store/mutations.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmora::store {
namespace {

const std::string kThumb = std::string(kReactions[0]);

TEST(MayMutate, RuleTable) {
  Line plain{.ID = 5, .Time = 1000, .From = "ann", .Text = "hi"};
  Line failed = plain;
  failed.Failed = true;
  Line withFile = plain;
  withFile.File = Attachment{.ID = 1};
  Line forwarded = plain;
  forwarded.Forward = store::Forward{.From = "bob"};
  Line voice = plain;
  voice.File = Attachment{.ID = 1, .Voice = true};
  Line voiceNoTr = voice;
  voiceNoTr.File->NoTranscribe = true;
  const int64_t edge = 1000 + kChangeWindowMs;

  struct Case {
    const char* name;
    Line line;
    Mutation m;
    bool want;
  } cases[] = {
      {"edit by author", plain, {.ID = "1/6", .Kind = "edit", .Author = "ann", .Text = "x", .Time = 2000}, true},
      {"edit at the window's edge", plain, {.ID = "1/6", .Kind = "edit", .Author = "ann", .Text = "x", .Time = edge}, true},
      {"edit past the window", plain, {.ID = "1/6", .Kind = "edit", .Author = "ann", .Text = "x", .Time = edge + 1}, false},
      {"edit without times", Line{.From = "ann"}, {.ID = "1/6", .Kind = "edit", .Author = "ann", .Text = "x"}, true},
      {"edit by other", plain, {.ID = "1/6", .Kind = "edit", .Author = "bob", .Text = "x"}, false},
      {"edit by ?", Line{.From = "?"}, {.ID = "1/6", .Kind = "edit", .Author = "?", .Text = "x"}, false},
      {"edit empty text", plain, {.ID = "1/6", .Kind = "edit", .Author = "ann"}, false},
      {"edit failed", failed, {.ID = "1/6", .Kind = "edit", .Author = "ann", .Text = "x"}, false},
      {"edit file", withFile, {.ID = "1/6", .Kind = "edit", .Author = "ann", .Text = "x"}, false},
      {"edit forward", forwarded, {.ID = "1/6", .Kind = "edit", .Author = "ann", .Text = "x"}, false},
      {"delete by author", plain, {.ID = "1/6", .Kind = "delete", .Author = "ann", .Time = 2000}, true},
      {"delete late by author", plain, {.ID = "1/6", .Kind = "delete", .Author = "ann", .Time = edge + 1}, false},
      {"delete late by admin", plain, {.ID = "1/6", .Kind = "delete", .Author = "bob", .Admin = true, .Time = edge + 1}, true},
      {"pin by admin", plain, {.ID = "1/6", .Kind = "pin", .Author = "bob", .Admin = true}, true},
      {"pin by member", plain, {.ID = "1/6", .Kind = "pin", .Author = "ann"}, false},
      {"unpin by admin", plain, {.ID = "1/6", .Kind = "unpin", .Admin = true}, true},
      {"react", plain, {.ID = "1/6", .Kind = "react", .Author = "bob", .Text = kThumb}, true},
      {"react odd emoji", plain, {.ID = "1/6", .Kind = "react", .Author = "bob", .Text = "\xE2\x9D\xA4"}, false},
      {"unreact on failed", failed, {.ID = "1/6", .Kind = "unreact", .Author = "bob", .Text = kThumb}, false},
      {"hide local", plain, {.ID = "local:abc", .Kind = "hide"}, true},
      {"hide travelling", plain, {.ID = "1/6", .Kind = "hide"}, false},
      {"local edit", plain, {.ID = "local:abc", .Kind = "edit", .Author = "ann", .Text = "x"}, false},
      {"transcript local", voice, {.ID = "local:a", .Kind = "transcript", .Author = "me", .Text = "t"}, true},
      {"transcript anyone", voice, {.ID = "1/6", .Kind = "transcript", .Author = "bob", .Text = "t", .Time = edge * 9}, true},
      {"transcript not voice", withFile, {.ID = "1/6", .Kind = "transcript", .Author = "ann", .Text = "t"}, false},
      {"transcript no-tr by other", voiceNoTr, {.ID = "1/6", .Kind = "transcript", .Author = "bob", .Text = "t"}, false},
      {"transcript no-tr by author", voiceNoTr, {.ID = "1/6", .Kind = "transcript", .Author = "ann", .Text = "t"}, true},
      {"transcript bad utf8", voice, {.ID = "1/6", .Kind = "transcript", .Author = "ann", .Text = "\xff"}, false},
      {"transcript too long", voice, {.ID = "1/6", .Kind = "transcript", .Author = "ann", .Text = std::string(32769, 'a')}, false},
      {"unknown kind", plain, {.ID = "1/6", .Kind = "read", .Author = "ann"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(mayMutate(c.line, c.m), c.want) << c.name;
}

TEST(ValidEvent, Table) {
  struct Case {
    MutationBody b;
    uint64_t carrier;
    bool want;
  } cases[] = {
      {{.Kind = "edit", .Target = 5, .Text = "x"}, 6, true},
      {{.Kind = "edit", .Target = 6, .Text = "x"}, 6, false},
      {{.Kind = "edit", .Target = 0, .Text = "x"}, 6, false},
      {{.Kind = "pin", .Target = 5, .Text = "x"}, 6, false},
      {{.Kind = "read", .Target = 5}, 6, true},
      {{.Kind = "hide", .Target = 5}, 6, false},
      {{.Kind = "react", .Target = 5, .Text = kThumb}, 6, true},
      {{.Kind = "transcript", .Target = 5, .Text = "\xff"}, 6, false},
  };
  for (const auto& c : cases) EXPECT_EQ(validEvent(c.b, c.carrier), c.want) << c.b.Kind << c.b.Target;
}

TEST(ApplyMutations, SameLineForEveryArrivalOrder) {
  Line first{.ID = 5, .Time = 1000, .From = "ann", .Text = "hi",
             .File = Attachment{.ID = 1, .Voice = true}};
  std::vector<Mutation> events = {
      {.ID = "1/6", .Target = 5, .Kind = "react", .Author = "bob", .Seq = 6, .Text = kThumb},
      {.ID = "1/7", .Target = 5, .Kind = "react", .Author = "cat", .Seq = 7, .Text = kThumb, .Agent = true},
      {.ID = "1/8", .Target = 5, .Kind = "pin", .Author = "adm", .Seq = 8, .Admin = true},
      {.ID = "1/9", .Target = 5, .Kind = "transcript", .Author = "ann", .Seq = 9, .Text = "own", .Time = 9},
      {.ID = "1/10", .Target = 5, .Kind = "transcript", .Author = "bob", .Seq = 10, .Text = "other"},
      {.ID = "1/11", .Target = 5, .Kind = "unreact", .Author = "bob", .Seq = 11, .Text = kThumb},
      {.ID = "local:z", .Target = 5, .Kind = "hide"},
  };
  std::vector<size_t> order(events.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::optional<Line> expected;
  size_t perms = 0;
  do {
    std::vector<Mutation> shuffled;
    for (size_t k : order) shuffled.push_back(events[k]);
    Line got = applyMutations(shuffled, first);
    if (!expected) expected = got;
    ASSERT_EQ(got, *expected);
    ++perms;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(perms, 5040u);
  EXPECT_TRUE(expected->Hidden);
  EXPECT_EQ(expected->Pinned, 8u);
  ASSERT_TRUE(expected->Transcript);
  EXPECT_EQ(expected->Transcript->Text, "own") << "the author's transcript is never replaced by another's";
  EXPECT_TRUE(expected->Transcript->Author);
  ASSERT_EQ(expected->Reactions.size(), 1u);
  EXPECT_EQ(expected->Reactions[0].By, (std::vector<Reactor>{{"cat", true}}));
  EXPECT_EQ(first.Reactions.size(), 0u) << "the input line is not changed";
}

TEST(ApplyMutations, DeleteWinsAndHideStillApplies) {
  Line first{.ID = 5, .From = "ann", .Text = "hi", .ReplyTo = 2};
  std::vector<Mutation> a = {{.ID = "1/7", .Kind = "delete", .Author = "ann", .Seq = 7},
                             {.ID = "1/6", .Kind = "edit", .Author = "ann", .Seq = 6, .Text = "x"},
                             {.ID = "1/8", .Kind = "pin", .Seq = 8, .Admin = true},
                             {.ID = "local:h", .Kind = "hide"}};
  Line got = applyMutations(a, first);
  EXPECT_TRUE(got.Deleted);
  EXPECT_TRUE(got.Hidden);
  EXPECT_FALSE(got.Edited);
  EXPECT_EQ(got.Text, "");
  EXPECT_EQ(got.ReplyTo, 0u);
  EXPECT_EQ(got.Pinned, 0u);
  std::vector<Mutation> pin0 = {{.ID = "local:p", .Kind = "pin", .Seq = 0, .Admin = true}};
  EXPECT_EQ(applyMutations(pin0, Line{}).Pinned, 1u);
}

TEST(Reactions, AddAndRemove) {
  auto r = addReaction({}, "a", "x", false);
  r = addReaction(r, "b", "y", false);
  r = addReaction(r, "a", "y", true);
  r = addReaction(r, "a", "x", false);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].By, (std::vector<Reactor>{{"x", false}, {"y", true}}));
  r = removeReaction(r, "b", "y");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Emoji, "a");
  r = removeReaction(r, "zz", "x");
  EXPECT_EQ(r.size(), 1u);
}

}  // namespace
}  // namespace velmora::store
