// Sending files through the App: captions and the reply target, the sources and their refusals,
// photo shrinking and audio repair, the transfer events, staged copies, re-delivery of a message
// already queued, the rule that only paths handed to the page may be sent, and the housekeeping
// loop on a fake clock.
#include <gtest/gtest.h>

#include <fstream>

#include "client/upload.h"
#include "desktop/conversation_test.h"
#include "desktop/drafts.h"
#include "desktop/explain.h"
#include "desktop/system.h"
#include "media/defragment.h"
#include "media/mp4_test_boxes.h"
#include "media/testimages.h"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotHanded = "файл не добавлен в окне Velmora: добавьте его снова";

class SendFilesTest : public ConversationTest {
 protected:
  // A file of `n` bytes in the test folder, handed to the page unless `hand` is false.
  std::string file(const std::string& name, const base::Bytes& data, bool hand = true) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    if (hand) app_->Handed({path});
    return path;
  }
  static base::Bytes bytes(size_t n, uint8_t seed = 1) {
    base::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + seed);
    return b;
  }
  std::vector<store::Line> lines(uint64_t room) {
    auto c = cl();
    std::lock_guard l(c->mu);
    auto got = c->Repo().Last(room, 0);
    return got.ok() ? *got : std::vector<store::Line>{};
  }
  // Locks and drops the App before a clock of the test that it sleeps on goes away.
  struct appFirst {
    std::unique_ptr<App>& app;
    ~appFirst() { app.reset(); }
  };
  // The "transfer" events from index `from` on.
  std::vector<base::Json> transfers(size_t from) { return payloads(rec_, from, "transfer"); }
};

TEST_F(SendFilesTest, CaptionsAndTheReplyTargetGoWithTheFirstFile) {
  makeApp();
  joined();
  uint64_t r = room("файлы", {});
  std::string a = file("a.bin", bytes(10, 1)), b = file("b.bin", bytes(20, 2));
  struct {
    const char* text;
    const char* caption;
    std::string first;
  } cases[] = {
      {"  вот файлы ", " первый ", "вот файлы\nпервый"},
      {"", "  только подпись ", "только подпись"},
      {" только текст ", "", "только текст"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.first);
    size_t from = rec_.size();
    std::vector<store::DraftFile> files{{.Path = a, .Name = "a.bin", .Size = 10, .Caption = tc.caption},
                                        {.Path = b, .Name = "b.bin", .Size = 20, .Caption = " второй "}};
    ASSERT_TRUE(app_->SendFiles(r, files, tc.text, 77).ok());
    auto got = lines(r);
    ASSERT_GE(got.size(), 2u);
    const store::Line &one = got[got.size() - 2], &two = got.back();
    EXPECT_EQ(one.Text, tc.first);
    EXPECT_EQ(one.ReplyTo, 77u);
    ASSERT_TRUE(one.File);
    EXPECT_EQ(one.File->Name, "a.bin");
    EXPECT_EQ(two.Text, "второй");
    EXPECT_EQ(two.ReplyTo, 0u);
    ASSERT_TRUE(two.File);
    EXPECT_EQ(two.File->Size, 20u);

    // Each upload is one transfer: "up-" and a number, active from the first progress, then done.
    auto ev = transfers(from);
    ASSERT_GE(ev.size(), 4u);
    std::vector<std::string> ids;
    for (const auto& t : ev) {
      if (t["state"] == "done") ids.push_back(t["id"]);
    }
    ASSERT_EQ(ids.size(), 2u);
    for (const auto& id : ids) EXPECT_TRUE(id.starts_with("up-")) << id;
    EXPECT_NE(ids[0], ids[1]);
    // The first upload starts from nothing; the same content again finds the server file complete.
    EXPECT_EQ(ev.front()["state"], "active");
    EXPECT_EQ(ev.front()["done"], &tc == &cases[0] ? 0 : 10);
    EXPECT_EQ(ev.front()["room"], r);
    auto done = std::find_if(ev.begin(), ev.end(), [](const base::Json& t) { return t["state"] == "done"; });
    EXPECT_EQ((*done)["done"], 10);
    EXPECT_EQ((*done)["total"], 10);
    EXPECT_EQ((*done)["name"], "a.bin");
    EXPECT_FALSE(done->contains("line"));
  }
}

