#include "store/content.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace velmora::store {
namespace {

using base::Bytes;

TEST(Content, ExactBytes) {
  Content withAll;
  withAll.Forward = store::Forward{.From = "ann"};
  withAll.File = Attachment{.ID = 1};
  withAll.Text = "x";
  struct Case {
    const char* name;
    Content c;
    Bytes want;
  } cases[] = {
      {"empty", Content{}, {}},
      {"text", Content{.Text = "hi"}, {0x03, 0x02, 'h', 'i'}},
      {"reply", Content{.ReplyTo = 300}, {0x04, 0xAC, 0x02}},
      {"order 1,3,11", withAll, {0x03, 0x01, 'x', 0x07, 0x02, 0x02, 0x01, 0x17, 0x05, 0x03, 0x03, 'a', 'n', 'n'}},
      {"empty attachment not written", Content{.File = Attachment{}}, {}},
      {"voice", Content{.File = Attachment{.Voice = true}}, {0x07, 0x02, 0x16, 0x01}},
      {"forward time -1",
       Content{.Forward = store::Forward{.Time = -1}},
       {0x17, 0x0B, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) EXPECT_EQ(proto::Marshal(c.c), c.want) << c.name;
}

TEST(Content, DecodingRules) {
  Content c;
  // Fields 4..9 and 13 are unknown; two texts: the second wins; field 3 as a varint is an empty attachment.
  ASSERT_TRUE(c.Unmarshal(Bytes{0x08, 0x01, 0x13, 0x00, 0x1A, 0x01, 0x03, 0x01, 'a', 0x03, 0x01, 'b', 0x06, 0x05}).ok());
  EXPECT_EQ(c.Text, "b");
  ASSERT_TRUE(c.File.has_value());
  EXPECT_EQ(*c.File, Attachment{});

  Content bad;
  // An attachment whose inner length runs past its end; the reply after it is not read.
  base::Status st = bad.Unmarshal(Bytes{0x07, 0x02, 0x05, 0x09, 0x04, 0x05});
  EXPECT_TRUE(st.Is(proto::ErrMalformed));
  EXPECT_EQ(bad.ReplyTo, 0u);

  Content back;
  Content in{.Text = "t", .ReplyTo = 5, .Forward = store::Forward{.From = "f", .Agent = true, .Time = -1}};
  ASSERT_TRUE(back.Unmarshal(proto::Marshal(in)).ok());
  EXPECT_EQ(back, in);
}

TEST(Attachment, JsonForm) {
  Attachment a{.ID = 7, .Name = "a.txt", .Size = 3, .Hash = Bytes{1}, .Key = Bytes{2}, .Thumb = Bytes{9}};
  EXPECT_EQ(base::DumpJson(AttachmentJson(a)), R"({"id":7,"name":"a.txt","size":3,"hash":"AQ==","key":"Ag=="})");
  a.Mime = "image/png";
  a.Width = 2;
  a.Height = 3;
  a.Duration = 4;
  a.Voice = true;
  a.Wave = Bytes{0, 255};
  a.NoTranscribe = true;
  EXPECT_EQ(base::DumpJson(AttachmentJson(a)),
            R"({"id":7,"name":"a.txt","size":3,"hash":"AQ==","key":"Ag==","mime":"image/png","w":2,"h":3,"dur":4,"voice":true,"wave":"AP8=","notr":true})");
  Attachment back;
  ASSERT_TRUE(AttachmentFromJson(base::Json::parse(base::DumpJson(AttachmentJson(a))), back).ok());
  a.Thumb.clear();  // the preview has no JSON key
  EXPECT_EQ(back, a);
  EXPECT_EQ(base::DumpJson(AttachmentJson(Attachment{})), R"({"id":0,"name":"","size":0,"hash":null,"key":null})");
  EXPECT_EQ(base::DumpJson(ForwardJson(store::Forward{.From = "a"})), R"({"from":"a"})");
  EXPECT_EQ(base::DumpJson(ForwardJson(store::Forward{.From = "a", .Agent = true, .Time = 5})),
            R"({"from":"a","agent":true,"t":5})");
}

}  // namespace
}  // namespace velmora::store
