/*
 * Drives System through a fake app, a fake clock and counting hooks, and checks what comes back:
 * return values, recorded events, hook counts and the contents of window.json. The fixture's
 * make() can be called more than once in a test; each System then works over the same directory,
 * which is how stored settings are shown to survive. Tests move state by writing to app_ and
 * clock_ between calls, so the order of the steps is part of what they check. The tests after the
 * fixture's need no state and compare pure functions with tables of inputs and expected texts or
 * sizes.
 */
#include "desktop/system.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "client/safe_name.h"
#include "desktop/indicator.h"
#include "desktop/notice.h"
#include "desktop/placement.h"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The app that System asks about the account. Tests write its public fields directly to lock or
// unlock it, make a transfer busy or set a quit warning, and the next call into System sees the
// new values.
class TestApp : public NoApp {
 public:
  explicit TestApp(std::string state) : NoApp(std::move(state)) {}
  AppStatus Status() override { return st; }
  std::optional<OpenAccount> Account() override {
    if (!st.Unlocked) return std::nullopt;
    return OpenAccount{"h", "ann"};
  }
  // Room 5 is the only known room; any other number gives no member list. Links and notification
  // clicks that should lead somewhere therefore use 5.
  std::optional<std::vector<std::string>> RoomMembers(uint64_t room) override {
    if (room == 5) return std::vector<std::string>{"ann"};
    return std::nullopt;
  }
  void Lock() override { ++locks; }
  int LinksBusy() override { return busy; }
  std::string LinkQuitText() override { return quitText; }
  AppStatus st;
  int locks = 0;
  int busy = 0;
  std::string quitText;
};

class SystemTest : public ::testing::Test {
 protected:
  // dir_ is declared before app_, so it is already built when app_'s path is made from it. The
  // process id keeps test programs running side by side apart, and the removal clears what an
  // earlier process with the same id may have left.
  SystemTest()
      : dir_(fs::temp_directory_path() / ("velmora-system-" + std::to_string(::getpid()))),
        app_((dir_ / "state.bin").string()) {
    fs::remove_all(dir_);
  }
  ~SystemTest() override { fs::remove_all(dir_); }
  // Builds another System over the same app, clock and directory. The callbacks capture the
  // fixture, so the result must not outlive it, and events and hook counts of several Systems in
  // one test add up in the same members.
  std::unique_ptr<System> make() {
    auto s = std::make_unique<System>(app_, [this](const std::string& n, const base::Json& p) {
      events_.emplace_back(n, p);
    }, clock_);
    Hooks h;
    h.Platform = "linux";
    h.Tray = true;
    h.Hide = [this] { ++hides_; };
    h.Show = [this] { ++shows_; };
    h.Quit = [this] { ++quits_; };
    s->SetHooks(h);
    return s;
  }
  fs::path dir_;
  TestApp app_;
  base::FakeClock clock_;
  std::vector<std::pair<std::string, base::Json>> events_;
  int hides_ = 0, shows_ = 0, quits_ = 0;
};

// BeforeClose answers true to keep the window open and false to let it close. The first call asks,
// and a second one within the minute counts as the user insisting.
TEST_F(SystemTest, CloseQuestionTimeline) {
  auto s = make();
  EXPECT_TRUE(s->BeforeClose());
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].first, "close-asked");
  EXPECT_TRUE(events_[0].second.is_null());
  clock_.Advance(59s);
  EXPECT_FALSE(s->BeforeClose());  // a recent question: closes
  // The minute runs from the question, not from the last call: that call was only 2 s ago, yet the
  // question is asked again and a second event appears.
  clock_.Advance(2s);              // 61 s after the question
  EXPECT_TRUE(s->BeforeClose());
  EXPECT_EQ(events_.size(), 2u);
}

