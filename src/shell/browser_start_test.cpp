// Starting the browser without a window to open: the program says why (no display at all, or
// the browser's own first error line) instead of only that the DevTools pipe closed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include "shell/browser_log.h"
#include "shell/devtools.h"
#include "shell/window.h"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

// The level counts only inside the leading brackets, so the INFO line with "ERROR:" in its message
// gives nothing. The shell's own complaint does not start with '[', and an error line with an
// empty message has nothing to show. The trailing '\r' of the FATAL line is cut off.
TEST(ChromiumErrorLine, OnlyErrorAndFatalLinesGiveTheirMessage) {
  struct tc {
    std::string line;
    std::optional<std::string> want;
  };
  for (const auto& c : std::vector<tc>{
           {"[753:753:1227/034141.189375:ERROR:ui/ozone/platform/x11/ozone_platform_x11.cc:257] Missing X server or $DISPLAY",
            "Missing X server or $DISPLAY"},
           {"[9:9:0101/000000.1:FATAL:content/browser/x.cc:1] profile in use\r", "profile in use"},
           {"[9:9:0101/000000.1:WARNING:x.cc:1] only a warning", std::nullopt},
           {"[794:824:1227/034141.513999:ERROR:dbus/bus.cc:405] Failed to connect to the bus: Failed to connect to "
            "socket /run/dbus/system_bus_socket: No such file or directory",
            std::nullopt},
           {"[9:9:0101/000000.1:INFO:x.cc:1] ERROR: in the text only", std::nullopt},
           {"/usr/bin/chromium: 9: [: 25268875264: unexpected operator", std::nullopt},
           {"[9:9:0101/000000.1:ERROR:x.cc:1] ", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(ChromiumError(c.line), c.want) << c.line;
  }
}

TEST(Display, FromEitherVariableOrAFlagThatNeedsNone) {
  EXPECT_TRUE(HasDisplay(":0", nullptr, {}));
  EXPECT_TRUE(HasDisplay(nullptr, "wayland-0", {}));
  EXPECT_FALSE(HasDisplay(nullptr, nullptr, {}));
  // A variable set to "" counts as unset, and a flag unrelated to headless running does not make
  // up for it.
  EXPECT_FALSE(HasDisplay("", "", {"--use-fake-ui-for-media-stream"}));
  EXPECT_TRUE(HasDisplay("", "", {"--headless=new"}));
  EXPECT_TRUE(HasDisplay(nullptr, nullptr, {"--ozone-platform=headless"}));
}

// One environment variable set or removed for a test's length.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because setenv and unsetenv may invalidate the
    // pointer getenv returned.
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    // An empty old_ means the variable did not exist; one that was set to "" is put back as "".
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

class BrowserStart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "velmora-browser-start-XXXXXX").string();
    // mkdtemp replaces the X's inside the string's own buffer, so tmpl holds the real folder name
    // afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A stand-in browser: a script that writes `stderrText` to its standard error, marks that it
  // ran, and exits without ever answering on the DevTools pipe.
  std::string browser(const std::string& stderrText) {
    fs::path p = dir_ / "chromium";
    // The text stands in single quotes, so the shell leaves "$DISPLAY" in it alone, but it must
    // not contain a single quote itself. The file "ran" is created first, as proof that the script
    // started at all.
    std::ofstream(p) << "#!/bin/sh\n: > '" << (dir_ / "ran").string() << "'\nprintf '%s' '" << stderrText
                     << "' >&2\nexit 1\n";
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }

  // Runs the window to its end with a fresh profile folder and gives back the status it stopped
  // with.
  base::Status run(const std::string& chromium) {
    WindowOptions o;
    o.Chromium = chromium;
    o.ProfileDir = (dir_ / "profile").string();
    o.Workers = 1;
    Window w(o);
    return w.Run();
  }

  fs::path dir_;
};

TEST_F(BrowserStart, TheBrowsersFirstErrorLineSaysWhyItStopped) {
  // Any non-empty value will do: it gets past the display check, and the script never connects to
  // a display.
  ScopedEnv x("DISPLAY", ":87");
  // Debian's wrapper script complains before the browser itself, the D-Bus client may too; then
  // the reason, then noise.
  std::string chromium = browser(
      "/usr/bin/chromium: 9: [: 1: unexpected operator\n"
      "[7:9:1227/034141.0:ERROR:dbus/bus.cc:405] Failed to connect to the bus: no system bus\n"
      "[7:7:1227/034141.1:ERROR:ui/ozone/platform/x11/ozone_platform_x11.cc:257] Missing X server or $DISPLAY\n"
      "[7:7:1227/034141.2:ERROR:ui/aura/env.cc:253] The platform failed to initialize.  Exiting.\n");
  base::Status st = run(chromium);
  ASSERT_FALSE(st.ok());
  // The reason is appended to the text, yet the error must still be recognised as ErrPipeClosed by
  // callers that test for it.
  EXPECT_TRUE(st.error().Is(ErrPipeClosed));
  EXPECT_EQ(st.Text(), "shell: the browser closed its DevTools pipe: Missing X server or $DISPLAY");
}

TEST_F(BrowserStart, WithoutAnErrorLineThePipeClosingIsAllThereIsToSay) {
  ScopedEnv x("DISPLAY", ":87");
  // This line has no bracketed head, so no reason is found and the text stays that of the plain
  // error, with nothing appended.
  base::Status st = run(browser("something else entirely\n"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.Text(), ErrPipeClosed.Text());
}

TEST_F(BrowserStart, NoDisplayAtAllIsSaidBeforeAnyBrowserStarts) {
  ScopedEnv x("DISPLAY", nullptr);
  // Both variables are removed, since the machine running the tests may have either one set.
  ScopedEnv w("WAYLAND_DISPLAY", nullptr);
  base::Status st = run(browser(""));
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(ErrNoDisplay));
  EXPECT_EQ(st.Text(), "нет дисплея: не заданы DISPLAY и WAYLAND_DISPLAY, окну программы негде открыться");
  // The script would have created this file as its first act, so its absence shows that the check
  // came before the start.
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

}  // namespace
}  // namespace velmora::shell