TEST_F(SendFilesTest, RefusalsComeBeforeAnythingIsSent) {
  makeApp();
  joined();
  uint64_t r = room("отказы", {});
  std::string good = file("good.txt", bytes(5));
  std::string folder = (dir_ / "папка").string();
  fs::create_directories(folder);
  std::string gone = (dir_ / "нет.txt").string();
  app_->Handed({folder, gone});
  auto c = cl();
  int creates = srv_->Requests(proto::TypeFileCreate);
  size_t from = rec_.size();

  struct {
    const char* name;
    store::DraftFile f;
    std::string want;
  } cases[] = {
      {"folder", {.Path = folder, .Name = "папка"}, "можно отправить только файл, не папку"},
      {"missing", {.Path = gone, .Name = "нет:.txt"}, "файл не найден: нет_.txt"},
      {"staged name without the temp flag", {.Path = "staged:AbCdEfGhIjKl-_09", .Name = "x.png"}, "файл не найден: x.png"},
      {"staged copy without its key", {.Path = "staged:AbCdEfGhIjKl-_09", .Name = "x.png", .Temp = true},
       "временная копия вложения пропала"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(app_->sendFile(c, r, "", 0, nullptr, tc.f).Text(), tc.want);
  }
  // The first of two failing sends nothing, the second of two failing leaves the first sent.
  store::DraftFile ok{.Path = good, .Name = "good.txt", .Size = 5};
  EXPECT_EQ(app_->SendFiles(r, {cases[1].f, ok}, "текст", 0).Text(), "файл не найден: нет_.txt");
  EXPECT_TRUE(lines(r).empty());
  EXPECT_TRUE(c->PendingRecords(r).empty());
  EXPECT_EQ(srv_->Requests(proto::TypeFileCreate), creates);
  EXPECT_TRUE(transfers(from).empty()) << "a failure before the upload emits no transfer";
  EXPECT_EQ(app_->SendFiles(r, {ok, cases[0].f}, "текст", 0).Text(), "можно отправить только файл, не папку");
  EXPECT_EQ(lines(r).size(), 1u);

  // Paths the page was never handed are refused whole, before any upload.
  for (const std::string& p : {std::string("/etc/hostname"), std::string("relative.txt"), (dir_ / "x.txt").string()}) {
    EXPECT_EQ(app_->SendFile(r, p).Text(), kNotHanded) << p;
    EXPECT_EQ(app_->SendFiles(r, {ok, {.Path = p, .Name = "x"}}, "", 0).Text(), kNotHanded) << p;
    EXPECT_EQ(app_->SaveDraft(r, {.Text = "x", .Files = {{.Path = p, .Name = "x"}}}).Text(), kNotHanded) << p;
  }
  EXPECT_EQ(lines(r).size(), 1u);
  // A handed path names the same file however the page spells it.
  EXPECT_TRUE(app_->SendFile(r, (dir_ / "." / "good.txt").string()).ok());

  goOffline();
  EXPECT_EQ(app_->SendFiles(r, {ok}, "", 0).Text(), "нет связи с сервером, попробуйте через минуту");
  EXPECT_EQ(app_->SendFile(r, good).Text(), "нет связи с сервером, попробуйте через минуту");
}

TEST_F(SendFilesTest, HandedPathsFromEveryNativeSourceAndFromAStoredDraft) {
  std::string picked;
  makeApp([&](AppOptions& o) { o.Pick = [&](const std::string& title) -> base::Result<std::string> {
    EXPECT_EQ(title, "Отправить файл");
    return picked;
  }; });
  joined();
  uint64_t r = room("откуда", {});
  std::string dropped = file("dropped.txt", bytes(3, 1), false);
  std::string shared = file("shared.txt", bytes(4, 2), false);
  std::string chosen = file("chosen.txt", bytes(5, 3), false);
  std::string never = file("never.txt", bytes(6, 4), false);

  // Cancelled dialog: nothing; chosen file: sent.
  ASSERT_TRUE(app_->PickAndSendFile(r).ok());
  EXPECT_TRUE(lines(r).empty());
  picked = chosen;
  ASSERT_TRUE(app_->PickAndSendFile(r).ok());
  EXPECT_EQ(lines(r).size(), 1u);
  // The share-in queue hands its files over when the page takes them.
  {
    System sys(*app_, [](const std::string&, const base::Json&) {});
    EXPECT_EQ(app_->SendFile(r, shared).Text(), kNotHanded);
    sys.ShareIn({shared}, "");
    EXPECT_EQ(app_->SendFile(r, shared).Text(), kNotHanded) << "waiting in the host is not yet handed over";
    ASSERT_EQ(sys.TakeShare().Files.size(), 1u);
    EXPECT_TRUE(app_->SendFile(r, shared).ok());
  }
  // A dropped file kept in the room's draft is still the page's after a restart.
  EXPECT_EQ(app_->SaveDraft(r, {.Files = {{.Path = dropped, .Name = "dropped.txt", .Size = 3}}}).Text(), kNotHanded);
  app_->Handed({dropped});
  ASSERT_TRUE(app_->SaveDraft(r, {.Files = {{.Path = dropped, .Name = "dropped.txt", .Size = 3}}}).ok());
  app_->Lock();
  makeApp();
  size_t from = rec_.size();
  ASSERT_TRUE(app_->Unlock(kPass).ok());
  ASSERT_GE(rec_.wait("status", online, from), 0);
  ASSERT_TRUE(app_->client().ok());
  auto d = app_->GetDraft(r);
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(app_->SaveDraft(r, {.Text = "правка", .Files = d->Files}).ok()) << "the stored draft's own path";
  EXPECT_EQ(app_->SendFile(r, chosen).Text(), kNotHanded) << "handed to the page of the earlier run only";
  EXPECT_EQ(app_->SendFiles(r, {{.Path = never, .Name = "never.txt"}}, "", 0).Text(), kNotHanded);
  EXPECT_EQ(app_->SendFiles(r + 1, d->Files, "", 0).Text(), kNotHanded) << "another room's draft";
  size_t before = lines(r).size();
  ASSERT_TRUE(app_->SendFiles(r, d->Files, "правка", 0).ok());
  auto got = lines(r);
  ASSERT_EQ(got.size(), before + 1);
  EXPECT_EQ(got.back().Text, "правка");
  ASSERT_TRUE(got.back().File);
  EXPECT_EQ(got.back().File->Name, "dropped.txt");
  // The page clears the draft itself once the files are out.
  EXPECT_EQ(app_->GetDraft(r)->Files.size(), 1u);

  makeApp();
  EXPECT_EQ(app_->PickAndSendFile(r).Text(), "выбор файла недоступен");
}

TEST_F(SendFilesTest, PhotosShrinkUnlessOriginalOrHookedAndRecordedAudioIsRepaired) {
  makeApp();
  joined();
  uint64_t r = room("медиа", {});
  auto c = cl();
  c->UpdateLocalSettings([](store::LocalSettings& s) { s.MediaCompress = "strong"; });
  const base::Bytes photo = media::testimages::Jpeg(media::testimages::Halves(2000, 1500), 100);
  std::string path = file("фото.jpeg", photo);

  ASSERT_TRUE(app_->SendFiles(r, {{.Path = path, .Name = "фото.jpeg"}}, "", 0).ok());
  ASSERT_TRUE(app_->SendFiles(r, {{.Path = path, .Name = "фото.jpeg", .Original = true}}, "", 0).ok());
  bool hooked = false;
  ASSERT_TRUE(app_->sendFile(c, r, "", 0, [&](store::Attachment& a) {
                hooked = true;
                a.Duration = 4321;
              }, {.Path = path, .Name = "фото.jpeg"}).ok());
  EXPECT_TRUE(hooked);
  c->UpdateLocalSettings([](store::LocalSettings& s) { s.MediaCompress = "off"; });
  ASSERT_TRUE(app_->SendFiles(r, {{.Path = path, .Name = "фото.jpeg"}}, "", 0).ok());
  auto got = lines(r);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].File->Name, "фото.jpg");
  EXPECT_EQ(got[0].File->Width, 1600u);
  for (size_t i : {1, 2, 3}) {
    EXPECT_EQ(got[i].File->Name, "фото.jpeg") << i;
    EXPECT_EQ(got[i].File->Size, photo.size()) << i;
  }
  EXPECT_EQ(got[2].File->Duration, 4321u) << "the hook's change travels with the message";

  // Fragmented recordings are repaired up to 64 MiB, in any letter case, hooked or not; a larger
  // one, or one the repair refuses, goes as it came.
  const base::Bytes rec = media::mp4test::Recording{}.Build();
  auto padded = [&](size_t total) {
    base::Bytes b = rec;
    base::Bytes pad = media::mp4test::Box("free", base::Bytes(total - rec.size() - 8, 0));
    b.insert(b.end(), pad.begin(), pad.end());
    return b;
  };
  const base::Bytes limit = padded(64 << 20), over = padded((64 << 20) + 1);
  const size_t fixed = media::Defragment(rec)->size();
  ASSERT_EQ(media::Defragment(limit)->size(), fixed);
  struct {
    const char* name;
    const base::Bytes& data;
    bool hook;
    size_t want;
  } cases[] = {
      {"запись.M4A", rec, false, fixed},
      {"голос.m4a", rec, true, fixed},
      {"предел.m4a", limit, false, fixed},
      {"больше.m4a", over, false, over.size()},
      {"не-запись.m4a", photo, false, photo.size()},
      {"запись.mp4", rec, false, rec.size()},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string p = file(tc.name, tc.data);
    AttachmentHook hook;
    if (tc.hook) hook = [](store::Attachment&) {};
    ASSERT_TRUE(app_->sendFile(c, r, "", 0, hook, {.Path = p, .Name = tc.name}).ok());
    EXPECT_EQ(lines(r).back().File->Size, tc.want);
  }
}

