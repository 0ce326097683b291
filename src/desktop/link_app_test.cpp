// File links between two Apps over the test server: offering with preparation events, the cards on
// both sides, downloading over the relay and over a loopback "home network", what deleting a card
// line stops, refusing to open a program, locking, keeping awake, and the link settings.
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "desktop/conversation_test.h"
#include "desktop/link_files.h"
#include "desktop/system.h"
#include "proto/types.h"

namespace velmora::desktop {
namespace {

// Polls every 25 ms for up to 800 rounds, about 20 seconds, then asks once more and returns that
// last answer, so a timeout shows as a plain false for the caller to assert on. The predicate runs
// on the test thread while the Apps work on theirs, so it must lock what it shares with their
// hooks.
bool eventuallyTrue(const std::function<bool()>& f) {
  for (int i = 0; i < 800; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return f();
}

// Two accounts on one test server: alice is the base fixture's App with its recorder, boris a peer
// with an App and a recorder of his own. Tests take a recorder's size before an action and wait
// from that position, so an event that arrives during the call is not missed and an older one does
// not match.
class LinkAppTest : public ConversationTest {
 protected:
  void SetUp() override {
    ConversationTest::SetUp();
    // The switch belongs to the whole process, not to one App, so its former value is kept for
    // TearDown; without that the setting would leak into tests that run later.
    was_ = client::ReceivesFileLinks.exchange(true);
    serverWith(proto::FeatureFileLinks | proto::FeatureMutations);
  }
  void TearDown() override {
    // Boris's App goes before the base tears down, and the process-wide switch is put back last,
    // after both steps.
    bob_.reset();
    ConversationTest::TearDown();
    client::ReceivesFileLinks = was_;
  }

  std::string file(const std::string& name, size_t size) {
    std::filesystem::create_directories(dir_ / "src");
    std::string path = (dir_ / "src" / name).string();
    std::ofstream out(path, std::ios::binary);
    // Byte i is (i * 131 + 7) % 251, so the file starts 7, 138, 18. The pattern repeats only after
    // 251 bytes, which makes a lost, swapped or shifted piece visible when the download is
    // compared, unless it moved by a multiple of 251.
    for (size_t i = 0; i < size; ++i) out.put(char((i * 131 + 7) % 251));
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so comparing it with a non-empty
    // source fails instead of crashing.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // alice (this App) and boris in one room; both Apps with the given edits.
  uint64_t pair(std::function<void(AppOptions&)> alice = nullptr) {
    // The edit reaches alice's App alone; boris starts with the usual options, and a test that
    // needs others for him calls reopenBob afterwards.
    makeApp(alice);
    joined("alice");
    bob_ = otherUser("boris");
    // Taken before the room is made, since boris may hear of it while room() is still running.
    size_t from = bob_->rec.size();
    uint64_t r = room("файлы", {"boris"});
    EXPECT_GE(bob_->rec.wait("room", [&](const base::Json& j) { return j.value("id", uint64_t(0)) == r; }, from), 0);
    return r;
  }

  // The line of boris's history that carries a card for `name`, waited for.
  store::Line bobsCard(uint64_t r, const std::string& name) {
    store::Line found;
    auto c = bob_->app->client();
    EXPECT_TRUE(c.ok());
    // Up to 400 rounds of 25 ms, about 10 seconds. The inner loop does not stop at the first
    // match, so with several cards of one name the last in the history wins. On a timeout the
    // check below fails but the test goes on with a line whose ID is 0.
    for (int i = 0; i < 400 && found.ID == 0; ++i) {
      for (const auto& l : (*c)->History(r)) {
        if (l.Link && l.Link->Name == name) found = l;
      }
      if (found.ID == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_NE(found.ID, 0u) << name;
    return found;
  }

  static std::function<bool(const base::Json&)> state(const std::string& s, const std::string& role = "") {
    return [s, role](const base::Json& j) {
      return j.value("state", "") == s && (role.empty() || j.value("role", "") == role);
    };
  }

  // boris's App again over his account, with `edit` applied to its options.
  void reopenBob(const std::function<void(AppOptions&)>& edit) {
    // The old App must be gone before a new one opens the same state file. The peer is replaced as
    // a whole, so its recorder starts empty and positions taken from the old one mean nothing. The
    // ASSERTs here leave only this helper, not the test that called it.
    bob_.reset();
    AppOptions o = options();
    o.StatePath = (dir_ / "boris" / "state.bin").string();
    bob_ = std::make_unique<peer>();
    o.Emit = bob_->rec.emitter();
    edit(o);
    bob_->app = std::make_unique<App>(std::move(o));
    ASSERT_TRUE(bob_->app->Unlock(kPass).ok());
    ASSERT_GE(bob_->rec.wait("status", online), 0);
  }

  bool was_ = false;
  std::unique_ptr<peer> bob_;
};

TEST_F(LinkAppTest, OfferDownloadOverTheRelayAndWhatFollows) {
  uint64_t r = pair();
  std::string src = file("report.pdf", 700'000);
  app_->Handed({src});

  // Not handed to the page: refused before anything is read.
  EXPECT_EQ(app_->SendLink(r, file("other.bin", 10), "").Text(), "файл не добавлен в окне Velmora: добавьте его снова");

  size_t from = rec_.size();
  ASSERT_TRUE(app_->SendLink(r, src, "KEY0123456789abc").ok());
  // No wait is needed: SendLink emits its preparation events itself and returns only after the
  // last of them.
  auto preps = payloads(rec_, from, "filelink");
  ASSERT_GE(preps.size(), 2u);
  // Until the file is prepared there is no offer id, so these events carry "prep-" and the key the
  // caller passed; later events carry the hex of the card's offer bytes.
  EXPECT_EQ(preps.front()["offer"], "prep-KEY0123456789abc");
  EXPECT_EQ(preps.front()["state"], "preparing");
  EXPECT_EQ(preps.front()["role"], "seed");
  EXPECT_EQ(preps.back()["state"], "prepared");

  // alice's own card: a view of its own, text emptied, marked as hers.
  auto own = cl()->History(r);
  ASSERT_FALSE(own.empty());
  ASSERT_TRUE(own.back().Link);
  std::string offer = base::Hex(own.back().Link->Offer);
  ASSERT_GE(rec_.wait("filelink", [&](const base::Json& j) { return j["offer"] == offer && j["state"] == "serving"; }, from), 0);
  auto views = app_->OpenRoom(r, 20);
  ASSERT_TRUE(views.ok());
  ASSERT_TRUE(views->back().Link);
  EXPECT_EQ((*views->back().Link)["mine"], true);
  EXPECT_EQ(views->back().Text, "");
  EXPECT_EQ(app_->LinkSummary(), "раздаётся 1 файл");
  // The engine learnt the card's line from the sent message.
  ASSERT_TRUE(eventuallyTrue([&] { return !app_->LinkShares().empty() && app_->LinkShares()[0].Line == own.back().ID; }));
  EXPECT_EQ(app_->LinkShares()[0].RoomName, "файлы");
  EXPECT_EQ(app_->LinkShares()[0].State, "serving");

  // boris's card: not his, downloadable.
  store::Line card = bobsCard(r, "report.pdf");
  auto bviews = bob_->app->OpenRoom(r, 20);
  ASSERT_TRUE(bviews.ok());
  ASSERT_TRUE(bviews->back().Link);
  EXPECT_FALSE(bviews->back().Link->contains("mine"));
  // Alice's line carries her own device id, so the call is refused before the engine is asked to
  // download anything.
  EXPECT_EQ(app_->LinkDownload(r, own.back().ID).Text(), "этот файл раздаёт это устройство");

  size_t bfrom = bob_->rec.size();
  ASSERT_TRUE(bob_->app->LinkDownload(r, card.ID).ok());
  int done = bob_->rec.wait("filelink", [&](const base::Json& j) { return j["offer"] == offer && j["state"] == "done"; },
                            bfrom, std::chrono::seconds(60));
  ASSERT_GE(done, 0);
  std::string final = bob_->rec.all()[size_t(done)].second.value("final", "");
  EXPECT_EQ(std::filesystem::path(final).filename(), "report.pdf");
  EXPECT_EQ(read(final), read(src));
  auto fin = bob_->app->LinkFinal(offer);
  ASSERT_TRUE(fin.ok()) << fin.error().Text();
  EXPECT_EQ(*fin, final);
  // Both on the same real address: no home network of their own, so the bytes went through the relay.
  std::set<std::string> paths;
  // The two sides report the path differently: the downloader at the top level of its event, the
  // seeder inside each entry of "peers". Both are gathered into one set, so a single event naming
  // another path would fail the comparison below.
  for (const auto& j : payloads(bob_->rec, bfrom, "filelink")) {
    if (j.contains("path")) paths.insert(j["path"].get<std::string>());
  }
  for (const auto& j : payloads(rec_, 0, "filelink")) {
    for (const auto& p : j.value("peers", base::Json::array())) {
      if (p.contains("path")) paths.insert(p["path"].get<std::string>());
    }
  }
  EXPECT_EQ(paths, std::set<std::string>{"server"});
  // alice sees him finish.
  ASSERT_GE(rec_.wait("filelink", [&](const base::Json& j) {
    return j["offer"] == offer && j.contains("peers") && j["peers"].size() == 1 && j["peers"][0].value("finished", false);
  }), 0);

  // A second download of the same card lands beside the first.
  ASSERT_TRUE(bob_->app->LinkForget(offer).ok());
  bfrom = bob_->rec.size();
  ASSERT_TRUE(bob_->app->LinkDownload(r, card.ID).ok());
  done = bob_->rec.wait("filelink", [&](const base::Json& j) { return j["offer"] == offer && j["state"] == "done"; }, bfrom,
                        std::chrono::seconds(60));
  ASSERT_GE(done, 0);
  std::string second = bob_->rec.all()[size_t(done)].second.value("final", "");
  EXPECT_EQ(std::filesystem::path(second).filename(), "report (2).pdf");
  EXPECT_EQ(read(second), read(src));

  // Deleting someone else's card line stops nothing; deleting one's own stops its offer.
  store::Line theirs = card;
  // Only this copy of the line is changed. With Own false, linkDeleted returns before it looks at
  // the offers, and as it runs on this thread the state can be checked at once.
  theirs.Own = false;
  theirs.Deleted = true;
  app_->linkDeleted(r, theirs);
  EXPECT_EQ(app_->LinkShares()[0].State, "serving");
  from = rec_.size();
  // Here the real deletion is used, so the test also covers the way from the deleted line to the
  // engine's Stop; that is why the "stopped" event is waited for.
  ASSERT_TRUE(app_->DeleteMessages(r, {own.back().ID}, true).ok());
  ASSERT_GE(rec_.wait("filelink", [&](const base::Json& j) { return j["offer"] == offer && j["state"] == "stopped"; }, from), 0);
  EXPECT_EQ(app_->LinkShares()[0].State, "stopped");

  // Locking stops the engine.
  app_->Lock();
  // Without an engine the lists come back empty and the counts zero, while a call that acts on a
  // transfer answers with an error.
  EXPECT_TRUE(app_->LinkStates().empty());
  EXPECT_EQ(app_->LinkStop(offer).Text(), ErrNoLinks.Text());
  EXPECT_EQ(app_->LinksBusy(), 0);
  EXPECT_EQ(app_->LinkSummary(), "");
}

TEST_F(LinkAppTest, ProgramsAreNotOpenedAndTheComputerStaysAwakeOnlyWhileBytesMove) {
  std::mutex mu;
  std::vector<bool> awake;
  uint64_t r = pair();
  reopenBob([&](AppOptions& o) {
    o.KeepAwake = [&](bool on) {
      // The hook is called from whichever thread reports a transfer event, so the list is guarded
      // against the reads made by the test.
      std::lock_guard l(mu);
      awake.push_back(on);
    };
  });
  std::string src = file("setup.exe", 300'000);
  app_->Handed({src});
  ASSERT_TRUE(app_->SendLink(r, src, "").ok());
  store::Line card = bobsCard(r, "setup.exe");
  std::string offer = base::Hex(card.Link->Offer);
  size_t bfrom = bob_->rec.size();
  ASSERT_TRUE(bob_->app->LinkDownload(r, card.ID).ok());
  ASSERT_GE(bob_->rec.wait("filelink", [&](const base::Json& j) { return j["offer"] == offer && j["state"] == "done"; },
                           bfrom, std::chrono::seconds(60)), 0);
  // The engine's event handler emits first and decides about staying awake afterwards, so "done"
  // can be seen before the closing false arrives.
  ASSERT_TRUE(eventuallyTrue([&] {
    std::lock_guard l(mu);
    return !awake.empty() && !awake.back();
  }));
  {
    std::lock_guard l(mu);
    EXPECT_EQ(awake.front(), true);
    // linksMoved passes on a wish only when it differs from the one before, so the list must
    // alternate: true, false, perhaps true and false again.
    for (size_t i = 1; i < awake.size(); ++i) EXPECT_NE(awake[i], awake[i - 1]) << "a wish passed on twice";
  }

  System sys(*bob_->app, [](const std::string&, const base::Json&) {});
  // No Open hook is set yet, so the answer is that opening is not possible here; the kind of file
  // is judged only once a hook exists.
  EXPECT_EQ(sys.LinkOpen(offer).Text(), ErrNotHere.Text());
  std::vector<std::string> opened;
  Hooks h;
  h.Open = [&](const std::string& p) {
    opened.push_back(p);
    return base::Status::Ok();
  };
  sys.SetHooks(h);
  EXPECT_EQ(sys.LinkOpen(offer).Text(), ErrRunnable.Text());
  EXPECT_EQ(sys.LinkOpen("00").Text(), ErrFinalMissing.Text());
  EXPECT_TRUE(opened.empty());
  auto fin = bob_->app->LinkFinal(offer);
  ASSERT_TRUE(fin.ok());
  // A finished download whose file has vanished gives ErrFinalGone, unlike an id with no finished
  // download, which gives ErrFinalMissing as with "00" above.
  std::filesystem::remove(*fin);
  EXPECT_EQ(bob_->app->LinkFinal(offer).error().Text(), ErrFinalGone.Text());
}

TEST_F(LinkAppTest, DirectOverALoopbackHomeNetwork) {
  auto lan = [](uint32_t last) {
    return [last](AppOptions& o) {
      o.LinkPlatform = fixedNets(std::make_shared<osLinks>(), {xfer::Prefix{.Addr = (127u << 24) | last, .Bits = 8}});
      // Accepts an address when its first byte is 127, which lets the engine use loopback for this
      // test.
      o.LinkUsable = [](uint32_t a) { return (a >> 24) == 127; };
    };
  };
  uint64_t r = pair(lan(2));
  reopenBob(lan(3));
  std::string src = file("film.mkv", 2'000'000);
  app_->Handed({src});
  ASSERT_TRUE(app_->SendLink(r, src, "").ok());
  store::Line card = bobsCard(r, "film.mkv");
  std::string offer = base::Hex(card.Link->Offer);
  size_t bfrom = bob_->rec.size();
  ASSERT_TRUE(bob_->app->LinkDownload(r, card.ID).ok());
  int done = bob_->rec.wait("filelink", [&](const base::Json& j) { return j["offer"] == offer && j["state"] == "done"; },
                            bfrom, std::chrono::seconds(60));
  ASSERT_GE(done, 0);
  EXPECT_EQ(read(bob_->rec.all()[size_t(done)].second.value("final", "")), read(src));
  // The seeder's record of the peer names the pipe it used.
  bool direct = false;
  // One mention of "direct" on either side is enough, whether in the seeder's peers or in the
  // downloader's own events; the relay may still have carried some of the bytes.
  for (const auto& j : payloads(rec_, 0, "filelink")) {
    if (j["offer"] != offer || !j.contains("peers")) continue;
    for (const auto& p : j["peers"]) direct = direct || p.value("path", "") == "direct";
  }
  for (const auto& j : payloads(bob_->rec, bfrom, "filelink")) direct = direct || j.value("path", "") == "direct";
  EXPECT_TRUE(direct);
}

TEST_F(LinkAppTest, Settings) {
  makeApp();
  joined("alice");
  // Written straight into the stored settings, past the check in SaveLinkSettings. 14 is not one
  // of the offered terms, so reading it back gives 7.
  cl()->UpdateLocalSettings([](store::LocalSettings& l) { l.LinkDays = 14; });
  auto s = app_->GetLinkSettings();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Days, 7);
  EXPECT_EQ(s->Dir, (dir_ / "downloads").string());
  EXPECT_TRUE(s->Direct);
  EXPECT_TRUE(s->Awake);
  LinkSettings bad = *s;
  bad.Days = 14;
  EXPECT_EQ(app_->SaveLinkSettings(bad), ErrLinkDays);
  // Days must be valid again, because they are checked before the folder and would hide the
  // folder's error. Neither folder below starts at the root, so both count as relative, the
  // content address included.
  bad.Days = 3;
  bad.Dir = "content://downloads";
  EXPECT_EQ(app_->SaveLinkSettings(bad), ErrLinkDirRelative);
  bad.Dir = "Загрузки";
  EXPECT_EQ(app_->SaveLinkSettings(bad), ErrLinkDirRelative);

  LinkSettings good = *s;
  good.Days = 30;
  good.Direct = false;
  ASSERT_TRUE(app_->SaveLinkSettings(good).ok());
  EXPECT_EQ(cl()->LocalSettings().LinkDir, "");  // the downloads folder itself is kept as "follow it"
  EXPECT_EQ(cl()->LocalSettings().LinkDays, 30);
  EXPECT_TRUE(cl()->LocalSettings().NoLinkDirect);
  // This folder is never created: saving checks only that the path is absolute.
  good.Dir = (dir_ / "elsewhere").string();
  ASSERT_TRUE(app_->SaveLinkSettings(good).ok());
  EXPECT_EQ(app_->GetLinkSettings()->Dir, good.Dir);

  // The four calls share one signature and the same answer for an unknown id. LinkForget stands
  // apart below, since forgetting something that is not there counts as success.
  for (auto op : {&App::LinkPause, &App::LinkResume, &App::LinkCancel, &App::LinkStop}) {
    EXPECT_EQ(((*app_).*op)("00112233445566778899aabbccddeeff").Text(), "передача не найдена");
  }
  EXPECT_TRUE(app_->LinkForget("00112233445566778899aabbccddeeff").ok());

  app_->Lock();
  // The settings need only the open client, the file check needs the engine, so a locked App
  // answers with two different errors.
  EXPECT_EQ(app_->GetLinkSettings().error(), ErrAccountClosed);
  EXPECT_EQ(app_->SaveLinkSettings(good), ErrAccountClosed);
  EXPECT_EQ(app_->GetLinkCheck(1, "/x").error(), ErrNoLinks);
}

// A platform whose Wi-Fi and charger answers the test sets.
class switchedPlatform final : public LinkPlatform {
 public:
  // Only the two flags matter here. Opening a source or a sink is refused, no local networks are
  // reported, and free space is a fixed 2^40 bytes, so no real file is touched.
  bool wifi = true, charging = true;
  bool Charging() override { return charging; }
  void Discard(const std::string&) override {}
  base::Result<std::string> Finish(const std::string&, const std::string& dest) override { return dest; }
  base::Result<int64_t> FreeSpace(const std::string&) override { return int64_t(1) << 40; }
  std::vector<xfer::Prefix> LocalNets() override { return {}; }
  bool OnWifi() override { return wifi; }
  base::Result<std::unique_ptr<xfer::Sink>> OpenSink(const std::string&, bool) override { return ErrNotRegular; }
  base::Result<std::unique_ptr<xfer::Source>> OpenSource(const std::string&) override { return ErrNotRegular; }
};

TEST_F(LinkAppTest, ServingFollowsTheMobileAndChargerSettings) {
  makeApp();
  joined("alice");
  auto p = std::make_shared<switchedPlatform>();
  // The host is asked directly, without a transfer, so each answer depends only on the flags and
  // on the settings stored at that moment.
  appLinkHost host(p, app_.get(), cl());
  EXPECT_TRUE(host.Allowed().Yes);
  EXPECT_FALSE(host.InCall());
  p->wifi = false;
  EXPECT_FALSE(host.Allowed().Yes);
  EXPECT_EQ(host.Allowed().Retry, std::chrono::seconds(300));
  cl()->UpdateLocalSettings([](store::LocalSettings& l) { l.LinkMobileData = true; });
  EXPECT_TRUE(host.Allowed().Yes);
  p->charging = false;
  // Losing the charger changes nothing until LinkChargingOnly is set; the same state is refused
  // two lines further on.
  EXPECT_TRUE(host.Allowed().Yes);
  cl()->UpdateLocalSettings([](store::LocalSettings& l) { l.LinkChargingOnly = true; });
  EXPECT_FALSE(host.Allowed().Yes);
  p->charging = true;
  EXPECT_TRUE(host.Allowed().Yes);
}

TEST_F(LinkAppTest, CheckReadsOnlyHandedRegularFiles) {
  makeApp();
  joined("alice");
  uint64_t r = room("проверка", {});
  std::string src = file("архив.zip", 4096);
  EXPECT_EQ(app_->GetLinkCheck(r, src).error().Text(), "файл не добавлен в окне Velmora: добавьте его снова");
  app_->Handed({src});
  auto c = app_->GetLinkCheck(r, src);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(c->Name, "архив.zip");
  EXPECT_EQ(c->Size, 4096);
  EXPECT_TRUE(c->Allowed);
  EXPECT_FALSE(c->Huge);
  std::string fifo = (dir_ / "src" / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string gone = (dir_ / "src" / "нет.bin").string();
  // Handing over records the paths without looking at them, so a pipe and a missing file get past
  // the first refusal and reach the step that opens them.
  app_->Handed({fifo, gone});
  EXPECT_EQ(app_->GetLinkCheck(r, fifo).error(), ErrLinkUnreadable);  // at once: a pipe never blocks it
  EXPECT_EQ(app_->GetLinkCheck(r, gone).error(), ErrLinkUnreadable);
  // SendLink wraps the system's own reason into its message, while GetLinkCheck gives one fixed
  // error for whatever cannot be read.
  EXPECT_EQ(app_->SendLink(r, gone, "").Text(), "файл не прочитался: open " + gone + ": No such file or directory");
  EXPECT_TRUE(app_->LinkStates().empty());
}

}  // namespace
}  // namespace velmora::desktop
