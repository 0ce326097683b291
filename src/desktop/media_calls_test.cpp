// The media cache through the App: the media settings and their checks, the autoload limits, a
// received photo fetched once however often it is asked for, thumbnails and previews, the fetch
// slots, the own copy of a sent photo, and the media path of the window's origin.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>

#include "desktop/conversation_test.h"
#include "base/random.h"
#include "media/testimages.h"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

// The fixture's own App plays alice and bob is a second App on the same test server, so the tests
// can set one user's events against the server's count of download requests.
class MediaTest : public ConversationTest {
 protected:
  std::string file(const std::string& name, const base::Bytes& data) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // The path is handed to the App before a send names it.
    app_->Handed({path});
    return path;
  }
  // Sends `data` as `name` from alice and gives bob's line of it.
  uint64_t sendToBob(peer& bob, uint64_t r, const std::string& name, const base::Bytes& data) {
    // The line is found by its file name among all events recorded so far, so two files sent in
    // one test need different names: a repeated one would match the earlier message.
    std::string path = file(name, data);
    base::Status st = app_->SendFiles(r, {{.Path = path, .Name = name, .Size = int64_t(data.size())}}, "", 0);
    EXPECT_TRUE(st.ok()) << st.Text();
    int got = bob.rec.wait("message", [&](const base::Json& m) {
      return m["line"].contains("file") && m["line"]["file"].value("name", "") == name;
    });
    EXPECT_GE(got, 0);
    // Zero tells the caller that no message came; the tests that depend on the line assert against
    // it.
    return got < 0 ? 0 : uint64_t(bob.rec.all()[size_t(got)].second["line"]["id"]);
  }
  // Photos go as they are, so the received bytes are the sent ones.
  void noShrink() { ASSERT_TRUE(app_->SaveMediaSettings(MediaSettings{.Autoload = "small", .Compress = "off"}).ok()); }
  // Repeats the rule of App::mediaDir, a "media" folder beside the state file, so the tests can
  // look at the disk directly.
  static std::string mediaDirOf(App& app) { return (fs::path(app.StatePath()).parent_path() / "media").string(); }
  static WebResponse get(App& app, const std::string& path, const std::string& method = "GET") {
    // The fallback answers "page", so that text in a response shows the media handler passed the
    // request on.
    WebHandler h = app.MediaHandler([](const WebRequest&) { return WebResponse::Text(200, "page"); });
    return h(WebRequest{.Method = method, .Path = path});
  }
  // A response without a body gives an empty string. A failed read is recorded as a test failure
  // and also gives an empty string.
  static std::string body(const WebResponse& r) {
    if (!r.Body) return "";
    std::string out(r.Body->Size(), '\0');
    auto got = r.Body->ReadAt(0, std::span(reinterpret_cast<uint8_t*>(out.data()), out.size()));
    EXPECT_TRUE(got.ok());
    out.resize(got.ok() ? *got : 0);
    return out;
  }
};

// Wider than the 720 pixels of a preview, so the preview is a different picture, yet small enough
// to travel as one chunk, which the request count below relies on.
base::Bytes photo() { return media::testimages::Jpeg(media::testimages::Halves(1200, 800)); }

