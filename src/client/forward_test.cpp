/*
 * Forwards lines from one room to another, or within the same room, and checks what content goes
 * along, when the attachment is uploaded again and which lines are refused. The lines are built by
 * hand, but their attachments are real uploads by bob, so a re-share has a server file to read.
 * Alice does the forwarding. Carol is in the second room only, so her downloads show that the new
 * file and key are enough without access to the first room.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "client/changes.h"
#include "client/files_fixture.h"

namespace velmora::client {
namespace {

class ForwardTest : public FilesTest {
 protected:
  // The base SetUp must run first, since it creates alice_, who opens the second room. Waiting for
  // carol's room event ensures that her client knows the room before a test uses it.
  void SetUp() override {
    FilesTest::SetUp();
    carol_ = start(registered("carol"));
    auto r = alice_->CreateRoom("elsewhere", false, {"carol"});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    other_ = r->ID;
    ASSERT_TRUE(next(*carol_, EventRoom));
  }

  // A stored line of bob's in the first room carrying `data` as its attachment.
  store::Line storedLine(base::BytesView data, const std::string& name = "photo.bin") {
    // Bob uploads and not alice, so alice has no upload record of her own and a test can check
    // that forwarding adds none.
    auto a = upload(*bob_, room_, data, name);
    // EXPECT is used because ASSERT macros return without a value, which does not compile in a
    // function that returns a Line.
    EXPECT_TRUE(a.ok()) << a.error().Text();
    return store::Line{.ID = 7, .Time = 1700000000000, .From = "bob", .Text = "look", .File = *a};
  }

  peer carol_;
  uint64_t other_ = 0;
};

TEST_F(ForwardTest, AnotherRoomGetsTheFileUnderANewKeyAndTheReceiverOpensIt) {
  // Three chunks, the last of 3 bytes, make the re-share fetch from the server several times in
  // order.
  base::Bytes data = content(2 * kChunkPlain + 3);
  store::Line line = storedLine(data);
  std::vector<int64_t> progress;
  auto c = alice_->ForwardContent(base::Context::Background(), room_, line, other_, nullptr,
                                  [&](int64_t d, int64_t) { progress.push_back(d); });
  ASSERT_TRUE(c.ok()) << c.error().Text();
  ASSERT_TRUE(c->File);
  EXPECT_NE(c->File->ID, line.File->ID);
  EXPECT_NE(c->File->Key, line.File->Key);
  // The hash covers the plain bytes, so it stays the same although the file and key are new.
  EXPECT_EQ(c->File->Hash, line.File->Hash);
  EXPECT_EQ(c->File->Name, "photo.bin");
  EXPECT_EQ(c->Text, "look");
  ASSERT_TRUE(c->Forward);
  EXPECT_EQ(c->Forward->From, "bob");
  EXPECT_EQ(c->Forward->Time, 1700000000000);
  EXPECT_EQ(progress.back(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(files([&](testserver::FilesState& f) { return f.files.at(c->File->ID).Info.RoomID; }), other_);
  {
    std::lock_guard lock(alice_->mu);
    EXPECT_TRUE(alice_->State().Uploads.empty()) << "a re-share keeps no upload record";
  }

  // Through the outbox to carol, who downloads it with the new key.
  auto queued = alice_->Queue(other_, *c, "");
  ASSERT_TRUE(queued.ok()) << queued.error().Text();
  auto [sent, err] = alice_->DeliverInOrder(other_, queued->Key, {});
  ASSERT_FALSE(err) << err.Text();
  auto got = next(*carol_, EventLine);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->Line.File);
  ASSERT_TRUE(got->Line.Forward);
  EXPECT_EQ(got->Line.Forward->From, "bob");
  // The attachment comes from the line carol received and not from `c`, so the new key must have
  // travelled with the message.
  auto path = carol_->DownloadFile(base::Context::Background(), *got->Line.File, dir_, {});
  ASSERT_TRUE(path.ok()) << path.error().Text();
  EXPECT_EQ(readFile(*path), data);
}

TEST_F(ForwardTest, ALocalCopyIsUploadedAndChecked) {
  base::Bytes data = content(kChunkPlain + 9);
  store::Line line = storedLine(data);
  media::BytesReader local(data);
  int asked = srv_->Requests(proto::TypeFileDownload);
  auto c = alice_->ForwardContent(base::Context::Background(), room_, line, other_, &local, {});
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(srv_->Requests(proto::TypeFileDownload), asked) << "a local copy needs nothing from the server";
  auto path = carol_->DownloadFile(base::Context::Background(), *c->File, dir_, {});
  ASSERT_TRUE(path.ok()) << path.error().Text();
  EXPECT_EQ(readFile(*path), data);

  base::Bytes other = data;
  // One flipped bit keeps the size the same. The bytes are hashed while they are uploaded, so the
  // mismatch shows only after the last chunk, and the forward then fails without returning an
  // attachment.
  other[5] ^= 1;
  media::BytesReader wrong(other);
  auto refused = alice_->ForwardContent(base::Context::Background(), room_, line, other_, &wrong, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), "client: downloaded file does not match its hash");
}

TEST_F(ForwardTest, TheSameRoomReusesTheAttachmentAndAForwardKeepsItsOrigin) {
  store::Line line = storedLine(content(100));
  // The line is itself a forward, so dora must stay the named author and not bob, who sent this
  // copy. The reply reference belongs to the old line and must not come along.
  line.Forward = store::Forward{.From = "dora", .Agent = true, .Time = 5};
  line.Reactions.push_back(store::Reaction{});
  line.ReplyTo = 3;
  int created = srv_->Requests(proto::TypeFileCreate);
  auto c = alice_->ForwardContent(base::Context::Background(), room_, line, room_, nullptr, {});
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(srv_->Requests(proto::TypeFileCreate), created);
  EXPECT_EQ(*c->File, *line.File);
  EXPECT_EQ(*c->Forward, *line.Forward);
  EXPECT_EQ(c->ReplyTo, 0u);
}

TEST_F(ForwardTest, RefusedLinesAndFiles) {
  store::Line base = storedLine(content(10));
  struct refusal {
    const char* name;
    std::function<void(store::Line&)> edit;
  };
  const refusal cases[] = {
      {"unsaved", [](store::Line& l) { l.ID = 0; }},
      {"failed", [](store::Line& l) { l.Failed = true; }},
      {"deleted", [](store::Line& l) { l.Deleted = true; }},
      {"hidden", [](store::Line& l) { l.Hidden = true; }},
      {"file-link card", [](store::Line& l) { l.Link = store::FileLink{}; }},
  };
  // Each edit is made to a fresh copy, so one property alone causes each refusal.
  for (const refusal& r : cases) {
    SCOPED_TRACE(r.name);
    store::Line l = base;
    r.edit(l);
    auto c = alice_->ForwardContent(base::Context::Background(), room_, l, other_, nullptr, {});
    ASSERT_FALSE(c.ok());
    EXPECT_TRUE(c.error().Is(ErrNotPermitted)) << c.error().Text();
  }

  store::Line bad = base;
  // The line itself may be forwarded, so this gets as far as the re-share, which requires a
  // 32-byte hash.
  bad.File->Hash.clear();
  auto malformed = alice_->ForwardContent(base::Context::Background(), room_, bad, other_, nullptr, {});
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().Text(), "client: malformed attachment");

  // Without a local copy the re-share first asks the server for the file's state, so a missing
  // file is reported before a new one is created.
  files([&](testserver::FilesState& f) { f.files.erase(base.File->ID); });
  auto gone = alice_->ForwardContent(base::Context::Background(), room_, base, other_, nullptr, {});
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().Is(ErrFileGone)) << gone.error().Text();
}

TEST_F(ForwardTest, AnEmptyFileResharesAsOneChunk) {
  store::Line line = storedLine({}, "empty");
  auto c = alice_->ForwardContent(base::Context::Background(), room_, line, other_, nullptr, {});
  ASSERT_TRUE(c.ok()) << c.error().Text();
  auto held = files([&](testserver::FilesState& f) { return f.files.at(c->File->ID); });
  // An empty file is sent as one sealed chunk of no content, 16 bytes long, and has to go through
  // the re-share like any other chunk.
  ASSERT_EQ(held.Chunks.size(), 1u);
  EXPECT_EQ(held.Chunks[0].size(), 16u);
  auto path = carol_->DownloadFile(base::Context::Background(), *c->File, dir_, {});
  ASSERT_TRUE(path.ok()) << path.error().Text();
  EXPECT_TRUE(readFile(*path).empty());
}

TEST_F(ForwardTest, ARemoteFileRefusesReadsOutOfOrder) {
  // The file ID is made up: each read below is refused before a request goes out, so no server
  // file is needed.
  store::Attachment a{.ID = 1, .Size = 3 * kChunkPlain};
  remoteFile r(*alice_, a);
  base::Bytes buf(kChunkPlain);
  // The first offset skips chunk 0, the second is not on a chunk boundary and the third is index 3
  // of a file with chunks 0 to 2. A refused read does not advance the reader, so it expects chunk
  // 0 each time.
  for (int64_t off : {int64_t(kChunkPlain), int64_t(5), int64_t(3 * kChunkPlain)}) {
    auto n = r.ReadAt(buf, off);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().Text(), "client: file read out of order") << off;
  }
}

}  // namespace
}  // namespace velmora::client