TEST_F(SendFilesTest, AStagedCopyStaysUntilQueuedAndAResendDeliversTheWaitingMessage) {
  makeApp();
  joined();
  uint64_t r = room("вставки", {});
  auto c = cl();
  auto staged = app_->StageClipboard("вставка.txt", "text/plain", base::Base64(bytes(300, 5)));
  ASSERT_TRUE(staged.ok());
  std::string id = stagedID(staged->Path);

  // The server refuses the message once: the upload is done, the message waits, the copy stays.
  auto send = srv_->HandlerOf(proto::TypeSend);
  auto refuse = std::make_shared<std::atomic<int>>(1);
  srv_->Handle(proto::TypeSend, [send, refuse](testserver::Session& s, const proto::Frame& f) {
    if (refuse->fetch_sub(1) > 0) return std::optional(testserver::Reply::Fail(proto::CodeLimit, "не сейчас"));
    return send(s, f);
  });
  base::Status st = app_->SendFiles(r, {*staged}, "первая попытка", 0);
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(c->HasStaged(id));
  EXPECT_TRUE(fs::exists(dir_ / "staged" / id));
  auto waiting = c->PendingRecords(r);
  ASSERT_EQ(waiting.size(), 1u) << st.Text();
  ASSERT_TRUE(waiting[0].Line.File);
  const uint64_t fileID = waiting[0].Line.File->ID;
  {
    std::lock_guard l(c->mu);
    EXPECT_FALSE(c->State().Uploads.at(client::uploadKey(r, waiting[0].Line.File->Hash)).Sent);
  }

  // Sent again while the message waits: the same server file, the waiting message delivered
  // rather than a second one, and then the copy is gone.
  int creates = srv_->Requests(proto::TypeFileCreate);
  ASSERT_TRUE(app_->SendFiles(r, {*staged}, "вторая попытка", 0).ok());
  EXPECT_EQ(srv_->Requests(proto::TypeFileCreate), creates);
  auto got = lines(r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].File->ID, fileID);
  EXPECT_EQ(got[0].Text, "первая попытка");
  EXPECT_TRUE(c->PendingRecords(r).empty());
  EXPECT_FALSE(c->HasStaged(id));
  EXPECT_FALSE(fs::exists(dir_ / "staged" / id));
  std::lock_guard l(c->mu);
  EXPECT_TRUE(c->State().Uploads.at(client::uploadKey(r, got[0].File->Hash)).Sent);
}