TEST_F(MediaTest, SettingsDefaultsChecksAndStorage) {
  makeApp();
  joined();
  auto s = app_->GetMediaSettings();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->ToJson().dump(),
            R"({"autoload":"small","autoloadMetered":"off","linkPreview":false,"maxAgeDays":30,"maxMB":2048,"compress":"balanced"})");

  // The limits are tried one past the edge (3,651 days, 1,048,577 MB), and the last two cases save
  // exactly at the edges, 0 and 3,650 or 1,048,576. Where both the compression and the size are
  // wrong, the compression error is the one reported.
  struct Case {
    const char* json;
    const char* err;  // "" when saved
  } cases[] = {
      {R"({"autoload":"all","maxAgeDays":3651,"maxMB":5})", "неверный срок или размер кэша"},
      {R"({"autoload":"all","maxAgeDays":5,"maxMB":1048577})", "неверный срок или размер кэша"},
      {R"({"autoload":"all","maxAgeDays":-1,"maxMB":5})", "неверный срок или размер кэша"},
      {R"({"autoload":"","maxAgeDays":1,"maxMB":1})", "автозагрузка: off, small или all"},
      {R"({"autoload":"all","autoloadMetered":"some"})", "автозагрузка: off, small или all"},
      {R"({"autoload":"all","compress":"max"})", "сжатие: off, balanced или strong"},
      {R"({"autoload":"all","compress":"max","maxMB":-1})", "сжатие: off, balanced или strong"},
      {R"({"autoload":"all","maxAgeDays":0,"maxMB":0,"linkPreview":true})", ""},
      {R"({"autoload":"off","autoloadMetered":"small","maxAgeDays":3650,"maxMB":1048576,"compress":"strong"})", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.json);
    auto in = MediaSettings::FromJson(base::Json::parse(tc.json));
    ASSERT_TRUE(in.ok());
    // Marks the end of the record so that only this save's events are counted: one for a stored
    // change, none for a refused one.
    size_t from = rec_.size();
    base::Status st = app_->SaveMediaSettings(*in);
    EXPECT_EQ(st.Text(), tc.err);
    EXPECT_EQ(payloads(rec_, from, "mediaSettings").size(), std::string(tc.err).empty() ? 1u : 0u);
  }
  // The last save stands, and the next one with empty choices keeps what was stored.
  s = app_->GetMediaSettings();
  EXPECT_EQ(s->ToJson().dump(),
            R"({"autoload":"off","autoloadMetered":"small","linkPreview":false,"maxAgeDays":3650,"maxMB":1048576,"compress":"strong"})");
  // The metered mode and the compression are left empty here, and both keep their values from the
  // last successful case.
  ASSERT_TRUE(app_->SaveMediaSettings(MediaSettings{.Autoload = "small", .MaxAgeDays = 7}).ok());
  EXPECT_EQ(cl()->LocalSettings().MediaAutoloadMetered, "small");
  EXPECT_EQ(cl()->CompressLevel(), "strong");
  EXPECT_TRUE(cl()->LocalSettings().MediaChosen);

  app_->Lock();
  EXPECT_EQ(app_->GetMediaSettings().error().Text(), "аккаунт закрыт");
  EXPECT_EQ(app_->FetchMedia(1).Text(), "аккаунт закрыт");
}

// The limits are in bytes, 5 × 1,048,576 for "small" and 50 × 1,048,576 for "all". Zero means do
// not load, which holds for plain files in both modes and for an empty mode.
TEST(AutoloadLimit, ModesAndKinds) {
  struct Case {
    const char *mode, *kind;
    uint64_t limit;
  } cases[] = {
      {"small", "image", 5242880}, {"small", "audio", 5242880}, {"small", "video", 0},   {"small", "file", 0},
      {"all", "image", 52428800},  {"all", "video", 52428800},  {"all", "audio", 52428800}, {"all", "file", 0},
      {"off", "image", 0},         {"", "image", 0},
  };
  for (const Case& tc : cases) EXPECT_EQ(autoloadLimit(tc.mode, tc.kind), tc.limit) << tc.mode << " " << tc.kind;
}

