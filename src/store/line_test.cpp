/*
 * Pins the stored text of a line byte for byte, key order included, and checks that the same text
 * reads back to an equal line. Further tests cover the one part that does not survive storage, the
 * link card's thumbnail, and how the reader treats unknown keys, nulls and values of the wrong
 * kind.
 */
#include "store/line.h"

#include <gtest/gtest.h>

namespace velmora::store {
namespace {

// Fields not named in a case keep their defaults, so its expected text also shows which keys are
// left out: "id", "t", "from" and "text" are there even when zero or empty, as "id":0 in the
// queued line.
TEST(Line, JsonForm) {
  struct Case {
    const char* name;
    Line l;
    std::string want;
  } cases[] = {
      {"received text", Line{.ID = 5, .Time = 10, .From = "ann", .Text = "hi"},
       R"({"id":5,"t":10,"from":"ann","text":"hi"})"},
      {"unknown sender, failed", Line{.ID = 1, .From = "?", .Text = std::string(kUndecryptableText), .Failed = true},
       R"({"id":1,"t":0,"from":"?","text":"[не удалось расшифровать]","failed":true})"},
      {"own queued", Line{.Time = 3, .From = "me", .Own = true, .Text = "x", .ReplyTo = 2, .Status = "queued", .Key = "k1"},
       R"({"id":0,"t":3,"from":"me","own":true,"text":"x","reply":2,"status":"queued","key":"k1"})"},
      {"changed", Line{.ID = 9, .From = "a", .Edited = true, .Hidden = true, .Pinned = 1,
                       .Reactions = {Reaction{"👍", {Reactor{"b", false}, Reactor{"bot", true}}}},
                       .Transcript = store::Transcript{.Text = "t", .By = "a", .Time = 4, .Author = true, .Via = "server:gemini"}},
       R"({"id":9,"t":0,"from":"a","text":"","edited":true,"hidden":true,"pinned":1,"reactions":[{"e":"👍","by":[{"n":"b"},{"n":"bot","a":true}]}],"tr":{"text":"t","by":"a","t":4,"author":true,"via":"server:gemini"}})"},
      {"agent phone forward", Line{.ID = 2, .From = "a", .Agent = true, .Phone = true, .Forward = store::Forward{.From = "z"}},
       R"({"id":2,"t":0,"from":"a","agent":true,"phone":true,"text":"","fwd":{"from":"z"}})"},
      {"file", Line{.ID = 3, .From = "a", .File = Attachment{.ID = 1, .Name = "n"}},
       R"({"id":3,"t":0,"from":"a","text":"","file":{"id":1,"name":"n","size":0,"hash":null,"key":null}})"},
      {"deleted keeps hidden", Line{.ID = 4, .From = "a", .Deleted = true, .Hidden = true},
       R"({"id":4,"t":0,"from":"a","text":"","deleted":true,"hidden":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeLine(c.l), c.want) << c.name;
    // Reading starts from the expected text, not from the encoder's output, so a mistake shared by
    // writer and reader cannot cancel itself out.
    auto back = decodeLine(c.want);
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error().Text();
    EXPECT_EQ(*back, c.l) << c.name;
  }
}

// Comparing whole lines would fail here because the thumbnail is gone after reading, so single
// fields are checked instead.
TEST(Line, LinkCardKeepsNoThumbnail) {
  FileLink card{.Offer = base::Bytes(16, 1), .Name = "big.iso", .Size = 10, .Hash = base::Bytes(32, 2),
                .Key = base::Bytes(32, 3), .Thumb = base::Bytes{7}, .Expires = 99};
  Line l{.ID = 1, .From = "a", .Link = card, .Device = 12};
  std::string text = EncodeLine(l);
  EXPECT_NE(text.find(R"("link":{"offer":)"), std::string::npos);
  EXPECT_NE(text.find(R"("dev":12)"), std::string::npos);
  auto back = decodeLine(text);
  ASSERT_TRUE(back.ok());
  // Must stop the test on failure, since the next lines dereference the link.
  ASSERT_TRUE(back->Link);
  EXPECT_TRUE(back->Link->Thumb.empty());
  EXPECT_EQ(back->Link->Expires, 99);
}

TEST(Line, Reading) {
  auto extra = decodeLine(R"({"id":5,"t":10,"from":"ann","text":"hi","zzz":{"q":1}})");
  ASSERT_TRUE(extra.ok());
  // The unknown "zzz" object leaves no trace in the line.
  EXPECT_EQ(*extra, (Line{.ID = 5, .Time = 10, .From = "ann", .Text = "hi"}));
  // Null stands for an absent key, even for "t" and "from", which the writer always fills.
  auto nulls = decodeLine(R"({"id":5,"t":null,"from":null,"text":"hi","file":null,"reactions":null})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_FALSE(nulls->File);
  // Covers a wrong type for a number, flag and text, a negative id, a root that is not an object,
  // text that is not JSON, bad base64 inside a nested attachment, and an object where the
  // reactions array belongs.
  for (const char* bad : {R"({"id":"5"})", R"({"id":-1})", R"({"hidden":1})", R"({"text":5})", R"([1])", "nope",
                          R"({"file":{"hash":"!!"}})", R"({"reactions":{}})"}) {
    EXPECT_FALSE(decodeLine(bad).ok()) << bad;
  }
  // Invalid UTF-8 from another device is replaced, never thrown.
  EXPECT_EQ(EncodeLine(Line{.From = "a", .Text = "x\xff"}), "{\"id\":0,\"t\":0,\"from\":\"a\",\"text\":\"x\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace velmora::store