TEST_F(SendFilesTest, TransferProgressCancelAndFailureTexts) {
  base::FakeClock clock;
  appFirst guard{app_};
  makeApp([&](AppOptions& o) { o.Clock = &clock; });
  Transfer t{.ID = "up-x", .Room = 4, .Name = "отчёт.pdf", .Total = 1000};

  // 1,000 reports within a second: one at once, one per 200 ms after it, and the final total.
  auto p = app_->progress(t);
  size_t from = rec_.size();
  for (int i = 1; i <= 1000; ++i) {
    clock.Advance(std::chrono::milliseconds(1));
    p(i - 1 == 999 ? 1000 : i, 1000);
  }
  auto ev = transfers(from);
  ASSERT_EQ(ev.size(), 6u);
  for (const auto& e : ev) EXPECT_EQ(e["state"], "active");
  EXPECT_EQ(ev.front()["done"], 1);
  EXPECT_EQ(ev.back()["done"], 1000);

  auto gone = base::Error::Wrap("client: the file is no longer on the server: нет такого файла", {client::ErrFileGone});
  struct {
    base::Error err;
    std::string want;
  } cases[] = {
      {base::ErrCanceled, "остановлено, можно продолжить позже"},
      {client::ErrHashMismatch, "файл повреждён или подменён: не совпала контрольная сумма, он удалён"},
      {gone, "отчёт.pdf: файла уже нет на сервере: его скачали все получатели или истёк срок хранения"},
  };
  for (const auto& tc : cases) {
    from = rec_.size();
    EXPECT_EQ(app_->failed(tc.err, t).Text(), tc.want);
    ev = transfers(from);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]["state"], "failed");
    EXPECT_EQ(ev[0]["error"], tc.want);
    EXPECT_EQ(ev[0]["done"], 0);
  }
  base::Error other = app_->failed(client::ErrNotConnected, t);
  EXPECT_EQ(other.Text(), "отчёт.pdf: " + explain(client::ErrNotConnected).Text());

  // A cancelled transfer fails as stopped whatever error the cancel caused.
  auto [ctx, done] = app_->transferCtx("up-x");
  app_->CancelTransfer("up-none");
  EXPECT_FALSE(ctx.Done());
  app_->CancelTransfer("up-x");
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(app_->failed(client::ErrNotConnected, t).Text(), "остановлено, можно продолжить позже");
  done();
  EXPECT_EQ(nextTransferID("fwd-").substr(0, 4), "fwd-");
  EXPECT_NE(nextTransferID("up-"), nextTransferID("up-"));
}

