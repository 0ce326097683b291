// Drafts, their previews and staged clipboard copies through the App.
#include "desktop/drafts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/conversation_test.h"

namespace velmora::desktop {
namespace {

// Blank text must not hide the files, and 150 letters are cut to 99 plus the ellipsis, 100
// characters in all.
TEST(Drafts, Previews) {
  store::DraftFile f{.Path = "/tmp/a.txt", .Name = "a.txt", .Size = 1};
  struct {
    store::Draft d;
    std::string want;
  } cases[] = {
      {{.Text = "  привет \n  мир "}, "привет мир"},
      {{.Text = "   ", .Files = {f}}, "Файл: a.txt"},
      {{.ReplyTo = 5}, "Ответ"},
      {{.Text = " \t", .Files = {f, f, f}}, "Файлов: 3"},
      {{.Text = std::string(150, 'x')}, std::string(99, 'x') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(draftPreview(c.d), c.want);
}

TEST(Drafts, OnlyOurOwnIdsNameStagedCopies) {
  EXPECT_EQ(stagedID("staged:AbCdEfGhIjKl-_09"), "AbCdEfGhIjKl-_09");
  // The first and fourth samples have exactly 16 characters after the prefix, so the alphabet
  // check alone turns them down; "short" fails on length.
  for (const char* bad : {"staged:../../etc/passwd", "staged:", "/home/u/a", "staged:AbCdEfGhIjKl-_0/", "staged:short"}) {
    EXPECT_EQ(stagedID(bad), "") << bad;
  }
  // 2026-01-15 12:00 UTC, read in the local zone the test runs in.
  std::string name = pasteName("image/png", 1768478400000);
  // Only year and month are compared, because in zones far to the east this moment already falls
  // on the 16th.
  EXPECT_TRUE(name.starts_with("вставка-2026-01-")) << name;
  EXPECT_TRUE(name.ends_with(".png"));
  EXPECT_EQ(name.size(), std::string("вставка-2026-01-15-120000.png").size());
  EXPECT_TRUE(pasteName("application/zip", 0).ends_with(".bin"));
}

class DraftsTest : public ConversationTest {};

TEST_F(DraftsTest, SavingDraftsAndStagedCopies) {
  makeApp();
  joined();
  uint64_t r = room("черновики", {});

  // One byte over the limit is refused and the exact limit passes, which pins the comparison on
  // both sides.
  EXPECT_EQ(app_->SaveDraft(r, {.Text = std::string(kMaxDraftText + 1, 'a')}).Text(), "черновик слишком длинный");
  ASSERT_TRUE(app_->SaveDraft(r, {.Text = std::string(kMaxDraftText, 'a')}).ok());
  // Temp sends this disk path to the staged check, so the refusal speaks of a missing copy and not
  // of a file that was never added.
  store::DraftFile disk{.Path = "/home/u/a.txt", .Name = "a.txt", .Size = 3, .Temp = true};
  EXPECT_EQ(app_->SaveDraft(r, {.Text = "x", .Files = {disk}}).Text(), "временная копия вложения не найдена");

  for (size_t n : {size_t(0), kMaxPaste + 1}) {
    auto st = app_->StageClipboard("a.png", "image/png", base::Base64(base::Bytes(n, 7)));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Text(), "вставить можно файл до 64 МБ");
  }
  EXPECT_EQ(app_->StageClipboard("a.png", "image/png", "не base64").error().Text(), "вставленные данные повреждены");
  // Exactly 64 MB still fits, and the empty name brings in the generated one.
  auto big = app_->StageClipboard("", "image/jpeg", base::Base64(base::Bytes(kMaxPaste, 1)));
  ASSERT_TRUE(big.ok()) << big.error().Text();
  EXPECT_TRUE(big->Name.starts_with("вставка-") && big->Name.ends_with(".jpg")) << big->Name;
  EXPECT_EQ(big->Size, int64_t(kMaxPaste));
  ASSERT_TRUE(app_->DropStaged(*big).ok());

  // This copy never enters a draft; the clean-up further down is expected to take it.
  auto named = app_->StageClipboard("file", "image/gif", base::Base64(base::Bytes{1, 2, 3}));
  ASSERT_TRUE(named.ok());
  EXPECT_TRUE(named->Name.ends_with(".gif")) << named->Name;
  auto f = app_->StageClipboard("отчёт.txt", "text/plain", base::Base64(base::Bytes{'o', 'k'}));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->Name, "отчёт.txt");
  EXPECT_TRUE(f->Temp);
  std::string id = stagedID(f->Path);
  ASSERT_FALSE(id.empty());
  auto c = cl();
  auto bytes = app_->readStaged(*c, id);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, (base::Bytes{'o', 'k'}));

  // The same draft twice: one "room" event.
  store::Draft d{.Text = "", .Files = {*f}};
  // Counting starts here, so room events from the earlier steps are left out.
  size_t from = rec_.size();
  ASSERT_TRUE(app_->SaveDraft(r, d).ok());
  ASSERT_TRUE(app_->SaveDraft(r, d).ok());
  // The events are counted only after the one with the new preview has arrived.
  ASSERT_GE(rec_.wait("room", [&](const base::Json& v) { return v["id"] == r && v["draft"] == "Файл: отчёт.txt"; }, from),
            0);
  int rooms = 0;
  for (const auto& p : payloads(rec_, from, "room")) rooms += p["id"] == r;
  EXPECT_EQ(rooms, 1);
  auto previews = app_->DraftPreviews();
  ASSERT_TRUE(previews.ok());
  EXPECT_EQ(previews->at(r), "Файл: отчёт.txt");

  // A staged file without the temp flag is not deleted.
  store::DraftFile notTemp = *f;
  notTemp.Temp = false;
  ASSERT_TRUE(app_->DropStaged(notTemp).ok());
  EXPECT_TRUE(app_->readStaged(*c, id).ok());

  // An altered copy fails to open; the clean-up keeps what a draft needs and nothing else.
  std::string path = (dir_ / "staged" / id).string();
  {
    std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
    // The file is 42 bytes: a 24-byte nonce, 2 bytes of data and a 16-byte tag. Offset 30
    // therefore lies in the sealed part, not in the nonce.
    io.seekp(30);
    io.put('\x55');
  }
  EXPECT_EQ(app_->readStaged(*c, id).error().Text(), "временная копия вложения повреждена");
  std::ofstream(dir_ / "staged" / "stray") << "x";
  c->Draft(r);
  app_->cleanStaged(*c);
  // The clean-up goes by ids and keys and never opens a copy, so the altered one stays as long as
  // the draft names it.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "staged" / "stray"));
  // No draft named this copy, so both its file and its key are gone.
  EXPECT_EQ(app_->readStaged(*c, stagedID(named->Path)).error().Text(), "временная копия вложения пропала");
  EXPECT_FALSE(c->HasStaged(stagedID(named->Path)));
  // The empty draft no longer names the copy, which makes it unwanted on the next run.
  ASSERT_TRUE(app_->SaveDraft(r, {}).ok());
  app_->cleanStaged(*c);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace velmora::desktop
