/*
 * Checks against real GIO that a link or a file opened from the desktop reaches the right program
 * with the right arguments. Small shell recorders stand in for the programs and write their
 * arguments to a file; a test registers an entry naming a recorder, opens something, waits for
 * that file and compares it. Launched programs run in other processes, so their output is polled
 * for with WaitUntil. The fixture's tests change the user's default programs, so they are skipped
 * outside the private session.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "desktop_fakes/fake_service.h"
#include "native/files.h"
#include "native/scheme.h"
#include "native/spawn.h"

namespace velmora::native {
namespace {

namespace fs = std::filesystem;
using testing::WaitUntil;

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A program that writes how many arguments it got and each on a line into the file `out`.
void writeRecorder(const fs::path& at, const fs::path& out) {
  fs::create_directories(at.parent_path());
  std::string quoted = "'";
  // Inside single quotes the shell takes everything literally except the quote itself, so each one
  // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : out.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  // The arguments go to a .tmp file that is then renamed, so a test that sees `out` exist also
  // sees it complete.
  std::ofstream(at) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " << quoted << ".tmp && mv " << quoted << ".tmp "
                    << quoted << "\n";
  fs::permissions(at, fs::perms::owner_all);
}

// Two layers of escaping meet in these cases: a backslash before each special character inside the
// quotes, then each backslash doubled for the entry file's own string syntax. So $ becomes \$ and
// then \\$, and a single backslash ends as four. A percent sign is doubled, since % starts a field
// code such as %u.
TEST(DesktopEntry, ExecQuoting) {
  struct Case {
    std::string exe, want;
  } cases[] = {
      {"/usr/bin/velmora", R"("/usr/bin/velmora" %u)"},
      {"/opt/Velmora App/velmora", R"("/opt/Velmora App/velmora" %u)"},
      {R"(/tmp/a "b" $c `d` \e/velmora)", R"("/tmp/a \\"b\\" \\$c \\`d\\` \\\\e/velmora" %u)"},
      {"/tmp/100%/velmora", R"(env "/tmp/100%%/velmora" %u)"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktopExec(c.exe), c.want) << c.exe;
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::PrivateSession()) GTEST_SKIP() << "needs the private HOME of run-in-desktop-session";
    home = std::getenv("HOME");
    data = g_get_user_data_dir();
    config = g_get_user_config_dir();
  }
  fs::path home, data, config;
};

TEST_F(DesktopTest, SchemeEntryLaunchesTheRunningExecutable) {
  fs::path out = home / "args.txt";
  // The folder name has a space, quotes, $, a backslash and a percent sign, so a wrong escape
  // would keep the launch below from reaching the recorder.
  fs::path exe = home / R"(odd dir "q" $x \b %p)" / "velmora";
  writeRecorder(exe, out);
  ASSERT_TRUE(registerScheme(exe.string(), data.string()));

  std::string entry = readFile(data / "applications" / "com.tarvesk.velmora.desktop");
  // The newlines on both sides make the text match a whole line, not a part of one.
  EXPECT_NE(entry.find("\nExec=" + desktopExec(exe.string()) + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos);
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/velmora;\n"), std::string::npos);
  EXPECT_NE(entry.find("\nIcon=com.tarvesk.velmora\n"), std::string::npos);
  for (int size : {256, 128, 96, 64, 48, 40, 32, 24, 20, 16}) {
    std::string s = std::to_string(size);
    EXPECT_TRUE(fs::exists(data / "icons/hicolor" / (s + "x" + s) / "apps/com.tarvesk.velmora.png")) << size;
  }
  EXPECT_NE(readFile(config / "mimeapps.list").find("x-scheme-handler/velmora=com.tarvesk.velmora.desktop"),
            std::string::npos);

  // A fresh GIO (another process) finds the default and gives the link as the one argument.
  ASSERT_FALSE(FindProgram("gio").empty()) << "gio (libglib2.0-bin) is needed";
  auto r = native::Run({"gio", "open", "velmora://h/room/5"});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->ExitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(out); }));
  // The first line is the argument count, so 1 shows that the link came whole and nothing else was
  // passed.
  EXPECT_EQ(readFile(out), "1\nvelmora://h/room/5\n");

  // Started from elsewhere, the entry names the new place.
  fs::path moved = home / "moved" / "velmora";
  writeRecorder(moved, out);
  ASSERT_TRUE(registerScheme(moved.string(), data.string()));
  entry = readFile(data / "applications" / "com.tarvesk.velmora.desktop");
  EXPECT_NE(entry.find("\nExec=\"" + moved.string() + "\" %u\n"), std::string::npos) << entry;
}

TEST_F(DesktopTest, OpenRunsTheDefaultProgramOfTheType) {
  fs::path out = home / "opened.txt";
  fs::path viewer = home / "bin" / "viewer";
  writeRecorder(viewer, out);
  std::ofstream(data / "applications" / "velmora-test-viewer.desktop")
      << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" << viewer.string()
      << " %f\nMimeType=text/plain;\n";
  // GIO notices the new entry through its folder monitor.
  GDesktopAppInfo* app = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (app = g_desktop_app_info_new("velmora-test-viewer.desktop")) != nullptr; }));
  ASSERT_TRUE(g_app_info_set_as_default_for_type(G_APP_INFO(app), "text/plain", nullptr));
  g_object_unref(app);

  fs::path note = home / "заметка.txt";
  std::ofstream(note) << "текст\n";
  ASSERT_TRUE(Open(note.string()).ok());
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(out); }));
  EXPECT_EQ(readFile(out), "1\n" + note.string() + "\n");

  fs::path blob = home / "blob.velmora-nothing";
  std::ofstream(blob, std::ios::binary) << std::string("\x00\x01\x02\xff\xfe", 5);
  // With no data given, the type is guessed from the name alone; a default program for that type
  // would make the error below impossible to provoke.
  gchar* type = g_content_type_guess(blob.c_str(), nullptr, 0, nullptr);
  GAppInfo* any = g_app_info_get_default_for_type(type, FALSE);
  g_free(type);
  if (any) {
    g_object_unref(any);
    GTEST_SKIP() << "this machine has a program for any file";
  }
  auto st = Open(blob.string());
  EXPECT_EQ(st.Text(), "Система не нашла программу для этого файла, попробуйте «Открыть с помощью…»");
}

}  // namespace
}  // namespace velmora::native