TEST_F(SendFilesTest, LockingStopsATransfer) {
  makeApp();
  joined();
  auto [ctx, done] = app_->transferCtx("up-1");
  EXPECT_FALSE(ctx.Done());
  app_->Lock();
  EXPECT_TRUE(ctx.Done());
  done();
}

TEST_F(SendFilesTest, HousekeepingTicksOnAFakeClock) {
  base::FakeClock clock;
  appFirst guard{app_};
  makeApp([&](AppOptions& o) { o.Clock = &clock; });
  joined();
  // The start's own prune ran before the first tick.
  for (int i = 0; i < 1000 && app_->cachePrunes() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(app_->cachePrunes(), 1);
  uint64_t trimmed = room("срок", {}), kept = room("без удалений", {}), muted = room("тихая", {});
  ASSERT_TRUE(app_->MuteFor(muted, 1).ok());
  auto c = cl();
  {
    std::lock_guard l(c->mu);
    c->State().Retention[trimmed] = 60;
    c->State().Retention[kept] = 3600;
    ASSERT_TRUE(c->Repo().AddLine(kept, store::Line{.ID = 1, .Time = clock.NowMs()}).ok());
  }
  for (int tick = 1; tick <= 60; ++tick) {
    SCOPED_TRACE(tick);
    {
      std::lock_guard l(c->mu);
      ASSERT_TRUE(c->Repo().AddLine(trimmed, store::Line{.ID = uint64_t(tick), .Time = clock.NowMs() - 1}).ok());
    }
    ASSERT_TRUE(clock.WaitForSleepers(1));
    size_t from = rec_.size();
    clock.Advance(std::chrono::minutes(1));
    int at = rec_.wait("expired", [&](const base::Json& e) { return e["room"] == trimmed; }, from);
    ASSERT_GE(at, 0);
    EXPECT_EQ(rec_.all()[size_t(at)].second["ids"], base::Json::array({tick}));
    if (tick == 1) {
      // The timed mute ended in the same pass, before the trim.
      int unmuted = rec_.wait("room", [&](const base::Json& v) { return v["id"] == muted && v["muted"] == false; }, from);
      ASSERT_GE(unmuted, 0);
      EXPECT_LT(unmuted, at);
    }
    // The prune of the hour is the pass's last step.
    if (tick == 60) {
      for (int i = 0; i < 1000 && app_->cachePrunes() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(app_->cachePrunes(), tick < 60 ? 1 : 2);
  }
  for (const auto& e : payloads(rec_, 0, "expired")) EXPECT_NE(e["room"], kept) << "a room that lost nothing";
}

}  // namespace
}  // namespace velmora::desktop
