// End-to-end tests of the window: the real Chromium under a virtual display, driven through the
// same Window the program runs, with a test page and a test media handler.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <png.h>

#include "desktop/app_port.h"
#include "desktop/bindings.h"
#include "desktop/system.h"
#include "native/spawn.h"
#include "shell/instance.h"
#include "shell/window.h"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A WAV file of a few seconds of a tone: big enough that the window slices it.
std::string makeWav(int seconds) {
  const int rate = 44100;
  uint32_t samples = uint32_t(rate * seconds);
  std::string w;
  // WAV numbers are little-endian, so both helpers write the low byte first.
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(char(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { w.push_back(char(v)); w.push_back(char(v >> 8)); };
  w += "RIFF";
  // The RIFF size leaves out its own first 8 bytes. For 12 seconds there are 529200 samples, so
  // 1058400 bytes of data, 1058436 here and a file of 1058444 bytes.
  u32(36 + samples * 2);
  w += "WAVEfmt ";
  // The format chunk: 16 bytes long, PCM, one channel, the sample rate, 88200 bytes a second, 2
  // bytes a frame, 16 bits a sample.
  u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
  w += "data";
  u32(samples * 2);
  // The sign flips every 50 samples, so a period is 100 samples: a square wave of 441 Hz.
  for (uint32_t i = 0; i < samples; ++i) u16(uint16_t(int16_t(8000 * ((i / 50) % 2 ? 1 : -1))));
  return w;
}

// Whether a PNG holds more than one colour.
bool pngHasContent(const std::string& png, int& width, int& height) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return false;
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return false;
  width = int(img.width);
  height = int(img.height);
  // Each pixel is compared with the first by its red, green and blue; alpha is left out, so a
  // change in transparency alone does not count as content.
  for (size_t i = 4; i < px.size(); i += 4) {
    if (std::memcmp(&px[i], &px[0], 3) != 0) return true;
  }
  return false;
}

// Gives each test its own folder, the test page, a 12 second sound and the methods the page calls.
// The page's calls, the media handler and the test's driver thread meet in the fields guarded by
// mu_: Report wakes waitReport, and Release lets Slow finish.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FindChromium("").empty()) GTEST_SKIP() << "chromium is not installed";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    // The process id and the test's name keep runs that share the temporary folder apart.
    dir_ = fs::temp_directory_path() / ("velmora-window-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    page_ = readFile(fs::path(VELMORA_SOURCE_DIR) / "tests/shell/page/index.html");
    wav_ = makeWav(12);
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a leftover file cannot fail the test
    // during cleanup.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  desktop::WebHandler handler() {
    return [this](const desktop::WebRequest& r) {
      if (r.Path == "/" || r.Path == "/index.html") {
        desktop::WebResponse resp;
        resp.Header = {{"Content-Type", "text/html; charset=utf-8"}};
        resp.Body = std::make_shared<desktop::BytesBody>(page_);
        return resp;
      }
      if (r.Path == "/velmora-media/1") {
        {
          std::lock_guard lk(mu_);
          std::string range = desktop::HeaderValue(r.Header, "Range");
          // A player's opening request has no range or asks for "bytes=0-". Anything else is kept
          // as a sign that it asked for another part of the sound, which the first test expects
          // after its seek.
          if (!range.empty() && range != "bytes=0-") seekRanges_.push_back(range);
        }
        desktop::WebResponse resp;
        resp.Header = {{"Content-Type", "audio/wav"}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "no-store"}};
        resp.Body = std::make_shared<desktop::BytesBody>(wav_);
        return resp;
      }
      return desktop::WebResponse::Text(404, "404 page not found");
    };
  }

  // Takes the caller's pointer by reference because the methods are registered before the window
  // exists. Emit100 reads it at the time of the call, so the caller must set it before Run and
  // keep it alive as long as the bindings.
  void registerTestMethods(desktop::Bindings& b, Window*& w) {
    b.Register("App", "Echo", [](const base::Json& a) -> base::Result<base::Json> { return a.at(0); });
    b.Register("App", "None", [](const base::Json&) -> base::Result<base::Json> { return base::Json(nullptr); });
    b.Register("App", "Fail", [](const base::Json&) -> base::Result<base::Json> {
      return base::Error::New("не вышло: проверка");
    });
    b.Register("App", "Slow", [this](const base::Json&) -> base::Result<base::Json> {
      std::unique_lock lk(mu_);
      // Shorter than the 180 seconds in waitReport: if Release never arrives, Slow still returns
      // and the page has time to report what went wrong.
      cv_.wait_for(lk, 120s, [this] { return released_; });
      return base::Json("slow");
    });
    b.Register("App", "Fast", [](const base::Json&) -> base::Result<base::Json> { return base::Json("fast"); });
    b.Register("App", "Release", [this](const base::Json&) -> base::Result<base::Json> {
      std::lock_guard lk(mu_);
      released_ = true;
      cv_.notify_all();
      return base::Json(nullptr);
    });
    b.Register("App", "Emit100", [&w](const base::Json&) -> base::Result<base::Json> {
      // The numbers let the test see a lost, doubled or reordered event, since it compares the
      // whole list from 0 to 99.
      for (int i = 0; i < 100; ++i) w->Emit("tick", i);
      return base::Json(nullptr);
    });
    b.Register("App", "Report", [this](const base::Json& a) -> base::Result<base::Json> {
      std::lock_guard lk(mu_);
      report_ = a.at(0);
      cv_.notify_all();
      return base::Json(nullptr);
    });
  }

  // Returns null if no report comes within 180 seconds. It also clears the report and the release
  // flag, so that in a next run Slow blocks afresh and an old report is not taken for a new one.
  base::Json waitReport() {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 180s, [this] { return !report_.is_null(); });
    base::Json r = report_;
    report_ = nullptr;
    released_ = false;
    return r;
  }

  fs::path dir_;
  std::string page_, wav_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  base::Json report_;
  std::vector<std::string> seekRanges_;
};