TEST_F(SystemTest, CloseActionsTrayAndBusy) {
  auto s = make();
  // The choice acts at once, with one hide, and is remembered: the next BeforeClose hides again
  // without asking.
  ASSERT_TRUE(s->CloseChoice("tray").ok());
  EXPECT_EQ(hides_, 1);
  EXPECT_TRUE(s->BeforeClose());
  EXPECT_EQ(hides_, 2);
  EXPECT_EQ(s->CloseChoice("maybe").error(), ErrUnknownChoice);
  // The record is read, changed in one field and saved whole, so the other settings keep their
  // values.
  SystemSettingsRecord st = s->SystemSettings();
  st.CloseAction = "quit";
  ASSERT_TRUE(s->SaveSystemSettings(st).ok());
  app_.busy = 1;  // a transfer is moving: closing only hides
  EXPECT_TRUE(s->BeforeClose());
  EXPECT_EQ(hides_, 3);
  app_.busy = 0;
  EXPECT_FALSE(s->BeforeClose());
  // The choice was stored in window.json and is read back.
  auto again = make();
  EXPECT_EQ(again->SystemSettings().CloseAction, "quit");
}

// Two ways past the question under the default close action: hooks without a tray, where a hidden
// window could not be brought back from one, and a quit already under way. Neither may send an
// event.
TEST_F(SystemTest, NoTrayOrQuittingAlwaysCloses) {
  auto s = make();
  Hooks h;
  // SetHooks replaces the whole set, so the tray flag and the callbacks that make() installed are
  // gone.
  s->SetHooks(h);
  EXPECT_FALSE(s->BeforeClose());
  auto t = make();
  t->QuitNow();
  EXPECT_EQ(quits_, 1);
  EXPECT_FALSE(t->BeforeClose());
  EXPECT_TRUE(events_.empty());
}