TEST_F(MediaTest, AReceivedPhotoIsFetchedOnceAndServed) {
  makeApp();
  joined("alice");
  noShrink();
  auto bob = otherUser("bob");
  uint64_t r = room("фото", {"bob"});
  const base::Bytes jpeg = photo();
  uint64_t line = sendToBob(*bob, r, "море.jpg", jpeg);
  ASSERT_NE(line, 0u);
  App& b = *bob->app;

  // The inline thumbnail that came with the message is sealed into the cache on arrival.
  ASSERT_GE(bob->rec.wait("media", [&](const base::Json& m) {
    return m["line"] == line && m["thumb"] == true && m["cached"] == false;
  }), 0);
  auto early = b.Thumb(line);
  ASSERT_TRUE(early.ok());
  EXPECT_TRUE(early->starts_with("data:image/jpeg;base64,")) << "from the inline thumbnail";

  EXPECT_EQ(b.FetchMedia(line + 1000).Text(), "файл не найден в истории");
  EXPECT_EQ(get(b, "/velmora-media/" + std::to_string(line)).Status, 404) << "not cached yet";

  // Two fetches at once download once; the second finds the first running or its copy.
  int before = srv_->Requests(proto::TypeFileDownload);
  size_t from = bob->rec.size();
  // Either call may return Ok early, because fetch leaves a transfer that is already registered to
  // its owner. Waiting for both futures means the one that did the work has finished too.
  auto one = std::async(std::launch::async, [&] { return b.FetchMedia(line); });
  auto two = std::async(std::launch::async, [&] { return b.FetchMedia(line); });
  EXPECT_TRUE(one.get().ok());
  EXPECT_TRUE(two.get().ok());
  ASSERT_GE(bob->rec.wait("media", [&](const base::Json& m) { return m["line"] == line && m["cached"] == true; }, from), 0);
  EXPECT_EQ(srv_->Requests(proto::TypeFileDownload) - before, 1) << "one chunk, fetched once";
  auto done = payloads(bob->rec, from, "transfer");
  ASSERT_FALSE(done.empty());
  // The ID is built from the line, and CancelTransfer is given the same form in a later test.
  EXPECT_EQ(done.back()["id"], "media-" + std::to_string(line));
  EXPECT_EQ(done.back()["state"], "done");
  EXPECT_EQ(done.back()["total"], jpeg.size());

  // The preview was made at the fetch; Thumb reads it back.
  auto thumb = b.Thumb(line);
  ASSERT_TRUE(thumb.ok());
  EXPECT_TRUE(thumb->starts_with("data:image/jpeg;base64,")) << thumb->substr(0, 40);
  auto page = b.ShowRoom(r, 10);
  ASSERT_TRUE(page.ok());
  const std::string view = page->ToJson().dump();
  EXPECT_NE(view.find("\"url\":\"/velmora-media/" + std::to_string(line) + "\""), std::string::npos) << view;

  // Served with the three headers, as a body that answers byte ranges; the use renews the copy.
  const std::string orig = mediaDirOf(b) + "/" + std::to_string(r) + "/";
  fs::path origPath;
  // Files on disk are named by attachment ID and not by line, so the copy is found by its
  // extension; the room holds a single file.
  for (const auto& e : fs::directory_iterator(orig)) {
    if (e.path().extension() == ".orig") origPath = e.path();
  }
  ASSERT_FALSE(origPath.empty());
  // Set back 48 hours and then expected to be less than about 24 hours old, a margin wide enough
  // that coarse file times cannot upset the check.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(origPath, old);
  WebResponse resp = get(b, "/velmora-media/" + std::to_string(line));
  EXPECT_EQ(resp.Status, 200);
  EXPECT_EQ(HeaderValue(resp.Header, "Content-Type"), "image/jpeg");
  EXPECT_EQ(HeaderValue(resp.Header, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(HeaderValue(resp.Header, "Content-Security-Policy"), "default-src 'none'; sandbox");
  EXPECT_EQ(HeaderValue(resp.Header, "Cache-Control"), "no-store");
  EXPECT_EQ(HeaderValue(resp.Header, "Accept-Ranges"), "bytes");
  // The copy on disk is sealed, so equal bytes show that the body decrypts as it is read.
  EXPECT_EQ(body(resp), std::string(jpeg.begin(), jpeg.end()));
  EXPECT_GT(fs::last_write_time(origPath), old + std::chrono::hours(24));
  WebResponse head = get(b, "/velmora-media/" + std::to_string(line), "HEAD");
  EXPECT_EQ(head.Status, 200);
  // HEAD must answer with the very headers of GET.
  EXPECT_EQ(head.Header, resp.Header);

  // Fetching again asks nothing of the server.
  before = srv_->Requests(proto::TypeFileDownload);
  EXPECT_TRUE(b.FetchMedia(line).ok());
  EXPECT_EQ(srv_->Requests(proto::TypeFileDownload), before);

  // The method is judged before the path: a POST gets 405 even where a GET of the same address
  // gets 404. A malformed number and an unknown line give the same answer.
  struct Refusal {
    const char *method, *path;
    int status;
    const char* text;
  } refusals[] = {
      {"GET", "/velmora-media/abc", 404, "404 page not found"},
      {"GET", "/velmora-media/", 404, "404 page not found"},
      {"GET", "/velmora-media/99999999", 404, "404 page not found"},
      {"POST", "/velmora-media/99999999", 405, "method not allowed"},
      {"POST", "/velmora-media/", 405, "method not allowed"},
  };
  for (const Refusal& tc : refusals) {
    WebResponse got = get(b, tc.path, tc.method);
    EXPECT_EQ(got.Status, tc.status) << tc.method << " " << tc.path;
    EXPECT_EQ(body(got), tc.text);
  }
  EXPECT_EQ(body(get(b, "/index.html")), "page") << "other paths go on to the page's files";

  // The copy is still on disk, but serving it needs the line's attachment from an open client.
  b.Lock();
  EXPECT_EQ(get(b, "/velmora-media/" + std::to_string(line)).Status, 404) << "locked";
}

TEST_F(MediaTest, DocumentsAndUnreadablePicturesAreNotServed) {
  makeApp();
  joined("alice");
  noShrink();
  auto bob = otherUser("bob");
  uint64_t r = room("файлы", {"bob"});
  base::Bytes pdf = base::ToBytes("%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n");
  // Starts with the signature of a JPEG, followed by 3,000 letters, so the first bytes look right
  // but there is no picture to decode.
  base::Bytes fake = base::ToBytes(std::string("\xFF\xD8\xFF\xE0") + std::string(3000, 'x'));
  for (const auto& [name, data] : {std::pair{"отчёт.pdf", pdf}, std::pair{"снимок.jpg", fake}}) {
    SCOPED_TRACE(name);
    uint64_t line = sendToBob(*bob, r, name, data);
    ASSERT_NE(line, 0u);
    // Both files are fetched and cached without complaint. Serving is decided separately, and the
    // 415 instead of a 404 shows the copy was found and turned down.
    ASSERT_TRUE(bob->app->FetchMedia(line).ok());
    WebResponse got = get(*bob->app, "/velmora-media/" + std::to_string(line));
    EXPECT_EQ(got.Status, 415);
    EXPECT_EQ(body(got), "unsupported media");
    auto thumb = bob->app->Thumb(line);
    ASSERT_TRUE(thumb.ok());
    EXPECT_EQ(*thumb, "") << "no picture: no thumbnail";
  }
}

TEST_F(MediaTest, DownloadsFromTheCacheAndTheServerAndExportedCopies) {
  makeApp();
  joined("alice");
  noShrink();
  auto bob = otherUser("bob");
  uint64_t r = room("загрузки", {"bob"});
  const base::Bytes jpeg = photo();
  const base::Bytes doc = base::ToBytes("отчёт за квартал");
  uint64_t pic = sendToBob(*bob, r, "море.jpg", jpeg);
  uint64_t pdf = sendToBob(*bob, r, "отчёт.txt", doc);
  App& b = *bob->app;
  const std::string dl = b.DownloadDir();

  // Not cached: from the server, with the transfer's events.
  size_t from = bob->rec.size();
  // This saves to the downloads folder without filling the cache, which is why the same line fails
  // once the connection is gone, at the end of the test.
  auto path = b.Download(pdf);
  ASSERT_TRUE(path.ok()) << path.error().Text();
  EXPECT_EQ(*path, dl + "/отчёт.txt");
  auto ev = payloads(bob->rec, from, "transfer");
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back()["id"], "down-" + std::to_string(pdf));
  EXPECT_EQ(ev.back()["state"], "done");
  EXPECT_EQ(ev.back()["path"], *path);

  // Cached: saved from the cache under a free name, asking the server nothing.
  ASSERT_TRUE(b.FetchMedia(pic).ok());
  fs::create_directories(dl);
  // Another file already holds the name, so the saved copy has to step aside to "(1)" and leave it
  // alone.
  std::ofstream(dl + "/море.jpg") << "чужой файл";
  int before = srv_->Requests(proto::TypeFileDownload);
  from = bob->rec.size();
  path = b.Download(pic);
  ASSERT_TRUE(path.ok()) << path.error().Text();
  EXPECT_EQ(*path, dl + "/море (1).jpg");
  EXPECT_EQ(srv_->Requests(proto::TypeFileDownload), before);
  ev = payloads(bob->rec, from, "transfer");
  // A save from the cache reports once, already finished, with no progress events before it.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["state"], "done");
  EXPECT_EQ(ev[0]["done"], jpeg.size());
  EXPECT_EQ(ev[0]["path"], *path);
  std::ifstream in(*path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(jpeg.begin(), jpeg.end()));

  // Exported hands out the saved copy while it is unchanged, and saves anew after an edit.
  auto first = b.Exported(pic);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, *path);
  EXPECT_EQ(*b.Exported(pic), *path);
  // Appending changes the saved copy, so it can no longer stand for the attachment. The edited
  // file stays where it is, and with the plain name and "(1)" taken the new copy becomes "(2)".
  std::ofstream(*path, std::ios::app) << "правка";
  auto again = b.Exported(pic);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, dl + "/море (2).jpg");

  EXPECT_EQ(b.ShowInFolder("море.jpg").Text(), "можно открыть только папку загрузок Velmora");
  // The text begins with the downloads folder, but the path climbs out of it, so a prefix
  // comparison would be fooled.
  EXPECT_EQ(b.ShowInFolder(dl + "/../x").Text(), "можно открыть только папку загрузок Velmora");
  EXPECT_EQ(b.Download(999999).error().Text(), "файл не найден в истории");

  size_t off = bob->rec.size();
  b.Suspend();
  // Waits until the App has noticed the loss, since a download started earlier could still get
  // through.
  ASSERT_GE(bob->rec.wait("status", [](const base::Json& st) { return !online(st); }, off), 0);
  EXPECT_EQ(b.Download(pdf).error().Text(), "нет связи с сервером, попробуйте через минуту") << "not cached";
  EXPECT_TRUE(b.Download(pic).ok()) << "cached: no connection needed";
}

