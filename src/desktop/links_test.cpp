// The file-link texts and records made from the engine's state and the cards of lines.
#include "desktop/links.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "client/safe_name.h"
#include "desktop/link_files.h"
#include "xfer/errors.h"

namespace velmora::desktop {
namespace {

// Checks exact sentences, view fields and JSON against hand-built structs, with no engine or
// server behind them. cardLine and validCard supply a card that passes Valid, and the card tests
// change single fields to reach one rule at a time. Only the download folder test works with paths
// on disk. The expected texts are compared whole, so a changed word in links.cpp must be changed
// here too.
TEST(LinkTexts, Summary) {
  struct {
    int serving, moving;
    const char* want;
  } cases[] = {
      {0, 0, ""},
      {1, 0, "раздаётся 1 файл"},
      {3, 2, "раздаётся 3 файла · передаётся 2"},
      {11, 0, "раздаётся 11 файлов"},
      {12, 0, "раздаётся 12 файлов"},
      {21, 0, "раздаётся 21 файл"},
      {22, 0, "раздаётся 22 файла"},
      {25, 0, "раздаётся 25 файлов"},
      {111, 0, "раздаётся 111 файлов"},
      {0, 1, "передаётся 1"},
  };
  // The pair printed on failure tells which row broke.
  for (const auto& c : cases) EXPECT_EQ(linkSummaryText(c.serving, c.moving), c.want) << c.serving << "/" << c.moving;
}

TEST(LinkTexts, QuitText) {
  xfer::Offer offer{.ID = "aa", .Name = "film.mkv"};
  xfer::Get get{.ID = "bb"};
  // A name that tries to climb out of its folder shows that a get's name is cleaned before it
  // enters the text.
  get.Link.Name = "../отчёт.pdf";
  // Half sent but with speed 0, so this peer must not count as a moving transfer.
  xfer::Event seedIdle{.Offer = "aa", .Role = "seed", .State = "serving", .Total = 1000,
                       .Peers = {{.User = "boris", .Done = 500, .Bps = 0}}};
  xfer::Event seedBusy = seedIdle;
  // The finished peer stands first to prove that it is skipped and the next peer of the same event
  // is used: 420 of 1000 is 42 %.
  seedBusy.Peers = {{.User = "vera", .Done = 1000, .Bps = 0, .Finished = true}, {.User = "boris", .Done = 420, .Bps = 7}};
  xfer::Event connecting{.Offer = "bb", .Role = "get", .State = "connecting", .Done = 30, .Total = 100};
  xfer::Event running = connecting;
  running.State = "running";
  // A running get whose total is not known yet must read 0 % and not divide by zero.
  running.Total = 0;
  const std::string tail = ". Если выйти, закачка встанет до следующего запуска.";
  std::string name = client::SafeName("../отчёт.pdf");
  // The idle seed comes first but yields no text, so the get behind it is named.
  EXPECT_EQ(linkQuitText({seedIdle, connecting}, {offer}, {get}), "Скачано 30 % файла «" + name + "»" + tail);
  // Both events would fit here, and the first in order wins.
  EXPECT_EQ(linkQuitText({seedBusy, connecting}, {offer}, {get}), "boris скачал(а) 42 % файла «film.mkv»" + tail);
  EXPECT_EQ(linkQuitText({running}, {}, {get}), "Скачано 0 % файла «" + name + "»" + tail);
  EXPECT_EQ(linkQuitText({seedIdle}, {offer}, {}), "Идёт передача большого файла. Если выйти, она встанет до следующего запуска.");
}

// The default device 9 equals the self passed in the film case below, which makes that card Mine.
store::Line cardLine(store::FileLink l, uint64_t device = 9) {
  store::Line line;
  line.ID = 4;
  line.Device = device;
  line.Link = std::move(l);
  return line;
}

// The lengths of offer, hash and key matter: they are what lets Valid hold until a test spoils
// one.
store::FileLink validCard(std::string name) {
  store::FileLink l;
  l.Offer = base::Bytes(16, 0xab);
  l.Name = std::move(name);
  l.Size = 100;
  l.Hash = base::Bytes(32, 1);
  l.Key = base::Bytes(32, 2);
  l.Expires = 1000;
  return l;
}

TEST(LinkViews, Cards) {
  EXPECT_FALSE(linkViewOf(store::Line{}, 9));

  store::FileLink film = validCard("film.mp4");
  film.Mime = "video/mp4";
  // Over the limit of 30000, so the sound height of 720 must vanish with it, while the duration
  // stays.
  film.Width = 40'000;
  film.Height = 720;
  film.Duration = 5000;
  auto v = linkViewOf(cardLine(film), 9);
  ASSERT_TRUE(v);
  // Sixteen bytes of 0xab become 32 hex digits.
  EXPECT_EQ(v->Offer, "abababababababababababababababab");
  EXPECT_EQ(v->Kind, "video");
  EXPECT_EQ(v->Width, 0u);
  EXPECT_EQ(v->Height, 0u);
  EXPECT_EQ(v->Duration, 5000u);
  EXPECT_TRUE(v->Mine);
  EXPECT_TRUE(v->Valid);
  auto j = v->ToJson();
  EXPECT_FALSE(j.contains("width"));
  EXPECT_FALSE(j.contains("program"));
  EXPECT_EQ(j["mine"], true);

  store::FileLink doc = validCard("notes.txt");
  // A card may claim a length and a size for a plain text file, and the view must ignore them.
  doc.Duration = 5000;
  doc.Width = 10;
  doc.Height = 10;
  v = linkViewOf(cardLine(doc, 0), 0);
  EXPECT_EQ(v->Kind, "file");
  EXPECT_EQ(v->Duration, 0u);
  EXPECT_EQ(v->Width, 0u);
  EXPECT_FALSE(v->Mine);  // device 0 is nobody

  // Upper case and not one of the phone's package formats, so this goes through Runnable.
  EXPECT_TRUE(linkViewOf(cardLine(validCard("setup.EXE")), 1)->Program);
  EXPECT_TRUE(linkViewOf(cardLine(validCard("app.apk")), 1)->Program);
  // Only the last extension counts.
  EXPECT_FALSE(linkViewOf(cardLine(validCard("setup.exe.txt")), 1)->Program);
  store::FileLink broken = validCard("x.bin");
  // A card without its hash still gives a view, only with Valid false, so the line can show it.
  broken.Hash.clear();
  EXPECT_FALSE(linkViewOf(cardLine(broken), 1)->Valid);
}

TEST(LinkViews, CardNamesStayInTheDownloadFolder) {
  // The process id keeps test runs at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("velmora-linknames-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  for (const char* name : {"../../.bashrc", "/etc/x", "a\\b", "..", ""}) {
    auto p = uniquePath(dir.string(), client::SafeName(name));
    ASSERT_TRUE(p.ok()) << name;
    // An equal parent proves that no separator survived in the name, whether from a climbing, an
    // absolute or an empty one.
    EXPECT_EQ(std::filesystem::path(*p).parent_path(), dir) << name << " -> " << *p;
    std::string base = std::filesystem::path(*p).filename().string();
    EXPECT_NE(base, "..");
    EXPECT_NE(base, ".");
    EXPECT_EQ(base.find('/'), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

TEST(LinkChecks, Table) {
  proto::LinkInfo relays{.Allowed = true, .MinMB = 100, .Kbps = 800};
  // The server's answer is passed on purpose, to show that a support channel ignores it.
  auto support = linkCheckOf("a.bin", 10, true, relays, {});
  EXPECT_TRUE(support.Support);
  EXPECT_FALSE(support.Allowed);
  EXPECT_EQ(support.MaxMB, 0);

  auto huge = linkCheckOf("a.bin", (int64_t(1) << 36) + 1, false, relays, {});
  EXPECT_TRUE(huge.Huge);
  EXPECT_TRUE(huge.TooBig);
  EXPECT_FALSE(linkCheckOf("a.bin", int64_t(1) << 36, false, relays, {}).Huge);

  // Exactly 100 MB, the largest size that is not TooBig under MinMB 100. The last check of this
  // group adds one byte.
  auto small = linkCheckOf("a.bin", 100 << 20, false, relays, {"boris"});
  EXPECT_FALSE(small.TooBig);
  EXPECT_TRUE(small.Allowed);
  EXPECT_TRUE(small.Relay);
  EXPECT_EQ(small.Old, std::vector<std::string>{"boris"});
  EXPECT_TRUE(linkCheckOf("a.bin", (100 << 20) + 1, false, relays, {}).TooBig);

  // Without an answer MaxMB stays 0, so even 2^40 bytes is not TooBig. Allowed false is what stops
  // the offer.
  auto noAnswer = linkCheckOf("a.bin", int64_t(1) << 40, false, std::nullopt, {});
  EXPECT_FALSE(noAnswer.Allowed);
  EXPECT_FALSE(noAnswer.TooBig);

  // Converting to base::Json sorts the keys, so the expected text is alphabetical and not in
  // ToJson's order. The keys old and huge must be absent.
  EXPECT_EQ(base::DumpJson(base::Json(linkCheckOf("a.bin", 5, false, relays, {}).ToJson())),
            R"({"allowed":true,"maxMB":100,"name":"a.bin","relay":true,"size":5,"support":false,"tooBig":false})");
}

TEST(LinkTexts, DownloadErrors) {
  EXPECT_EQ(downloadError(xfer::spaceError(int64_t(5) << 20, -3)).Text(), "не хватает места: нужно 5,0 МБ, свободно 0 Б");
  EXPECT_EQ(downloadError(xfer::spaceError(2048, 1024)).Text(), "не хватает места: нужно 2 КБ, свободно 1 КБ");
  EXPECT_EQ(downloadError(xfer::ErrBadCard), ErrBadLink);
  // Wrapped in another error, the card error must still be recognised.
  EXPECT_EQ(downloadError(base::Errorf("%w", xfer::ErrBadCard)), ErrBadLink);
  base::Error other = base::Error::New("x");
  EXPECT_EQ(downloadError(other), other);
}

TEST(LinkSettingsRecord, DaysAndJson) {
  for (int64_t d : {1, 3, 7, 30}) EXPECT_EQ(linkDays(d), d);
  for (int64_t d : {0, -1, 2, 14, 31}) EXPECT_EQ(linkDays(d), 7) << d;
  // chargingOnly is left out on purpose, to show that a missing key keeps its default.
  auto s = LinkSettings::FromJson(base::Json::parse(R"({"days":3,"dir":"/d","direct":false,"awake":true,"mobileData":true})"));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Days, 3);
  EXPECT_FALSE(s->Direct);
  EXPECT_TRUE(s->MobileData);
  EXPECT_FALSE(s->ChargingOnly);
  EXPECT_FALSE(LinkSettings::FromJson(base::Json::parse(R"({"days":"7"})")).ok());
  EXPECT_FALSE(LinkSettings::FromJson(base::Json::parse("[]")).ok());
}

}  // namespace
}  // namespace velmora::desktop
