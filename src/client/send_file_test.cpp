// Sending a disk file in one call: the device's photo level, the unshrunk form, and the message
// that carries the attachment to the other member.
#include <gtest/gtest.h>

#include "client/files_fixture.h"
#include "media/testimages.h"

namespace velmora::client {
namespace {

TEST_F(FilesTest, SendFileShrinksAtTheDeviceLevelAndSendOriginalNever) {
  EXPECT_EQ(alice_->CompressLevel(), "balanced");
  alice_->UpdateLocalSettings([](store::LocalSettings& s) { s.MediaCompress = "strong"; });
  EXPECT_EQ(alice_->CompressLevel(), "strong");

  const base::Bytes photo = media::testimages::Jpeg(media::testimages::Halves(2000, 1500), 100);
  const std::string path = dir_ + "/снимок.jpeg";
  writeFile(path, photo);

  auto shrunk = alice_->SendFile(base::Context::Background(), room_, path, {});
  ASSERT_TRUE(shrunk.ok()) << shrunk.error().Text();
  EXPECT_EQ(shrunk->Name, "снимок.jpg");
  EXPECT_LT(shrunk->Size, photo.size());
  EXPECT_EQ(shrunk->Width, 1600u);
  auto got = next(*bob_, EventLine);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->Line.File);
  EXPECT_EQ(got->Line.File->ID, shrunk->ID);
  EXPECT_EQ(got->Line.Text, "");

  auto original = alice_->SendOriginal(base::Context::Background(), room_, path, {});
  ASSERT_TRUE(original.ok()) << original.error().Text();
  EXPECT_EQ(original->Name, "снимок.jpeg");
  EXPECT_EQ(original->Size, photo.size());
  EXPECT_EQ(original->Width, 2000u);
  got = next(*bob_, EventLine);
  ASSERT_TRUE(got && got->Line.File);
  EXPECT_EQ(got->Line.File->ID, original->ID);

  // Both upload records are marked sent; "off" and unknown levels upload the file as it is.
  {
    std::lock_guard l(alice_->mu);
    for (const auto& a : {*shrunk, *original}) EXPECT_TRUE(alice_->State().Uploads.at(uploadKey(room_, a.Hash)).Sent);
  }
  for (const char* level : {"off", "gentle"}) {
    auto same = alice_->UploadShrunk(base::Context::Background(), room_, path, "x.jpeg", {}, level);
    ASSERT_TRUE(same.ok()) << level;
    EXPECT_EQ(same->ID, original->ID) << level;
  }

  auto folder = alice_->SendFile(base::Context::Background(), room_, dir_, {});
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().Text(), "client: " + dir_ + " is not a regular file");
}

}  // namespace
}  // namespace velmora::client