// Pins the file byte for byte, including key order, two-space indentation and no newline at the
// end, and then reads a hand-written file back.
TEST_F(SystemTest, WindowFileFormat) {
  auto s = make();
  s->SaveWindow(1, 2, 0, 300, false);  // zero width: nothing stored
  EXPECT_FALSE(s->Window());
  s->SaveWindow(10, -20, 900, 600, true);
  std::ifstream in(dir_ / "window.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\n  \"window\": {\n    \"X\": 10,\n    \"Y\": -20,\n    \"W\": 900,\n    \"H\": 600,\n    \"max\": true\n  }\n}");
  // Masking with perms::all leaves the permission bits alone; they must be exactly 0600, with
  // nothing for group or others.
  EXPECT_EQ(fs::status(dir_ / "window.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The temporary stream closes at the end of this statement, so the next System reads a complete
  // file. An unknown close action reads as "ask", and no_badge is stored inverted: true there
  // means Badge is false.
  std::ofstream(dir_ / "window.json") << R"({"close_action":"minimise","no_badge":true})";
  auto t = make();
  EXPECT_EQ(t->SystemSettings().CloseAction, "ask");
  EXPECT_FALSE(t->SystemSettings().Badge);
}

// A link is announced by an event at once but handed out by TakeLink only when the app is unlocked
// and online. An empty Kind means nothing was handed out; LinkWaiting tells whether something is
// still pending.
TEST_F(SystemTest, PendingLinks) {
  auto s = make();
  s->OpenURL("velmora://h/room/5");
  EXPECT_EQ(shows_, 1);
  ASSERT_EQ(events_.back().first, "link");
  EXPECT_EQ(events_.back().second, "room");
  EXPECT_TRUE(s->LinkWaiting());
  EXPECT_EQ(s->TakeLink().Kind, "");  // locked: stays pending
  app_.st = {true, true, false};
  EXPECT_EQ(s->TakeLink().Kind, "");  // offline: stays pending
  app_.st = {true, true, true};
  Link l = s->TakeLink();
  EXPECT_EQ(l.Kind, "room");
  EXPECT_EQ(l.Room, 5u);
  EXPECT_FALSE(s->LinkWaiting());
  // An invitation opened while an account exists is still taken, but comes back as a Problem text
  // for the user.
  s->OpenURL("velmora://h/?invite=x");
  EXPECT_EQ(s->TakeLink().Problem,
            "На этом компьютере уже есть аккаунт Velmora. Приглашение нужно для первого входа: передайте его тому, кому "
            "оно предназначено.");
  s->NotificationClicked(5, 7);
  l = s->TakeLink();
  EXPECT_EQ(l.Kind, "message");  // a click: no server, so this server's room 5
  EXPECT_EQ(l.Line, 7u);
  // Room 0 names no room, so the click leaves no link behind.
  s->NotificationClicked(0, 0);
  EXPECT_FALSE(s->LinkWaiting());
}

// "lock" and "quit" are handled by System itself, while "settings" is passed to the page as a
// "command" event. A non-empty LinkQuitText turns "quit" into a question to the page.
TEST_F(SystemTest, CommandsAndLocking) {
  auto s = make();
  s->Command("lock");
  EXPECT_EQ(app_.locks, 1);
  s->Command("quit");
  EXPECT_EQ(quits_, 1);
  app_.quitText = "Идёт передача";
  s->Command("quit");
  EXPECT_EQ(events_.back().first, "quit-asked");
  s->Command("settings");
  EXPECT_EQ(events_.back().first, "command");
  EXPECT_EQ(events_.back().second, "settings");
  s->SystemLocked();
  EXPECT_EQ(app_.locks, 2);
  SystemSettingsRecord st = s->SystemSettings();
  // With the setting off, a locked system session leaves the count at 2.
  st.LockWithOS = false;
  ASSERT_TRUE(s->SaveSystemSettings(st).ok());
  s->SystemLocked();
  EXPECT_EQ(app_.locks, 2);
  st.CloseAction = "never";
  EXPECT_EQ(s->SaveSystemSettings(st).error(), ErrCloseAction);
}

TEST_F(SystemTest, ShareInAndTake) {
  auto s = make();
  fs::create_directories(dir_ / "in");
  std::ofstream(dir_ / "in" / "a.txt") << "abc";
  // Four arguments, one usable file: the relative name is resolved against the second parameter,
  // the missing file and the folder each become a skip note, and the repeated name is dropped
  // without a note. The event therefore carries 1.
  s->ShareIn({"a.txt", (dir_ / "missing.bin").string(), (dir_ / "in").string(), "a.txt"}, (dir_ / "in").string());
  EXPECT_EQ(events_.back().first, "share");
  EXPECT_EQ(events_.back().second, 1);
  EXPECT_TRUE(s->ShareWaiting());
  EXPECT_TRUE(s->TakeShare().empty());  // locked: waits
  app_.st = {true, true, true};
  Shared got = s->TakeShare();
  ASSERT_EQ(got.Files.size(), 1u);
  EXPECT_EQ(got.Files[0].Name, "a.txt");
  EXPECT_EQ(got.Files[0].Size, 3);
  EXPECT_EQ(got.Skipped, (std::vector<std::string>{"missing.bin — файл не найден",
                                                   "in — это папка; отправить можно файлы из неё"}));
  EXPECT_FALSE(s->ShareWaiting());
}

TEST_F(SystemTest, ShareInLimitsAndLinks) {
  auto s = make();
  fs::create_directories(dir_ / "many");
  std::vector<std::string> paths;
  for (int i = 0; i < 150; ++i) {
    std::string p = (dir_ / "many" / ("f" + std::to_string(i) + ".txt")).string();
    std::ofstream(p) << i;
    paths.push_back(p);
  }
  app_.st = {true, true, true};
  // The paths are absolute, so no base directory is needed. Of 150 files the first 100 are kept
  // and one note counts the other 50. Taking the share empties it, so the next part starts
  // counting from zero.
  s->ShareIn(paths, "");
  Shared got = s->TakeShare();
  EXPECT_EQ(got.Files.size(), 100u);
  EXPECT_EQ(got.Skipped, std::vector<std::string>{"ещё 50 — за раз можно до 100 файлов"});

  // 98 pending, five more: two fit and the note counts the three after them.
  s->ShareIn(std::vector<std::string>(paths.begin(), paths.begin() + 98), "");
  s->ShareIn(std::vector<std::string>(paths.begin() + 98, paths.begin() + 103), "");
  got = s->TakeShare();
  EXPECT_EQ(got.Files.size(), 100u);
  EXPECT_EQ(got.Skipped, std::vector<std::string>{"ещё 3 — за раз можно до 100 файлов"});

  // A link goes as the file it names, under the link's safe name; a second share of the target
  // through the link adds nothing.
  fs::create_symlink(paths[0], dir_ / "ярлык:1.txt");
  s->ShareIn({(dir_ / "ярлык:1.txt").string(), paths[0]}, "");
  got = s->TakeShare();
  ASSERT_EQ(got.Files.size(), 1u);
  EXPECT_EQ(got.Files[0].Path, fs::canonical(paths[0]).string());
  // The expected name comes from SafeName itself, so this checks that the link's own name is used
  // and not how the colon is replaced.
  EXPECT_EQ(got.Files[0].Name, client::SafeName("ярлык:1.txt"));
  EXPECT_TRUE(got.Skipped.empty());
}

// After the send flag, in any letter case, all arguments are taken, relative ones too, and what
// stood before it is dropped. Without the flag only absolute paths count, and links, options and
// relative names are passed over. The bool is true for the flag alone or for at least one path.
TEST(SendArgs, Forms) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SendArgs({"/x", "--SEND", "/a", "b"}), std::make_pair(V{"/a", "b"}, true));
  EXPECT_EQ(SendArgs({"--send"}), std::make_pair(V{}, true));
  EXPECT_EQ(SendArgs({"velmora://room/5", "/p", "-x", "rel", "VELMORA:/x"}), std::make_pair(V{"/p"}, true));
  EXPECT_EQ(SendArgs({"rel"}), std::make_pair(V{}, false));
  // Trailing dots and spaces are ignored before the extension is read, as Windows does with file
  // names: "run.bat. . " counts as "run.bat". Only the last path component matters, after either
  // kind of slash, so "dir.exe/file" is not runnable.
  struct {
    const char* name;
    bool runs;
  } runnable[] = {
      {"setup.EXE", true},        {"run.bat.", true},          {"script.ps1 ", true},  {"run.bat. . ", true},
      {"/dl/x.AppImage", true},   {"pkg.deb", true},           {"a.rpm", true},        {"b.run", true},
      {"c.flatpak", true},        {"c.flatpakref", true},      {"d.snap", true},       {"dir.exe/file", false},
      {"dir.exe\\file", false},   {"notes.txt", false},        {"...", false},         {"", false},
      {"photo.jpg.", false},
  };
  for (const auto& tc : runnable) EXPECT_EQ(Runnable(tc.name), tc.runs) << tc.name;
}

