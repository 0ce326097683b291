/*
 * Tests the clipboard from outside: CopyFiles offers the data and the xclip program, a separate
 * client, reads it back. ClipboardFiles covers the reading side, both for our own lists and for
 * text set by xclip. The fixture skips these tests without a display or xclip, while the list
 * formats are tested without either.
 */
#include "native/clipboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop_fakes/fake_service.h"
#include "native/files.h"
#include "native/spawn.h"

namespace velmora::native {
namespace {

namespace fs = std::filesystem;
using testing::WaitUntil;

// A failed start and a non-zero exit give the same marker, which the tests compare with when a
// target must be absent.
std::string xclipOut(const std::string& target) {
  auto r = Run({"xclip", "-selection", "clipboard", "-o", "-t", target});
  if (!r.ok() || r->ExitCode != 0) return "<failed>";
  return r->Out;
}

std::vector<std::string> targets() {
  std::vector<std::string> out;
  std::stringstream ss(xclipOut("TARGETS"));
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  // Sorted so that the comparison does not depend on the order in which targets are offered.
  std::sort(out.begin(), out.end());
  return out;
}

class ClipboardTest : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running.
  void SetUp() override {
    if (!testing::HasDisplay()) GTEST_SKIP() << "needs the virtual display of run-in-desktop-session";
    if (!CanReadClipboardFiles()) GTEST_SKIP() << "xclip missing";
    home = std::getenv("HOME");
    // Non-Latin letters and spaces make the paths depend on URI escaping and unescaping.
    a = (home / "Отчёт за май.pdf").string();
    b = (home / "photo 1.jpg").string();
  }
  fs::path home;
  std::string a, b;
};

TEST_F(ClipboardTest, FilesAndTextReadBack) {
  ClipboardOwner owner;
  ASSERT_TRUE(owner.CopyFiles({a, b}, "два файла").ok());
  EXPECT_EQ(targets(), (std::vector<std::string>{"TARGETS", "UTF8_STRING", "text/uri-list", "x-special/gnome-copied-files"}));
  EXPECT_EQ(xclipOut("text/uri-list"), FileURI(a) + "\r\n" + FileURI(b) + "\r\n");
  EXPECT_EQ(xclipOut("x-special/gnome-copied-files"), "copy\n" + FileURI(a) + "\n" + FileURI(b));
  EXPECT_EQ(xclipOut("UTF8_STRING"), "два файла");
  auto files = ClipboardFiles();
  ASSERT_TRUE(files.ok()) << files.error().Text();
  EXPECT_EQ(*files, (std::vector<std::string>{a, b}));

  // Without a text there is no text target; the newer copy takes over from the older.
  ASSERT_TRUE(owner.CopyFiles({b}, "").ok());
  EXPECT_EQ(targets(), (std::vector<std::string>{"TARGETS", "text/uri-list", "x-special/gnome-copied-files"}));
  EXPECT_EQ(xclipOut("UTF8_STRING"), "<failed>");
  files = ClipboardFiles();
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(*files, std::vector<std::string>{b});
}

TEST_F(ClipboardTest, TextOnlyHoldsNoFiles) {
  fs::path text = home / "text.txt";
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // xclip starts.
  std::ofstream(text) << "просто текст";
  // xclip keeps serving the clipboard in the background until another owner takes it.
  ASSERT_TRUE(Start({"xclip", "-selection", "clipboard", "-i", text.string()}).ok());
  // Starting xclip does not mean it owns the clipboard yet, so the test waits until the text can
  // be read.
  ASSERT_TRUE(WaitUntil([] { return xclipOut("UTF8_STRING") == "просто текст"; }));
  auto files = ClipboardFiles();
  ASSERT_TRUE(files.ok()) << files.error().Text();
  // Text without files is a successful, empty answer, not an error.
  EXPECT_TRUE(files->empty());
  ClipboardOwner owner;  // takes the clipboard back, which ends xclip
  ASSERT_TRUE(owner.CopyFiles({a}, "").ok());
  files = ClipboardFiles();
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(*files, std::vector<std::string>{a});
}

TEST(ClipboardLists, Forms) {
  // The first form ends each line with CR LF, the last one too; the second has no newline at the
  // end.
  EXPECT_EQ(uriList({"/a b", "/c"}), "file:///a%20b\r\nfile:///c\r\n");
  EXPECT_EQ(gnomeCopiedFiles({"/a b", "/c"}), "copy\nfile:///a%20b\nfile:///c");
}

}  // namespace
}  // namespace velmora::native