TEST_F(MediaTest, StatsClearingAndAPruneThatKeepsAQueuedOwnPhoto) {
  makeApp();
  joined("alice");
  uint64_t r = room("кэш", {});
  // Offline, the queued message cannot be sent and stays in the outbox for the whole test.
  goOffline();
  auto c = cl();
  const base::Bytes jpeg = photo();
  store::Attachment queued{.ID = 4242, .Name = "q.jpg", .Size = jpeg.size(), .Key = base::RandomBytes(32), .Mime = "image/jpeg"};
  store::Attachment stray{.ID = 999, .Name = "s.jpg", .Size = jpeg.size(), .Key = base::RandomBytes(32), .Mime = "image/jpeg"};
  const std::string media = mediaDirOf(*app_);
  for (const auto* a : {&queued, &stray}) {
    // The copies are written directly, past keepOwnMedia, so no previews appear beside them and
    // the statistics can expect a single file.
    media::BytesReader src(jpeg);
    ASSERT_TRUE(keepSealedCopy(media, r, *a, src));
  }
  ASSERT_TRUE(c->Queue(r, store::Content{.File = queued}, "k1").ok());

  size_t from = rec_.size();
  // Called directly and not through a background task, so its effect on the disk is complete on
  // return.
  app_->pruneCache(*c);
  EXPECT_TRUE(fs::exists(mediaPath(media, r, queued.ID, ".orig"))) << "its message waits in the outbox";
  EXPECT_FALSE(fs::exists(mediaPath(media, r, stray.ID, ".orig"))) << "no line or queued message names it";
  auto ev = payloads(rec_, from, "media");
  ASSERT_EQ(ev.size(), 1u);
  // No line names the stray file, so the event has no "line" key.
  EXPECT_EQ(ev[0], base::Json::parse(R"({"room":)" + std::to_string(r) + R"(,"file":999,"thumb":false,"cached":false})"));

  auto stats = app_->GetCacheStats();
  ASSERT_TRUE(stats.ok());
  // The statistics count sealed bytes as they lie on disk, not the size of the picture.
  const int64_t onDisk = int64_t(sealedLayout(jpeg.size())->Length);
  EXPECT_EQ(stats->ToJson().dump(), R"({"total":)" + std::to_string(onDisk) + R"(,"files":1,"kinds":{"image":)" +
                                        std::to_string(onDisk) + R"(},"rooms":[{"room":)" + std::to_string(r) +
                                        R"(,"name":"кэш","bytes":)" + std::to_string(onDisk) + "}]}");

  // An unknown kind is an error, while a known kind or another room with nothing cached frees 0
  // bytes. Room 0 with an empty kind means everything, and the result is the number of bytes
  // freed.
  EXPECT_EQ(app_->ClearCache(0, "pictures").error().Text(), "неизвестный тип файлов");
  EXPECT_EQ(*app_->ClearCache(0, "thumb"), 0);
  EXPECT_EQ(*app_->ClearCache(r + 1, ""), 0);
  EXPECT_EQ(*app_->ClearCache(0, ""), onDisk);
  EXPECT_FALSE(fs::exists(media + "/" + std::to_string(r))) << "the empty room folder goes too";
  EXPECT_EQ(app_->GetCacheStats()->ToJson().dump(), R"({"total":0,"files":0,"kinds":{},"rooms":[]})");
}