// Runs the window twice on one profile folder. The first run must find nothing stored and the
// second what the first left, which shows that the page's storage survives a restart.
TEST_F(WindowTest, BridgeEventsMediaAndStorageAcrossRestart) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    desktop::Bindings objects;
    Window* w = nullptr;
    registerTestMethods(objects, w);
    WindowOptions opts;
    opts.ProfileDir = (dir_ / "chromium").string();
    opts.Objects = &objects;
    opts.Handler = handler();
    Window window(opts);
    w = &window;
    base::Json report;
    std::string shot;
    // Run holds this thread until the window quits, so the page is watched from another. The
    // assertions wait until after the join: a failed ASSERT returns at once, and destroying a
    // thread not yet joined would end the process.
    std::thread driver([&] {
      report = waitReport();
      auto s = window.Screenshot();
      // A failed screenshot leaves `shot` empty, which the content check further down reports.
      if (s.ok()) shot = *s;
      window.Quit();
    });
    base::Status st = window.Run();
    driver.join();
    ASSERT_TRUE(st.ok()) << st.Text();
    ASSERT_FALSE(report.is_null());
    ASSERT_FALSE(report.contains("error")) << report.dump();
    EXPECT_EQ(report["objects"], base::Json::parse(R"(["App","Calls","System","Updates","on","runtime"])"));
    EXPECT_TRUE(report["hasEcho"].get<bool>());
    EXPECT_FALSE(report["hasMissing"].get<bool>());
    EXPECT_EQ(report["echo"], base::Json::parse(R"({"a":[1,"два"]})"));
    EXPECT_TRUE(report["none"].is_null());
    EXPECT_EQ(report["fail"], "не вышло: проверка");
    EXPECT_EQ(report["fast"], "fast");
    // Fast and Release must get through while Slow is still waiting, so this fails if one blocked
    // call holds up the others.
    EXPECT_TRUE(report["slowPendingWhenFastDone"].get<bool>());
    EXPECT_EQ(report["slow"], "slow");
    std::vector<int> want(100);
    for (int i = 0; i < 100; ++i) want[size_t(i)] = i;
    EXPECT_EQ(report["events"].get<std::vector<int>>(), want);
    // The sound is 12 seconds long; the bounds leave room for rounding by the player.
    EXPECT_GT(report["duration"].get<double>(), 11.0);
    EXPECT_GT(report["seekedTo"].get<double>(), 9.0);
    EXPECT_EQ(report["origin"], "http://velmora.localhost");
    EXPECT_TRUE(report["secure"].get<bool>());
    if (run == 0) {
      EXPECT_TRUE(report["stored"].is_null());
    } else {
      EXPECT_EQ(report["stored"], "сохранено");
    }
    int width = 0, height = 0;
    EXPECT_TRUE(pngHasContent(shot, width, height)) << "screenshot of " << shot.size() << " bytes is blank";
    if (run == 0) {
      // Written beside the test's folder and not in it, so TearDown leaves it for a person to look
      // at.
      std::ofstream(dir_.parent_path() / "velmora-window-screenshot.png", std::ios::binary) << shot;
    }
  }
  std::lock_guard lk(mu_);
  EXPECT_FALSE(seekRanges_.empty()) << "the seek asked for no later range";
}