TEST(Indicator, Texts) {
  // Russian picks the form by the last digits: 1, 21 and 101 take the singular, but 11 and 111
  // don't. The adjective has the same form for 2 and 5, so two forms are enough.
  for (int n : {1, 21, 101}) EXPECT_EQ(unreadText(n), std::to_string(n) + " непрочитанное");
  for (int n : {11, 111, 2, 5}) EXPECT_EQ(unreadText(n), std::to_string(n) + " непрочитанных");
  // A locked account hides both the 3 unread and the transfer text.
  EXPECT_EQ((Indicator{3, false, false, "x"}).Summary(), "заблокировано");
  EXPECT_EQ((Indicator{0, true, false, ""}).Summary(), "нет связи");
  EXPECT_EQ((Indicator{2, true, false, ""}).Summary(), "2 непрочитанных · нет связи");
  EXPECT_EQ((Indicator{0, true, true, "файл 10%"}).Summary(), "на связи · файл 10%");
}

// Each row composes a title and a body. A single message shows its sender and text, or only the
// sender when previews are off or the text is blank; several messages show counts in the right
// Russian form.
TEST(Notice, Texts) {
  using texts = std::pair<std::string, std::string>;
  auto line = [](std::string text) {
    Notice n;
    n.From = "ann";
    n.RoomName = "дом";
    n.Text = std::move(text);
    n.Count = 1;
    return n;
  };
  // Leaves sender and text empty, as a notice for several messages has no single one to quote.
  // With more than one room the title stops naming the room.
  auto counted = [](int count, int rooms, bool mention = false, bool reply = false) {
    Notice n;
    n.RoomName = "дом";
    n.Count = count;
    n.Rooms = rooms;
    n.Mention = mention;
    n.Reply = reply;
    return n;
  };
  Notice mention = line("@ann глянь");
  mention.Mention = true;
  Notice reply = line("да");
  reply.Reply = true;
  // Copied after Mention was set, so it carries both flags and expects both parts in the title.
  Notice remind = mention;
  remind.Remind = true;
  Notice remindedCount = counted(4, 1);
  remindedCount.Remind = true;
  struct C {
    const char* name;
    Notice n;
    bool preview;
    texts want;
  } cases[] = {
      {"plain line", line("  привет \n  всем "), true, {"ann · #дом", "привет всем"}},
      {"preview off", line("привет"), false, {"#дом", "Новое сообщение от ann"}},
      {"mention", mention, true, {"ann упоминает вас в #дом", "@ann глянь"}},
      {"mention, preview off", mention, false, {"ann упоминает вас", "#дом"}},
      {"reply", reply, true, {"ann отвечает вам в #дом", "да"}},
      {"reply, preview off", reply, false, {"ann отвечает вам", "#дом"}},
      {"reminder with a mention", remind, true, {"Напоминание · ann упоминает вас в #дом", "@ann глянь"}},
      {"reminder of a count", remindedCount, true, {"Напоминание · #дом", "4 новых сообщения"}},
      {"blank text", line("   \t "), true, {"#дом", "Новое сообщение от ann"}},
      {"no-break spaces only", line("\u00a0\u00a0\u2009"), true, {"#дом", "Новое сообщение от ann"}},
      {"3 with a mention", counted(3, 1, true), true, {"#дом", "3 новых сообщения, среди них упоминание вас"}},
      {"2 with a reply", counted(2, 1, false, true), false, {"#дом", "2 новых сообщения, среди них ответ вам"}},
      {"21 in 2 rooms", counted(21, 2), true, {"Новые сообщения", "21 новое сообщение в 2 комнатах"}},
      {"25 in 21 rooms", counted(25, 21), true, {"Новые сообщения", "25 новых сообщений в 21 комнате"}},
      {"12 in 12 rooms", counted(12, 12), true, {"Новые сообщения", "12 новых сообщений в 12 комнатах"}},
      {"111 in 1 room", counted(111, 1), true, {"#дом", "111 новых сообщений"}},
      {"long text", line(std::string(130, 'x')), true, {"ann · #дом", std::string(119, 'x') + "…"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.n.Compose(c.preview), c.want) << c.name;
}

// The first area is the primary one. Centring 800x600 on 1920x1040 gives (1920 - 800) / 2 = 560
// and (1040 - 600) / 2 = 220. In the overlap row the window spans 1700 to 2500: 220 columns lie on
// the first area and 580 on the second, so it moves to the second's left edge, 1920.
TEST(FitWindow, Cases) {
  const std::vector<Rect> two = {{0, 0, 1920, 1040}, {1920, 0, 1280, 1000}};
  struct C {
    const char* name;
    Geometry in;
    std::vector<Rect> areas;
    Geometry want;
  } cases[] = {
      {"gone monitor: centred on the primary", {5000, 100, 800, 600}, two, {560, 220, 800, 600}},
      {"title bar above every area", {100, -100, 800, 600}, two, {560, 220, 800, 600}},
      {"larger overlap wins and moves inside", {1700, 100, 800, 600}, two, {1920, 100, 800, 600}},
      {"too wide: area's width from its left edge", {100, 100, 3000, 600}, two, {0, 100, 1920, 600}},
      {"raised to the minimum", {100, 100, 500, 300}, two, {100, 100, 640, 420}},
      {"small area: its size", {0, 0, 500, 300}, {{0, 0, 600, 400}}, {0, 0, 600, 400}},
      {"no monitors: unchanged", {7, 8, 500, 300, true}, {}, {7, 8, 500, 300, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The minimum is 640x420, yet a smaller area limits it: on 600x400 the window gets 600x400.
    // With no areas even a window below the minimum stays as it was.
    Geometry g = FitWindow(c.in, c.areas, 640, 420);
    EXPECT_EQ(g.X, c.want.X);
    EXPECT_EQ(g.Y, c.want.Y);
    EXPECT_EQ(g.W, c.want.W);
    EXPECT_EQ(g.H, c.want.H);
    EXPECT_EQ(g.Maximised, c.want.Maximised);
  }
  int w, h;
  InitialSize(std::nullopt, w, h);
  // Width and height are packed into one number, 10000680 for 1000x680, so one comparison checks
  // both; this works while heights stay below 10000.
  EXPECT_EQ(w * 10000 + h, 1000 * 10000 + 680);
  InitialSize(Geometry{0, 0, 500, 300}, w, h);
  EXPECT_EQ(w * 10000 + h, 640 * 10000 + 420);
  // A maximised window does not pass on its 1500x900; the default size is used, as when nothing
  // was stored.
  InitialSize(Geometry{0, 0, 1500, 900, true}, w, h);
  EXPECT_EQ(w * 10000 + h, 1000 * 10000 + 680);
}

}  // namespace
}  // namespace velmora::desktop