TEST_F(MediaTest, AForwardOfACachedFileDownloadsNothing) {
  makeApp();
  joined("alice");
  noShrink();
  auto bob = otherUser("bob");
  uint64_t r = room("откуда", {"bob"}), r2 = room("куда", {"bob"});
  const base::Bytes jpeg = photo();
  uint64_t line = sendToBob(*bob, r, "вид.jpg", jpeg);
  App& b = *bob->app;
  ASSERT_TRUE(b.FetchMedia(line).ok());
  // Bob must have learned of the target room before he can forward into it.
  ASSERT_GE(bob->rec.wait("room", [&](const base::Json& v) { return v["id"] == r2; }), 0);
  int before = srv_->Requests(proto::TypeFileDownload);
  size_t from = bob->rec.size();
  // The source is bob's cached copy, so the forward uploads the file without first downloading it.
  base::Status st = b.ForwardMessages(r, {line}, r2);
  ASSERT_TRUE(st.ok()) << st.Text();
  EXPECT_EQ(srv_->Requests(proto::TypeFileDownload), before);
  auto ev = payloads(bob->rec, from, "transfer");
  ASSERT_FALSE(ev.empty());
  EXPECT_TRUE(ev.back()["id"].get<std::string>().starts_with("fwd-"));
  EXPECT_EQ(ev.back()["state"], "done");
  EXPECT_EQ(ev.back()["room"], r2);
  // The forwarded copy is bob's own media in the target room.
  int fwd = rec_.wait("message", [&](const base::Json& m) { return m["room"] == r2 && m["line"].contains("file"); });
  ASSERT_GE(fwd, 0);
  bool kept = false;
  for (const auto& e : fs::directory_iterator(mediaDirOf(b) + "/" + std::to_string(r2))) kept |= e.path().extension() == ".orig";
  EXPECT_TRUE(kept);
}

