/*
 * Checks the file-link card three ways: which cards count as valid, which fields reach the wire,
 * and how a card goes to stored JSON and back. The tests start from the same complete card and
 * change only what they are about, so a failure points at that change.
 */
#include "store/file_link.h"

#include <gtest/gtest.h>

namespace velmora::store {
namespace {

using base::Bytes;

// Type, dimensions, duration and thumbnail stay unset, so their omission can be tested. The size
// is above 4294967295, so cutting it to 32 bits would show.
FileLink goodCard() {
  return FileLink{.Offer = Bytes(16, 1), .Name = "фильм.mkv", .Size = 5'000'000'000, .Hash = Bytes(32, 2),
                  .Key = Bytes(32, 3), .Expires = 1700000000000};
}

TEST(FileLink, Valid) {
  struct {
    const char* name;
    void (*change)(FileLink&);
    bool valid;
  } cases[] = {
      {"as made", [](FileLink&) {}, true},
      {"size exactly 64 GiB", [](FileLink& l) { l.Size = kMaxLinkSize; }, true},
      {"size 1", [](FileLink& l) { l.Size = 1; }, true},
      {"15-byte offer", [](FileLink& l) { l.Offer.resize(15); }, false},
      {"17-byte offer", [](FileLink& l) { l.Offer.resize(17); }, false},
      {"31-byte hash", [](FileLink& l) { l.Hash.resize(31); }, false},
      {"31-byte key", [](FileLink& l) { l.Key.resize(31); }, false},
      {"size 0", [](FileLink& l) { l.Size = 0; }, false},
      {"size 64 GiB + 1", [](FileLink& l) { l.Size = kMaxLinkSize + 1; }, false},
      {"no expiry", [](FileLink& l) { l.Expires = 0; }, false},
      {"negative expiry", [](FileLink& l) { l.Expires = -1; }, false},
      {"long expired", [](FileLink& l) { l.Expires = 1; }, true},
  };
  // Each case changes a fresh card, so no change carries over into the next. An expiry of 1 ms is
  // long past and still passes, while 0 and -1 do not.
  for (const auto& c : cases) {
    FileLink l = goodCard();
    c.change(l);
    EXPECT_EQ(l.Valid(), c.valid) << c.name;
  }
}

TEST(FileLink, WireFieldsOfAPlainCard) {
  FileLink l = goodCard();
  Bytes wire = proto::Marshal(l);
  std::vector<uint64_t> fields;
  proto::Decoder d(wire);
  while (d.Next()) fields.push_back(d.Field);
  // Empty and zero fields are not written, so 6 to 10 are absent and 11 follows 5 directly.
  EXPECT_EQ(fields, (std::vector<uint64_t>{1, 2, 3, 4, 5, 11}));
  FileLink back;
  ASSERT_TRUE(back.Unmarshal(wire).ok());
  EXPECT_EQ(back, l);

  FileLink full = goodCard();
  full.Mime = "video/x-matroska";
  full.Width = 1920;
  full.Height = 1080;
  full.Duration = 7200;
  full.Thumb = {0xFF, 0xD8};
  FileLink fullBack;
  ASSERT_TRUE(fullBack.Unmarshal(proto::Marshal(full)).ok());
  EXPECT_EQ(fullBack, full);
}

TEST(FileLink, StoredJson) {
  FileLink l = goodCard();
  // With a thumbnail set, the exact text below also proves that it is left out.
  l.Thumb = {9, 9};
  EXPECT_EQ(base::DumpJson(FileLinkJson(l)),
            "{\"offer\":\"AQEBAQEBAQEBAQEBAQEBAQ==\",\"name\":\"фильм.mkv\",\"size\":5000000000,"
            "\"hash\":\"AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=\","
            "\"key\":\"AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwM=\",\"exp\":1700000000000}");

  l.Mime = "image/png";
  l.Width = 640;
  l.Height = 480;
  l.Duration = 3;
  base::Json j = base::Json::parse(base::DumpJson(FileLinkJson(l)));
  EXPECT_FALSE(j.contains("thumb"));
  EXPECT_EQ(j["mime"], "image/png");
  EXPECT_EQ(j["w"], 640);
  EXPECT_EQ(j["h"], 480);
  EXPECT_EQ(j["dur"], 3);

  FileLink back;
  ASSERT_TRUE(FileLinkFromJson(j, back).ok());
  // The thumbnail is the one part the round trip loses, so it is cleared before comparing.
  FileLink want = l;
  want.Thumb.clear();
  EXPECT_EQ(back, want);

  FileLink bad;
  // Text for a number, broken base64 and an array in place of the object are each refused.
  EXPECT_FALSE(FileLinkFromJson(base::Json::parse(R"({"size":"big"})"), bad).ok());
  EXPECT_FALSE(FileLinkFromJson(base::Json::parse(R"({"offer":"not base64!"})"), bad).ok());
  EXPECT_FALSE(FileLinkFromJson(base::Json::parse("[1]"), bad).ok());
  // Neither an unknown key nor the absent ones are errors.
  FileLink unknown;
  EXPECT_TRUE(FileLinkFromJson(base::Json::parse(R"({"name":"a","later":true})"), unknown).ok());
  EXPECT_EQ(unknown.Name, "a");
}

}  // namespace
}  // namespace velmora::store
