/*
 * Sends generated files from one client to another through a test server and compares the bytes
 * that arrive, the requests made and what the server stored. Faults are injected by setting fields
 * of the server's FilesState through files(). Such a field stays set until a test clears or
 * replaces it, so a test that goes on to a good transfer resets it first. Uploads leave a record
 * in alice's state keyed by room and content hash, and several tests depend on whether a matching
 * record exists. Client state is read with the client's mu held, in a block that ends before the
 * next client call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "client/files_fixture.h"
#include "client/safe_name.h"
#include "e2e/errors.h"

namespace velmora::client {
namespace {

namespace fs = std::filesystem;

// `sealed` is compared from chunk 0 for as many entries as it has, so an empty list, as in the
// five MiB case, leaves the lengths unchecked.
struct roundTrip {
  const char* name;
  size_t size;
  std::vector<size_t> sealed;  // the sealed lengths the server must hold
};

TEST_F(FilesTest, FilesRoundTripBetweenTwoClients) {
  // Sealing adds 16 bytes to a chunk. An empty file is still one chunk, of 0 + 16 bytes, and one
  // byte past a chunk gives a full sealed chunk and then 1 + 16 = 17.
  const roundTrip cases[] = {
      {"empty", 0, {16}},
      {"one byte past a chunk", kChunkPlain + 1, {kChunkSealed, 17}},
      {"five MiB", 5 << 20, {}},
  };
  uint8_t seed = 1;
  for (const roundTrip& tc : cases) {
    SCOPED_TRACE(tc.name);
    base::Bytes data = content(tc.size, seed++);
    // Starting at -1 lets a first report of 0 pass the order check, and makes the empty file fail
    // below if progress is never reported.
    int64_t lastDone = -1;
    auto a = upload(*alice_, room_, data, std::string(tc.name) + ".bin", [&](int64_t done, int64_t total) {
      EXPECT_EQ(total, static_cast<int64_t>(tc.size));
      EXPECT_GE(done, lastDone);
      lastDone = done;
    });
    ASSERT_TRUE(a.ok()) << a.error().Text();
    EXPECT_EQ(lastDone, static_cast<int64_t>(tc.size));
    EXPECT_EQ(a->Size, tc.size);
    EXPECT_EQ(a->Key.size(), 32u);
    // The lambda returns by value, so `held` is a snapshot from before the download. Its DoneBy
    // must be empty, and bob's entry shows only in the fresh read further down.
    auto held = files([&](testserver::FilesState& f) { return f.files.at(a->ID); });
    EXPECT_TRUE(held.Info.Complete());
    EXPECT_EQ(held.Info.Chunks, chunkCount(tc.size));
    for (size_t i = 0; i < tc.sealed.size(); ++i) EXPECT_EQ(held.Chunks[i].size(), tc.sealed[i]) << i;

    auto path = bob_->DownloadFile(base::Context::Background(), *a, dir_ + "/in", {});
    ASSERT_TRUE(path.ok()) << path.error().Text();
    EXPECT_EQ(*path, dir_ + "/in/" + tc.name + ".bin");
    EXPECT_EQ(readFile(*path), data);
    // The download creates the folder itself, and it must be open to the owner alone (0700).
    EXPECT_EQ(fs::status(dir_ + "/in").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(held.DoneBy.size(), 0u);
    EXPECT_EQ(files([&](testserver::FilesState& f) { return f.files.at(a->ID).DoneBy.count(bob_.device()); }), 1u);

    // The media cache's copy is the sealed chunks exactly as the server holds them.
    std::string cached = dir_ + "/cache/" + std::to_string(a->ID) + ".orig";
    ASSERT_TRUE(bob_->DownloadEncrypted(base::Context::Background(), *a, cached, {}).ok());
    base::Bytes joined;
    for (const auto& [i, c] : held.Chunks) joined.insert(joined.end(), c.begin(), c.end());
    EXPECT_EQ(readFile(cached), joined);
    // The partial has to be gone once the finished copy stands under its final name.
    EXPECT_FALSE(fs::exists(cached + ".part"));
  }
}

// A second upload of the same bytes to the same room is answered from alice's upload record: same
// file and key, no chunk sent, and only the name taken from the new call.
TEST_F(FilesTest, TheSameFileGoesIntoARoomOnce) {
  base::Bytes data = content(3 * kChunkPlain);
  auto first = upload(*alice_, room_, data, "a.bin");
  ASSERT_TRUE(first.ok()) << first.error().Text();
  int chunksBefore = srv_->Requests(proto::TypeFileUpload);
  auto again = upload(*alice_, room_, data, "b.bin");
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ(again->ID, first->ID);
  EXPECT_EQ(again->Key, first->Key);
  EXPECT_EQ(again->Name, "b.bin");
  EXPECT_EQ(srv_->Requests(proto::TypeFileUpload), chunksBefore);

  // A server file belongs to one room, so the same bytes in a second room need their own file, and
  // they get their own key too.
  auto other = alice_->CreateRoom("other", false, {});
  ASSERT_TRUE(other.ok());
  auto elsewhere = upload(*alice_, other->ID, data, "a.bin");
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.error().Text();
  EXPECT_NE(elsewhere->ID, first->ID);
  EXPECT_NE(elsewhere->Key, first->Key);

  // Marking one as sent touches only its own record.
  alice_->MarkUploadSent(room_, *first);
  // Both records share a hash and differ only in the room part of uploadKey, so a key built from
  // the hash alone would mark both as sent.
  std::lock_guard lock(alice_->mu);
  EXPECT_TRUE(alice_->State().Uploads.at(uploadKey(room_, first->Hash)).Sent);
  EXPECT_FALSE(alice_->State().Uploads.at(uploadKey(other->ID, first->Hash)).Sent);
}

TEST_F(FilesTest, AnInterruptedUploadResumesAtReceived) {
  base::Bytes data = content(6 * kChunkPlain + 5);
  // Chunk indexes start at 0: refusing index 3 lets chunks 0, 1 and 2 through, which is why
  // Received is 3 below.
  files([](testserver::FilesState& f) { f.RefuseUploadAt = 3; });
  auto cut = upload(*alice_, room_, data, "big.bin");
  ASSERT_FALSE(cut.ok());
  // The proto::Error inside shows that the upload ended on the server's refusal and not on a local
  // failure.
  ASSERT_NE(cut.error().As<proto::Error>(), nullptr) << cut.error().Text();
  uint64_t file = 0;
  {
    // The upload record has to survive the failure, because it holds the file ID and key that the
    // second attempt needs to continue.
    std::lock_guard lock(alice_->mu);
    ASSERT_EQ(alice_->State().Uploads.size(), 1u);
    file = alice_->State().Uploads.begin()->second.File;
  }
  EXPECT_EQ(files([&](testserver::FilesState& f) { return f.files.at(file).Info.Received; }), 3u);

  files([](testserver::FilesState& f) { f.RefuseUploadAt.reset(); });
  std::vector<int64_t> progress;
  auto done = upload(*alice_, room_, data, "big.bin", [&](int64_t d, int64_t) { progress.push_back(d); });
  ASSERT_TRUE(done.ok()) << done.error().Text();
  EXPECT_EQ(done->ID, file);
  ASSERT_FALSE(progress.empty());
  // The first report already counts what the server holds, so a resumed upload starts at three
  // chunks and not at 0.
  EXPECT_EQ(progress.front(), static_cast<int64_t>(3 * kChunkPlain));
  // `stored` counts how often each chunk index was stored. A resume that began again at chunk 0
  // would leave 2 here.
  auto stored = files([&](testserver::FilesState& f) { return f.stored[file]; });
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(stored[i], 1) << "chunk " << i << " was sent again";
  auto path = bob_->DownloadFile(base::Context::Background(), *done, dir_, {});
  ASSERT_TRUE(path.ok()) << path.error().Text();
  EXPECT_EQ(readFile(*path), data);
}

TEST_F(FilesTest, AGoneFileRecordStartsANewUpload) {
  base::Bytes data = content(100);
  auto first = upload(*alice_, room_, data, "a");
  ASSERT_TRUE(first.ok());
  // Only the server forgets the file. Alice's record still names it, so the second upload has to
  // notice that and start over with a new file and a new key.
  files([&](testserver::FilesState& f) { f.files.erase(first->ID); });
  auto again = upload(*alice_, room_, data, "a");
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_NE(again->ID, first->ID);
  EXPECT_NE(again->Key, first->Key);
}

// A source that gives other bytes, or fewer, on its second pass than on its first.
class changingReader : public media::ReaderAt {
 public:
  changingReader(base::Bytes first, base::Bytes second) : first_(std::move(first)), second_(std::move(second)) {}
  // A read at offset 0 begins a new pass: the first pass sees first_, later ones second_. Reading
  // at or past the end gives 0 bytes and no error, so a shorter second version looks like a file
  // that was truncated.
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) override {
    if (off == 0) ++passes_;
    const base::Bytes& b = passes_ <= 1 ? first_ : second_;
    if (static_cast<size_t>(off) >= b.size()) return size_t{0};
    size_t n = std::min(buf.size(), b.size() - static_cast<size_t>(off));
    std::copy_n(b.begin() + off, n, buf.begin());
    return n;
  }

 private:
  base::Bytes first_, second_;
  int passes_ = 0;
};

// The upload reads its source twice, first to hash it and then to send it. Here the second pass
// holds one chunk and 10 bytes, so chunk 1 comes up short of the size announced.
TEST_F(FilesTest, AFileThatChangesWhileSendingNeverReusesItsKey) {
  base::Bytes data = content(3 * kChunkPlain);
  base::Bytes shorter(data.begin(), data.begin() + kChunkPlain + 10);
  changingReader r(data, shorter);
  auto cut = alice_->UploadReader(base::Context::Background(), room_, r, data.size(), "x", {});
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.error().Is(errFileChanged)) << cut.error().Text();
  EXPECT_EQ(cut.error().Text(), "client: file changed while sending: unexpected EOF");
  {
    std::lock_guard lock(alice_->mu);
    // The record must go along with the failed upload. Keeping it would let a retry seal different
    // bytes at the same chunk index under the same key.
    EXPECT_TRUE(alice_->State().Uploads.empty());
  }
  auto whole = upload(*alice_, room_, data, "x");
  ASSERT_TRUE(whole.ok()) << whole.error().Text();
  auto chunks = files([&](testserver::FilesState& f) { return f.stored[whole->ID]; });
  EXPECT_EQ(chunks.size(), 3u) << "the new upload must start a new server file from chunk 0";
}

// The client checks the file record the server returns against what it asked for, before it relies
// on the ID or the counts in it.
TEST_F(FilesTest, AServerFileRecordThatLiesIsRefused) {
  struct lie {
    const char* name;
    std::function<void(proto::FileInfo&)> edit;
  };
  // The file has 2 chunks, so the edits claim 3 or 1 chunks, or 2 received when nothing has been
  // sent yet.
  const lie lies[] = {
      {"other room", [](proto::FileInfo& i) { i.RoomID += 1; }},
      {"other size", [](proto::FileInfo& i) { i.Size += 1; }},
      {"more chunks", [](proto::FileInfo& i) { i.Chunks += 1; }},
      {"fewer chunks", [](proto::FileInfo& i) { i.Chunks -= 1; }},
      {"claims every chunk at once", [](proto::FileInfo& i) { i.Received = i.Chunks; }},
      {"no file id", [](proto::FileInfo& i) { i.ID = 0; }},
  };
  // New content for each lie means no earlier upload record matches, so every case goes through
  // creating a file and not through a resume.
  uint8_t seed = 10;
  for (const lie& l : lies) {
    SCOPED_TRACE(l.name);
    files([&](testserver::FilesState& f) { f.EditInfo = l.edit; });
    auto a = upload(*alice_, room_, content(2 * kChunkPlain, seed++), "x");
    ASSERT_FALSE(a.ok());
    EXPECT_TRUE(a.error().Is(errFileRecord)) << a.error().Text();
  }
  // A resumed upload whose stat names more chunks received than exist is refused as well.
  files([](testserver::FilesState& f) { f.EditInfo = nullptr; f.RefuseUploadAt = 1; });
  // The refusal at index 1 leaves a record with one chunk received. The next attempt therefore
  // asks for the file's state, and the edit makes it claim 4 received of 3.
  base::Bytes data = content(3 * kChunkPlain, 99);
  ASSERT_FALSE(upload(*alice_, room_, data, "y").ok());
  files([](testserver::FilesState& f) {
    f.RefuseUploadAt.reset();
    f.EditInfo = [](proto::FileInfo& i) { i.Received = i.Chunks + 1; };
  });
  auto resumed = upload(*alice_, room_, data, "y");
  ASSERT_FALSE(resumed.ok());
  EXPECT_TRUE(resumed.error().Is(errFileRecord)) << resumed.error().Text();
}

TEST_F(FilesTest, UploadRefusals) {
  auto unknown = upload(*alice_, room_ + 100, content(10), "x");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Text(), "client: unknown room");

  auto folder = alice_->UploadFile(base::Context::Background(), room_, dir_, "x", {});
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().Text(), "client: " + dir_ + " is not a regular file");
  writeFile(dir_ + "/real", content(10));
  // The link points to a regular file that uploads without trouble under its own path just below,
  // so the link itself is what gets refused.
  fs::create_symlink(dir_ + "/real", dir_ + "/link");
  auto link = alice_->UploadFile(base::Context::Background(), room_, dir_ + "/link", "x", {});
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().Text(), "client: " + dir_ + "/link is not a regular file");
  auto real = alice_->UploadFile(base::Context::Background(), room_, dir_ + "/real", "real", {});
  ASSERT_TRUE(real.ok()) << real.error().Text();
  EXPECT_EQ(real->Size, 10u);

  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  // The seed differs from that of the file uploaded above. With the same 10 bytes, a finished
  // upload record could answer the call before cancellation mattered.
  base::Bytes ten = content(10, 3);
  media::BytesReader r(ten);
  auto stopped = alice_->UploadReader(ctx, room_, r, 10, "x", {});
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().Is(base::ErrCanceled));
}

TEST_F(FilesTest, ADamagedChunkKeepsTheChunksBeforeIt) {
  base::Bytes data = content(5 * kChunkPlain - 7);
  auto a = upload(*alice_, room_, data, "d.bin");
  ASSERT_TRUE(a.ok()) << a.error().Text();
  // The partial's name holds the file ID, so files of the same name do not share a partial.
  const std::string partial = dir_ + "/.d.bin.velmora-" + std::to_string(a->ID) + ".part";

  struct fault {
    const char* name;
    std::function<void(testserver::FilesState&)> set;
  };
  // A sealed chunk is bound to its bytes and to its index, so both faults at chunk 2 must end in
  // the same error.
  const fault faults[] = {
      {"flipped byte", [](testserver::FilesState& f) { f.DamageAt = 2; }},
      {"another index", [](testserver::FilesState& f) { f.WrongIndexAt = 2; }},
  };
  for (const fault& ft : faults) {
    SCOPED_TRACE(ft.name);
    files([&](testserver::FilesState& f) { ft.set(f); });
    auto bad = bob_->DownloadFile(base::Context::Background(), *a, dir_, {});
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().Is(e2e::ErrChunk)) << bad.error().Text();
    EXPECT_EQ(bad.error().Text(), "e2e: file chunk is corrupt or out of place");
    // Chunks 0 and 1 are kept, at their plain length since this partial is already decrypted. The
    // second fault resumes from the same partial, fails at chunk 2 again and leaves the size
    // unchanged.
    EXPECT_EQ(fs::file_size(partial), 2 * kChunkPlain);
    // The partial holds readable content, so its mode must be 0600 while the download is
    // unfinished too.
    EXPECT_EQ(fs::status(partial).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    files([](testserver::FilesState& f) { f.DamageAt.reset(); f.WrongIndexAt.reset(); });
  }
  // The retry starts at chunk 2 (requests still in flight from the failed attempt may reach the
  // server late, so the first progress report tells where it resumed, not the request count).
  std::vector<int64_t> progress;
  auto good = bob_->DownloadFile(base::Context::Background(), *a, dir_, [&](int64_t d, int64_t) { progress.push_back(d); });
  ASSERT_TRUE(good.ok()) << good.error().Text();
  // One report gives the starting point and one follows for each of chunks 2, 3 and 4, which makes
  // four.
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress.front(), static_cast<int64_t>(2 * kChunkPlain));
  EXPECT_EQ(readFile(*good), data);
  EXPECT_FALSE(fs::exists(partial));
}

TEST_F(FilesTest, EncryptedDownloadRechecksItsKeptChunks) {
  base::Bytes data = content(5 * kChunkPlain);
  auto a = upload(*alice_, room_, data, "v.mp4");
  ASSERT_TRUE(a.ok()) << a.error().Text();
  std::string target = dir_ + "/media/" + std::to_string(a->ID) + ".orig";
  ASSERT_TRUE(bob_->DownloadEncrypted(base::Context::Background(), *a, target, {}).ok());
  // A partial of four sealed chunks whose third is damaged: chunks 0 and 1 stay.
  base::Bytes sealed = readFile(target);
  base::Bytes partial(sealed.begin(), sealed.begin() + 4 * kChunkSealed);
  // Offset 2 * kChunkSealed + 100 lies inside the chunk with index 2.
  partial[2 * kChunkSealed + 100] ^= 1;
  fs::remove(target);
  writeFile(target + ".part", partial);
  int asked = srv_->Requests(proto::TypeFileDownload);
  ASSERT_TRUE(bob_->DownloadEncrypted(base::Context::Background(), *a, target, {}).ok());
  // Chunks 2, 3 and 4 are fetched. Chunk 3 was intact in the partial, but nothing after the first
  // bad chunk is kept.
  EXPECT_EQ(srv_->Requests(proto::TypeFileDownload) - asked, 3);
  EXPECT_EQ(readFile(target), sealed);

  // A partial holding every chunk still fetches the last one before the hash check.
  fs::rename(target, target + ".part");
  asked = srv_->Requests(proto::TypeFileDownload);
  ASSERT_TRUE(bob_->DownloadEncrypted(base::Context::Background(), *a, target, {}).ok());
  // Chunks 0 to 3 are kept after the recheck, so the single request is for index 4.
  EXPECT_EQ(srv_->Requests(proto::TypeFileDownload) - asked, 1);
}

TEST_F(FilesTest, DownloadFailures) {
  base::Bytes data = content(6 * kChunkPlain);
  auto a = upload(*alice_, room_, data, "g.bin");
  ASSERT_TRUE(a.ok()) << a.error().Text();

  store::Attachment noKey = *a;
  // A key must be exactly 32 bytes, and the length is checked before any request or file is made.
  noKey.Key.resize(31);
  auto malformed = bob_->DownloadFile(base::Context::Background(), noKey, dir_, {});
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().Text(), "client: malformed attachment");

  // A size the chunking cannot carry (2^64-1 once wrapped the chunk count to 0 and "downloaded" an
  // empty file whose hash the sender had set to match).
  EXPECT_EQ(chunkCount(UINT64_MAX), UINT64_MAX / kChunkPlain + 1);
  // The largest possible value and the first size over the limit must both be refused by all three
  // ways into a file: plain download, sealed download and re-share.
  for (uint64_t size : {uint64_t(UINT64_MAX), kMaxFileSize + 1}) {
    store::Attachment huge = *a;
    huge.Size = size;
    huge.Hash = sha256().sum();
    auto file = bob_->DownloadFile(base::Context::Background(), huge, dir_, {});
    ASSERT_FALSE(file.ok()) << size;
    EXPECT_EQ(file.error().Text(), "client: malformed attachment") << size;
    base::Status sealed = bob_->DownloadEncrypted(base::Context::Background(), huge, dir_ + "/cache", {});
    EXPECT_EQ(sealed.Text(), "client: malformed attachment") << size;
    EXPECT_TRUE(bob_->Reshare(base::Context::Background(), huge, nullptr, room_, {}).error().Is(errMalformedAttachment));
  }
  // The refusals come before anything is written, so not even the cache folder exists.
  EXPECT_TRUE(fs::is_empty(dir_));

  store::Attachment wrongHash = *a;
  // The chunks still open, since the key is right, and only the final hash fails. A kept partial
  // would lead every retry to the same mismatch.
  wrongHash.Hash[0] ^= 1;
  auto mismatch = bob_->DownloadFile(base::Context::Background(), wrongHash, dir_, {});
  ASSERT_FALSE(mismatch.ok());
  EXPECT_TRUE(mismatch.error().Is(ErrHashMismatch));
  EXPECT_TRUE(fs::is_empty(dir_)) << "the partial of a file that fails its hash is deleted";

  // Cancelled after the first chunk: what arrived stays for the next attempt.
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // A report of 0 bytes is only the starting point, so the cancel waits until a chunk has arrived.
  auto stopped = bob_->DownloadFile(ctx, *a, dir_, [&, c = cancel](int64_t done, int64_t) {
    if (done > 0) c();
  });
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().Is(base::ErrCanceled)) << stopped.error().Text();

  files([](testserver::FilesState& f) { f.GoneAt = 1; });
  // A separate folder keeps this download from resuming the partial that the cancelled one left in
  // dir_.
  auto gone = bob_->DownloadFile(base::Context::Background(), *a, dir_ + "/g", {});
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().Is(ErrFileGone));
  EXPECT_EQ(gone.error().Text(), "client: the file is no longer on the server: no such file");
  // The client's error wraps the server's, so callers can test for ErrFileGone and still reach the
  // protocol code.
  ASSERT_NE(gone.error().As<proto::Error>(), nullptr);
  EXPECT_EQ(gone.error().As<proto::Error>()->Code, proto::CodeNotFound);
}

TEST_F(FilesTest, AStalledChunkTimesOutAndKeepsWhatArrived) {
  Timeouts t;
  // The short request limit ends the stall quickly. It applies to bob alone, so alice's upload
  // keeps her own timeouts.
  t.Request = std::chrono::milliseconds(300);
  t.Dial = std::chrono::seconds(5);
  bob_->SetTimeouts(t);
  base::Bytes data = content(3 * kChunkPlain);
  auto a = upload(*alice_, room_, data, "s.bin");
  ASSERT_TRUE(a.ok()) << a.error().Text();
  files([](testserver::FilesState& f) { f.StallAt = 1; });
  auto stalled = bob_->DownloadFile(base::Context::Background(), *a, dir_, {});
  ASSERT_FALSE(stalled.ok());
  EXPECT_TRUE(stalled.error().Is(ErrTimedOut)) << stalled.error().Text();
  // Chunk 0 arrived before the stall at index 1 and must outlast the timeout for a later resume.
  EXPECT_EQ(fs::file_size(dir_ + "/.s.bin.velmora-" + std::to_string(a->ID) + ".part"), kChunkPlain);
}

TEST_F(FilesTest, DownloadsTakeAFreeNameAndNeverReplaceAFile) {
  base::Bytes data = content(1000);
  // The sender's name is a Windows path. The receiver keeps only its last part, a.txt, and does
  // not build folders from it.
  auto a = upload(*alice_, room_, data, "C:\\Users\\x\\a.txt");
  ASSERT_TRUE(a.ok()) << a.error().Text();
  writeFile(dir_ + "/a.txt", base::Bytes{1});
  writeFile(dir_ + "/a (1).txt", base::Bytes{2});
  auto p = bob_->DownloadFile(base::Context::Background(), *a, dir_, {});
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ(*p, dir_ + "/a (2).txt");

  // A file that appears under the chosen name while the download runs stays as it is.
  base::Bytes theirs = {7, 7, 7};
  // The last report comes before the file gets its final name, which leaves room for another file
  // to take a.txt. The download must then move on to the next free name.
  auto q = bob_->DownloadFile(base::Context::Background(), *a, dir_ + "/late", [&](int64_t done, int64_t total) {
    if (done == total) writeFile(dir_ + "/late/a.txt", theirs);
  });
  ASSERT_TRUE(q.ok()) << q.error().Text();
  EXPECT_EQ(*q, dir_ + "/late/a (1).txt");
  EXPECT_EQ(readFile(dir_ + "/late/a.txt"), theirs);
  EXPECT_EQ(readFile(*q), data);
}

TEST(FreeName, CandidatesAndExhaustion) {
  // Number 0 is the plain name. Others go before the last dot, so a.tar.gz becomes "a.tar (1).gz",
  // or at the end when there is no dot.
  const std::pair<std::pair<const char*, int>, const char*> cases[] = {
      {{"a.txt", 0}, "a.txt"},         {{"a.txt", 1}, "a (1).txt"},     {{"a.txt", 999}, "a (999).txt"},
      {{"notes", 2}, "notes (2)"},     {{"a.tar.gz", 1}, "a.tar (1).gz"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(nameCandidate(in.first, in.second), want);

  std::string tmpl = ::testing::TempDir() + "velmora-free-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  // Numbers 0 to 999 are all the candidates there are, so with these 1000 files present the search
  // has to fail.
  for (int i = 0; i < 1000; ++i) std::ofstream(tmpl + "/" + nameCandidate("n.txt", i)).put('x');
  auto full = freeName(tmpl, "n.txt");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().Text(), "client: too many files with the same name");
  fs::remove(tmpl + "/n (500).txt");
  // A dangling link is taken: the status query does not follow it.
  fs::create_symlink(tmpl + "/nowhere", tmpl + "/n (500).txt");
  EXPECT_FALSE(freeName(tmpl, "n.txt").ok());
  fs::remove(tmpl + "/n (500).txt");
  // With the link gone, 500 is the one gap among the candidates, and the search must find it.
  EXPECT_EQ(*freeName(tmpl, "n.txt"), tmpl + "/n (500).txt");
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace velmora::client