// A bare application window: no browser bars, nothing to go back to, no browser menu outside text
// fields, the browser's own texts in Russian, and a profile that never keeps a password.
TEST_F(WindowTest, ABareRussianAppWindowThatStaysOnItsOrigin) {
  desktop::Bindings objects;
  Window* w = nullptr;
  registerTestMethods(objects, w);
  WindowOptions opts;
  opts.ProfileDir = (dir_ / "chromium").string();
  opts.Objects = &objects;
  opts.Handler = handler();
  Window window(opts);
  w = &window;
  base::Json seen, history, pages;
  std::thread driver([&] {
    waitReport();  // the test page has run: it is loaded and bound
    // The value "b" breaks the pattern "a+", which makes the browser supply its own message in its
    // own language. dispatchEvent returns false when a listener cancels the event, so false for
    // the menu means that it was suppressed.
    auto r = window.Evaluate(R"JS((() => {
      const input = document.createElement("input");
      input.pattern = "a+";
      input.value = "b";
      document.body.append(input);
      const menu = (el) => el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
      return JSON.stringify({
        extraHeight: window.outerHeight - window.innerHeight,
        extraWidth: window.outerWidth - window.innerWidth,
        origin: location.origin,
        language: navigator.language,
        validation: input.validationMessage,
        menuOnPage: menu(document.body),
        menuInField: menu(input),
      });
    })())JS");
    // The script returns its result as a JSON string, parsed here. If the evaluation fails, `seen`
    // stays null and the assertion after the join catches it.
    if (r.ok() && r->is_string()) seen = base::Json::parse(r->get<std::string>());
    // The start page leaves the history once the page has come; wait for that, not for a time.
    for (int i = 0; i < 600; ++i) {
      // Asked up to 600 times, 100 ms apart, so for about a minute. The last answer is kept, and a
      // history that never shrinks to one entry shows up in the failure text.
      if (auto h = window.PageCall("Page.getNavigationHistory"); h.ok()) history = *h;
      if (history.contains("entries") && history["entries"].size() == 1) break;
      std::this_thread::sleep_for(100ms);
    }
    window.Quit();
  });
  base::Status st = window.Run();
  driver.join();
  ASSERT_TRUE(st.ok()) << st.Text();
  ASSERT_TRUE(seen.is_object());
  // Under the virtual display there is no window manager, so no frame: every pixel of the window
  // is the page's.
  EXPECT_EQ(seen["extraHeight"], 0) << seen.dump();
  EXPECT_EQ(seen["extraWidth"], 0) << seen.dump();
  EXPECT_EQ(seen["origin"], "http://velmora.localhost");
  ASSERT_TRUE(history.contains("entries")) << history.dump();
  EXPECT_EQ(history["entries"].size(), 1u) << history.dump();
  EXPECT_TRUE(seen["language"].get<std::string>().starts_with("ru")) << seen.dump();
  EXPECT_TRUE(seen["validation"].get<std::string>().starts_with("Введите")) << seen.dump();
  EXPECT_EQ(seen["menuOnPage"], false);
  EXPECT_EQ(seen["menuInField"], true);

  std::ifstream in(dir_ / "chromium" / "Default" / "Preferences");
  std::stringstream ss;
  ss << in.rdbuf();
  // Parsing without exceptions turns a missing or broken file into a value that is no object, so
  // the next assertion fails instead of the test throwing.
  base::Json prefs = base::Json::parse(ss.str(), nullptr, false);
  ASSERT_TRUE(prefs.is_object());
  EXPECT_EQ(prefs["credentials_enable_service"], false);
  EXPECT_EQ(prefs["profile"]["password_manager_enabled"], false);
  EXPECT_EQ(prefs["autofill"]["profile_enabled"], false);
}

