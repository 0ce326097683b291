/*
 * Runs the executable and bundle swaps on real files in temporary folders and then checks which
 * content ended up at which path. Failures come either from real causes, such as a missing file,
 * or from a fileOps table whose rename or removal returns an error for chosen paths. The two
 * fixtures lay out an old and a new version before each test, and the bundle tests also list the
 * folder to show that no temporary or ".old" entry remains.
 */
#include "update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "update/archive_for_tests.h"
#include "update/os_error.h"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The stream is a temporary that closes at the end of its statement, so the content is written out
// before the mode is changed.
void writeFile(const std::string& path, const std::string& body, fs::perms mode = fs::perms(0755)) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
  fs::permissions(path, mode);
}

// The real operations, with a failure for one chosen rename or removal.
fileOps failing(std::string failFrom, std::string failTo, bool failRemove = false) {
  fileOps ops = realFileOps();
  // The real rename is saved before the member is overwritten, since the replacement calls it for
  // the other paths. The lambda captures by value because it outlives this function.
  auto rename = ops.rename;
  ops.rename = [=](const std::string& from, const std::string& to) -> base::Status {
    if (from == failFrom && to == failTo) return linkError("rename", from, to, EIO);
    return rename(from, to);
  };
  if (failRemove) {
    ops.removeAll = [](const std::string& p) -> base::Status { return osError("unlinkat", p, EBUSY); };
  }
  return ops;
}

class ReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(exe, "old program");
    writeFile(fresh, "new program");
  }
  // Declared before the paths, because their initialisers use it.
  testsupport::TempDir dir;
  std::string exe = dir / "velmora";
  std::string fresh = dir / ".velmora-update-1";
};

TEST_F(ReplaceTest, KeepsThePreviousProgramAsOld) {
  // An ".old" file from before must give way to the program being replaced now.
  writeFile(exe + ".old", "from an earlier update");
  ASSERT_TRUE(ReplaceExecutable(exe, fresh, "").ok());
  EXPECT_EQ(readFile(exe), "new program");
  EXPECT_EQ(readFile(exe + ".old"), "old program");
  EXPECT_FALSE(fs::exists(fresh));

  CleanupOld(exe);
  EXPECT_FALSE(fs::exists(exe + ".old"));
  EXPECT_TRUE(fs::exists(exe));
  CleanupOld(exe);  // nothing left: no failure either
}

TEST_F(ReplaceTest, BackupCopy) {
  std::string bak = dir / "velmora.bak";
  // Hard links cannot be made over an existing name, so this passes only if the stale backup is
  // removed first.
  writeFile(bak, "stale");
  ASSERT_TRUE(ReplaceExecutable(exe, fresh, bak).ok());
  EXPECT_EQ(readFile(bak), "old program");
  EXPECT_EQ(readFile(exe), "new program");

  // Where a hard link cannot be made, the backup is a copy with the same permission bits.
  std::string copy = dir / "copy";
  ASSERT_TRUE(copyFile(exe, copy).ok());
  EXPECT_EQ(readFile(copy), "new program");
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_TRUE(copyFile(dir / "absent", copy).Is(ErrNotExist));

  // A backup that can be neither linked nor copied stops before anything moves.
  auto st = ReplaceExecutable(exe, fresh + "x", dir / "no/such/dir/bak");
  // rfind with position 0 matches only at the start, so this is a prefix check. The new file is
  // missing too, and the prefix shows that the backup step stopped the call first.
  EXPECT_EQ(st.Text().rfind("update: backup: ", 0), 0u) << st.Text();
  EXPECT_EQ(readFile(exe), "new program");
}

TEST_F(ReplaceTest, FailedRenameRollsBack) {
  // The first rename succeeds, the second finds no new file, and the third moves the old program
  // back, which is why no ".old" remains.
  auto st = ReplaceExecutable(exe, dir / "missing", "");
  EXPECT_TRUE(st.Is(ErrNotExist)) << st.Text();
  EXPECT_FALSE(st.Is(ErrRollbackFailed));
  EXPECT_EQ(readFile(exe), "old program");
  EXPECT_FALSE(fs::exists(exe + ".old"));
}

TEST_F(ReplaceTest, FailedRollBackIsItsOwnError) {
  // Only the way back is made to fail; the swap itself fails by itself because the new file is
  // missing.
  auto ops = failing(exe + ".old", exe);
  auto st = replaceExecutable(ops, exe, dir / "missing", "");
  EXPECT_TRUE(st.Is(ErrRollbackFailed)) << st.Text();
  EXPECT_TRUE(st.Is(ErrNotExist));  // the first failure stays recognisable
  EXPECT_EQ(st.Text().rfind("update: could not put the previous program back: rename ", 0), 0u)
      << st.Text();
  EXPECT_EQ(readFile(exe + ".old"), "old program");
}

class BundleInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app + "/Contents");
    writeFile(app + "/Contents/old", "old");
    // The folder in the archive is called X.app, so the tests also show that the installed name
    // comes from the target path.
    ASSERT_TRUE(testing::WriteTgz(tgz, {{"X.app/Contents/new", testing::TarEntry::kFile, "new"}}));
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The archive lives in a folder of its own, so names() lists only the bundle and what the
  // installer leaves beside it.
  testsupport::TempDir dir, downloads;
  std::string app = dir / "Velmora.app";
  std::string tgz = downloads / "b.tgz";
};

TEST_F(BundleInstallTest, SwapsTheBundleAndCleansUp) {
  auto got = InstallAppBundle(app, tgz);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_TRUE(got->Warning.ok());
  EXPECT_EQ(readFile(app + "/Contents/new"), "new");
  EXPECT_FALSE(fs::exists(app + "/Contents/old"));
  EXPECT_EQ(names(), std::vector<std::string>{"Velmora.app"});

  // A missing bundle is no failure: the new one simply appears.
  fs::remove_all(app);
  // Here the first rename reports a missing file, which the installer accepts.
  ASSERT_TRUE(InstallAppBundle(app, tgz).ok());
  EXPECT_EQ(readFile(app + "/Contents/new"), "new");
}

TEST_F(BundleInstallTest, BadArchiveLeavesTheBundleUntouched) {
  // The first entry is acceptable and the second is not, so the refusal has to cover the whole
  // archive.
  ASSERT_TRUE(testing::WriteTgz(tgz, {{"X.app/a", testing::TarEntry::kFile, "x"},
                                      {"../evil", testing::TarEntry::kFile, "x"}}));
  auto got = InstallAppBundle(app, tgz);
  EXPECT_EQ(got.error().Text(), R"(update: unsafe path in bundle: "../evil")");
  EXPECT_EQ(readFile(app + "/Contents/old"), "old");
  // The temporary folder is gone as well, although the installation stopped early.
  EXPECT_EQ(names(), std::vector<std::string>{"Velmora.app"});
}

TEST_F(BundleInstallTest, LeftoverOldBundleIsAWarningNotAFailure) {
  // The empty names match no rename made here, so only removals through the table fail. The one
  // before the swap is ignored and the one after it becomes the warning.
  auto got = installAppBundle(failing("", "", true), app, tgz);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_FALSE(got->Warning.ok());
  EXPECT_EQ(readFile(app + "/Contents/new"), "new");
}

TEST_F(BundleInstallTest, FailedSwapPutsThePreviousBundleBack) {
  std::string tmpPrefix = dir / ".velmora-update-";
  fileOps ops = realFileOps();
  ops.rename = [&](const std::string& from, const std::string& to) -> base::Status {
    // The temporary folder has a random name, so it is matched by prefix. The rename from ".old"
    // back to the bundle's path still works.
    if (to == app && from.rfind(tmpPrefix, 0) == 0) return linkError("rename", from, to, EIO);
    return realFileOps().rename(from, to);
  };
  auto got = installAppBundle(ops, app, tgz);
  EXPECT_FALSE(got.ok());
  EXPECT_FALSE(got.error().Is(ErrRollbackFailed));
  EXPECT_EQ(readFile(app + "/Contents/old"), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"Velmora.app"});

  // And when putting it back fails too, that is said.
  auto rollback = ops;
  rollback.rename = [&](const std::string& from, const std::string& to) -> base::Status {
    // Now both the swap and the way back fail, while moving the bundle to ".old" succeeds, so that
    // is where it must be found.
    if (to == app) return linkError("rename", from, to, EIO);
    return realFileOps().rename(from, to);
  };
  auto both = installAppBundle(rollback, app, tgz);
  EXPECT_TRUE(both.error().Is(ErrRollbackFailed)) << both.error().Text();
  EXPECT_TRUE(fs::exists(app + ".old/Contents/old"));
}

TEST(ExecutableTest, ResolvesTheRunningProgram) {
  auto exe = Executable();
  ASSERT_TRUE(exe.ok()) << exe.error().Text();
  // This is the test program's own file name, so renaming the test binary means changing this
  // line.
  EXPECT_EQ(fs::path(*exe).filename(), "update_test");
  EXPECT_FALSE(fs::is_symlink(*exe));
}

}  // namespace
}  // namespace velmora::update