TEST_F(MediaTest, AutoloadFollowsTheModeAndTheMeteredFlag) {
  makeApp();
  joined("alice");
  noShrink();
  auto bob = otherUser("bob");
  uint64_t r = room("авто", {"bob"});
  uint64_t pic = sendToBob(*bob, r, "p.jpg", photo());
  uint64_t doc = sendToBob(*bob, r, "d.txt", base::ToBytes("text"));
  App& b = *bob->app;
  // The changed settings above belong to alice's App; bob's still has the defaults, "small"
  // normally and "off" when metered.
  b.SetMetered(true);
  auto started = b.AutoFetch(pic);
  ASSERT_TRUE(started.ok());
  EXPECT_FALSE(*started) << "metered and no metered mode stored: off";
  b.SetMetered(false);
  started = b.AutoFetch(doc);
  ASSERT_TRUE(started.ok());
  // The document is tiny, so its kind and not its size is what rules it out.
  EXPECT_FALSE(*started) << "a plain file is never fetched automatically";
  started = b.AutoFetch(pic);
  ASSERT_TRUE(started.ok());
  EXPECT_TRUE(*started);
  EXPECT_TRUE(fs::exists(mediaDirOf(b) + "/" + std::to_string(r)));
  // An unknown line is an error, unlike a file the rule passes over, which gives false.
  EXPECT_EQ(b.AutoFetch(999999).error().Text(), "файл не найден в истории");
}