// Closes the window twice through the browser. The host's System refuses the first close and lets
// the page know, then allows the second; the fake clock puts 30 seconds between them without a
// wait.
TEST_F(WindowTest, ClosingFollowsTheHost) {
  desktop::NoApp app((dir_ / "state.bin").string());
  base::FakeClock clock;
  Window* w = nullptr;
  // System is built before the window, so the callback must bear a null pointer until `w` is set.
  desktop::System system(app, [&](const std::string& name, const base::Json& p) { if (w) w->Emit(name, p); }, clock);
  desktop::Hooks hooks;
  hooks.Platform = "linux";
  hooks.Tray = true;  // with a tray the first close asks the page
  system.SetHooks(hooks);
  desktop::Bindings objects;
  system.Register(objects);
  WindowOptions opts;
  opts.ProfileDir = (dir_ / "chromium").string();
  opts.Objects = &objects;
  opts.Handler = handler();
  std::atomic<int> asked{0};
  opts.BeforeClose = [&] {
    ++asked;
    return system.BeforeClose();
  };
  Window window(opts);
  w = &window;
  bool stillOpen = false;
  int pageSaw = -1;
  std::thread driver([&] {
    // Wait for the page, then close the window twice.
    for (int i = 0; i < 600; ++i) {
      // Chromium ignores a page's beforeunload prompt until the user has interacted with the page,
      // hence the wait for hasBeenActive and not only for the test function.
      auto r = window.Evaluate("typeof window.testCloseAsked === 'function' && navigator.userActivation.hasBeenActive");
      if (r.ok() && r->is_boolean() && r->get<bool>()) break;
      std::this_thread::sleep_for(100ms);
    }
    window.PageCall("Page.close").status().IgnoreError();
    // The page hears of the refused close through an event, some time after Page.close returns, so
    // its counter is polled until it reaches 1 or the tries run out.
    for (int i = 0; i < 600 && pageSaw < 1; ++i) {
      auto r = window.Evaluate("window.testCloseAsked()");
      if (r.ok() && r->is_number()) pageSaw = r->get<int>();
      if (pageSaw < 1) std::this_thread::sleep_for(100ms);
    }
    // An answer to any script at all shows that the page outlived the first close.
    stillOpen = window.Evaluate("1").ok();
    clock.Advance(30s);  // a second close within the minute closes without asking again
    window.PageCall("Page.close").status().IgnoreError();
  });
  // Nothing in this test calls Quit, so Run has to return through the closes made by the driver.
  base::Status st = window.Run();
  driver.join();
  ASSERT_TRUE(st.ok()) << st.Text();
  EXPECT_EQ(pageSaw, 1);
  EXPECT_TRUE(stillOpen);
  // Both closes came to BeforeClose, though the page was asked only once.
  EXPECT_EQ(asked.load(), 2);
}

// Holds the single instance itself, starts the real program with a link and expects the program to
// pass the link on and exit with 0.
TEST(SecondLaunch, HandsTheLinkToTheRunningInstance) {
  const char* build = std::getenv("VELMORA_BUILD_DIR");
  if (!build) GTEST_SKIP() << "VELMORA_BUILD_DIR not set";
  fs::path program = fs::path(build) / "src/shell/velmora";
  fs::path home = fs::temp_directory_path() / ("velmora-second-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  desktop::NoApp app((home / "state.bin").string());
  desktop::System system(app, nullptr);
  bool handed = false;
  // The child gets the same folder as VELMORA_HOME, which is how it finds this instance already
  // running.
  auto inst = SingleInstance::Acquire(home.string(), "com.tarvesk.velmora", {}, "/", handed);
  ASSERT_TRUE(inst.ok()) << inst.error().Text();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  (*inst)->Serve([&](const std::vector<std::string>& args, const std::string&) {
    // The link goes to System before `got` is filled under the lock, so once the wait below sees
    // `got`, LinkWaiting already has its answer.
    for (const auto& a : args) system.OpenURL(a);
    std::lock_guard lk(mu);
    got = args;
    cv.notify_all();
  });
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("VELMORA_HOME", home.c_str(), 1);
    // Every launch writes its desktop entry and icons: into the run's folder, not the user's.
    ::setenv("HOME", (home / "user").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "user/.local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "user/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "user/.cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "user/.local/state").c_str(), 1);
    ::execl(program.c_str(), program.c_str(), "velmora://h/room/5", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  {
    std::unique_lock lk(mu);
    // The child may exit before the callback has run here, so its exit status alone does not prove
    // delivery. The predicate also covers a callback that ran before this wait began.
    cv.wait_for(lk, 60s, [&] { return !got.empty(); });
  }
  EXPECT_EQ(got, std::vector<std::string>{"velmora://h/room/5"});
  EXPECT_TRUE(system.LinkWaiting());
  // Locked: the room link stays pending for the page.
  EXPECT_EQ(system.TakeLink().Kind, "");
  // Dropped by hand because `mu`, `cv` and `got`, which the callback holds by reference, are
  // declared after `inst` and would be destroyed before it. It also lets go of the folder before
  // that is removed.
  inst->reset();
  fs::remove_all(home);
}

}  // namespace
}  // namespace velmora::shell