TEST_F(MediaTest, AThirdFetchWaitsForASlotAndStopsWhenCancelled) {
  makeApp();
  joined("alice");
  noShrink();
  auto bob = otherUser("bob");
  uint64_t r = room("очередь", {"bob"});
  uint64_t lines[3];
  // These are plain files, which the autoload rule would skip, but a fetch by hand carries no
  // limit and takes any kind.
  for (int i = 0; i < 3; ++i) lines[i] = sendToBob(*bob, r, "f" + std::to_string(i) + ".bin", base::Bytes(100, uint8_t(i)));
  App& b = *bob->app;
  // Stalled downloads neither finish nor fail, so the first two fetches go on holding their slots.
  srv_->SetFault(proto::TypeFileDownload, {.Kind = testserver::Fault::kStall});
  const int before = srv_->Requests(proto::TypeFileDownload);
  size_t from = bob->rec.size();
  std::vector<std::future<base::Status>> running;
  for (int i = 0; i < 2; ++i) running.push_back(std::async(std::launch::async, [&, i] { return b.FetchMedia(lines[i]); }));
  // Both hold a slot once their chunk requests have reached the server.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polling is bounded at 10 seconds, so a request that never arrives ends in a failed assertion
  // and not in a hang.
  while (srv_->Requests(proto::TypeFileDownload) < before + 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(srv_->Requests(proto::TypeFileDownload), before + 2);
  auto third = std::async(std::launch::async, [&] { return b.FetchMedia(lines[2]); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "waits for a slot";
  // Cancelling works although nothing is being downloaded yet, because the transfer is registered
  // before it waits for a slot.
  b.CancelTransfer("media-" + std::to_string(lines[2]));
  base::Status st = third.get();
  EXPECT_EQ(st.Text(), "остановлено, можно продолжить позже");
  EXPECT_GE(bob->rec.wait("transfer", [&](const base::Json& t) {
    return t["id"] == "media-" + std::to_string(lines[2]) && t["state"] == "failed" &&
           t["error"] == "остановлено, можно продолжить позже";
  }, from), 0);
  // Clearing the cache takes their partial copies and stops every fetch into it.
  const std::string room = mediaDirOf(b) + "/" + std::to_string(r);
  // An unfinished download lies beside the final name with ".part" added. Both must exist before
  // the clearing, or their absence afterwards would prove nothing.
  auto part = [&](int i) {
    return fs::exists(room + "/" + std::to_string(b.client().value()->FindAttachment(lines[i]).File.ID) + ".orig.part");
  };
  ASSERT_TRUE(part(0) && part(1));
  auto freed = b.ClearCache(0, "");
  ASSERT_TRUE(freed.ok());
  EXPECT_FALSE(part(0) || part(1));
  // Clearing ends the stalled fetches with the same message as a cancel by hand, so the futures
  // return and the test can finish.
  for (auto& f : running) EXPECT_EQ(f.get().Text(), "остановлено, можно продолжить позже");
}

TEST_F(MediaTest, LockingStopsAFetch) {
  makeApp();
  joined("alice");
  auto bob = otherUser("bob");
  uint64_t r = room("замок", {"bob"});
  uint64_t line = sendToBob(*bob, r, "f.bin", base::Bytes(100, 7));
  App& b = *bob->app;
  srv_->SetFault(proto::TypeFileDownload, {.Kind = testserver::Fault::kStall});
  const int before = srv_->Requests(proto::TypeFileDownload);
  size_t from = bob->rec.size();
  auto running = std::async(std::launch::async, [&] { return b.FetchMedia(line); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Locking before the request is out could meet the fetch at its first step and give the
  // closed-account error instead.
  while (srv_->Requests(proto::TypeFileDownload) == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A transfer's context is derived from the App's stop signal, so locking reaches a fetch that is
  // waiting on the server.
  b.Lock();
  EXPECT_EQ(running.get().Text(), "остановлено, можно продолжить позже");
  EXPECT_GE(bob->rec.wait("transfer", [&](const base::Json& t) {
    return t["id"] == "media-" + std::to_string(line) && t["state"] == "failed";
  }, from), 0);
}

TEST_F(MediaTest, AnOwnSentPhotoIsCachedWithoutADownload) {
  makeApp();
  joined("alice");
  noShrink();
  // Nobody else is in the room, so the cached copy can come only from the sending side.
  uint64_t r = room("своё", {});
  const base::Bytes jpeg = photo();
  std::string path = file("своё.jpg", jpeg);
  ASSERT_TRUE(app_->SendFiles(r, {{.Path = path, .Name = "своё.jpg", .Size = int64_t(jpeg.size())}}, "", 0).ok());
  auto c = cl();
  uint64_t line = 0;
  {
    // The repository is read under the client's own lock, since the client may be writing to it at
    // the same time.
    std::lock_guard l(c->mu);
    auto got = c->Repo().Last(r, 0);
    ASSERT_TRUE(got.ok());
    for (const auto& ln : *got) {
      if (ln.File) line = ln.ID;
    }
  }
  ASSERT_NE(line, 0u);
  // Counted after the send, so neither serving the photo nor fetching it may add a request.
  int before = srv_->Requests(proto::TypeFileDownload);
  WebResponse resp = get(*app_, "/velmora-media/" + std::to_string(line));
  EXPECT_EQ(resp.Status, 200);
  // Compared with the size the sent attachment declares, which is the plaintext length and not
  // that of the sealed file.
  EXPECT_EQ(body(resp).size(), c->FindAttachment(line).File.Size);
  // Finds the copy made at sending and returns before a connection or a slot is needed.
  EXPECT_TRUE(app_->FetchMedia(line).ok());
  EXPECT_EQ(srv_->Requests(proto::TypeFileDownload), before);
}

}  // namespace
}  // namespace velmora::desktop
