/*
 * Builds small gzipped tar archives and checks what untarBundle makes of them on disk: which tree
 * appears, which modes files get, and which error text a refused archive yields. The fixture
 * writes each archive in one temporary folder and unpacks it into `dest` inside another, so a
 * stray file shows up as a neighbour of `dest`. A test that unpacks more than once empties `dest`
 * in between, because leftovers would change the next result. The last test covers hasDotDot, a
 * plain string check that needs no files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/format.h"
#include "support/temp_dir.h"
#include "update/archive_for_tests.h"
#include "update/install.h"
#include "update/os_error.h"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;
using testing::WriteTgz;

// Everything below `root`, as relative names, links not followed.
std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  // By default the iterator lists a symlink to a folder but does not go into it, so a link to
  // "Resources" shows as one name and not as a second copy of the files.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(it->path().lexically_relative(root).string());
  }
  // Directory order is unspecified; sorting lets callers compare whole lists and lets the refusal
  // test look at front().
  std::sort(out.begin(), out.end());
  return out;
}

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dest); }
  // Each call overwrites the same archive file. A failed write is recorded without stopping the
  // test, so unpacking still runs after it.
  base::Result<std::string> unpack(const std::vector<TarEntry>& entries, bundleLimits limits = {}) {
    EXPECT_TRUE(WriteTgz(tgz, entries));
    return untarBundle(tgz, dest, limits);
  }

  // These come before `tgz` and `dest` because members are initialised in order and both paths are
  // built from them. Two folders are needed: an archive kept in `sandbox` would itself count as
  // something written beside `dest`.
  testsupport::TempDir archives, sandbox;
  std::string tgz = archives / "b.tar.gz";
  // The destination sits alone in its own folder, so anything written beside it shows.
  std::string dest = sandbox / "dest";
};

TEST_F(BundleTest, UnpacksABundle) {
  // The names mix forms with and without a leading "./", which must end up as the same bundle.
  // Contents, MacOS and Resources have no entries of their own, so the unpacker has to create them
  // as parents of the files.
  auto got = unpack({
      {"./", TarEntry::kDir},
      {"./X.app/", TarEntry::kDir},
      {"./X.app/Contents/MacOS/x", TarEntry::kFile, "#!/bin/sh\n", 0700},
      {"X.app/Contents/Resources/r.txt", TarEntry::kFile, "r", 0666},
      {"X.app/Contents/l", TarEntry::kLink, "Resources"},
      {"X.app/Contents/MacOS/up", TarEntry::kLink, "../Resources"},
  });
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, "X.app");
  // Byte order puts upper case before lower case, so "Contents/Resources" comes before
  // "Contents/l". Nothing is listed below the link "l", as tree does not enter it.
  EXPECT_EQ(tree(dest), (std::vector<std::string>{
                            "X.app", "X.app/Contents", "X.app/Contents/MacOS", "X.app/Contents/MacOS/up",
                            "X.app/Contents/MacOS/x", "X.app/Contents/Resources",
                            "X.app/Contents/Resources/r.txt", "X.app/Contents/l"}));
  struct stat st;
  ASSERT_EQ(::stat((dest + "/X.app/Contents/MacOS/x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dest + "/X.app/Contents/Resources/r.txt").c_str(), &st), 0);
  // The entry asked for 0666, so the write bits for group and others (0022) must have been
  // dropped. Only those bits are compared, which leaves the read bits open.
  EXPECT_EQ(st.st_mode & 0022, 0u);  // never group- or world-writable
  // read_symlink returns the stored target, which shows that the relative text was kept as it was
  // and not resolved to a full path.
  EXPECT_EQ(fs::read_symlink(dest + "/X.app/Contents/MacOS/up"), "../Resources");
}

TEST_F(BundleTest, HostileArchivesAreRefused) {
  using E = TarEntry;
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    std::string want;
  };
  // Messages are compared whole, including the quoted entry name. Quoting escapes a backslash,
  // which is why one in the name appears as two in the raw string.
  const std::vector<Case> cases = {
      {"parent", {{"../evil", E::kFile, "x"}}, R"(update: unsafe path in bundle: "../evil")"},
      {"inner parent", {{"X.app/../evil", E::kFile, "x"}}, R"(update: unsafe path in bundle: "X.app/../evil")"},
      {"absolute", {{"/tmp/evil", E::kFile, "x"}}, R"(update: unsafe path in bundle: "/tmp/evil")"},
      {"backslash", {{"X.app\\..\\evil", E::kFile, "x"}},
       R"(update: unsafe path in bundle: "X.app\\..\\evil")"},
      {"double slash", {{"X.app//a", E::kFile, "x"}}, R"(update: unsafe path in bundle: "X.app//a")"},
      {"dot part", {{"X.app/./a", E::kFile, "x"}}, R"(update: unsafe path in bundle: "X.app/./a")"},
      {"no bundle", {{"README", E::kFile, "x"}}, R"(update: "README" is outside an .app bundle)"},
      {"two bundles", {{"X.app/a", E::kFile, "x"}, {"Y.app/b", E::kFile, "y"}},
       "update: archive holds more than one bundle"},
      {"absolute link", {{"X.app/l", E::kLink, "/etc"}}, R"(update: absolute symlink in bundle: "X.app/l")"},
      {"link out", {{"X.app/Contents/l", E::kLink, "../../.."}},
       R"(update: symlink leaves the bundle: "X.app/Contents/l" -> "../../..")"},
      {"link to the bundle's sibling", {{"X.app/l", E::kLink, "../Y.app"}},
       R"(update: symlink leaves the bundle: "X.app/l" -> "../Y.app")"},
      // Each link alone stays inside by text, but followed one through the other they lead out.
      {"link chain",
       {{"X.app/a", E::kLink, "."},
        {"X.app/a/b", E::kLink, ".."},
        {"X.app/a/b/c", E::kLink, ".."},
        {"X.app/a/b/c/evil", E::kFile, "x"}},
       R"(update: entry in bundle goes through a symlink: "X.app/a/b")"},
      // The first stays inside; the second, read as text, too, but it climbs through the first.
      {"link through a link to its parent",
       {{"X.app/Contents/MacOS", E::kDir},
        {"X.app/Contents/MacOS/up", E::kLink, ".."},
        {"X.app/Contents/MacOS/etc", E::kLink, "up/../../../etc"}},
       R"(update: symlink leaves the bundle: "X.app/Contents/MacOS/etc" -> "up/../../../etc")"},
      {"file through a link",
       {{"X.app/Contents", E::kDir}, {"X.app/l", E::kLink, "Contents"}, {"X.app/l/f", E::kFile, "x"}},
       R"(update: entry in bundle goes through a symlink: "X.app/l/f")"},
      {"hard link", {{"X.app/a", E::kFile, "x"}, {"X.app/h", E::kHardLink, "X.app/a"}},
       R"(update: unsupported entry in bundle: "X.app/h")"},
      {"fifo", {{"X.app/p", E::kFifo}}, R"(update: unsupported entry in bundle: "X.app/p")"},
      {"empty", {}, "update: empty bundle"},
      {"only dot", {{".", E::kDir}, {"./", E::kDir}}, "update: empty bundle"},
  };
  for (const Case& c : cases) {
    // A refusal can come after earlier entries were already written, as with a second bundle
    // following a first, so every case starts from an empty destination.
    fs::remove_all(dest);
    fs::create_directory(dest);
    auto got = unpack(c.entries);
    EXPECT_EQ(got.error().Text(), c.want) << c.what;
    // The list is sorted, so this catches only names that come before "dest". A file called "evil"
    // sorts after it and is found by the loop below.
    EXPECT_EQ(tree(sandbox.path()).front(), "dest") << c.what;
    for (const std::string& p : tree(sandbox.path())) {
      EXPECT_EQ(p.rfind("dest", 0), 0u) << c.what << ": " << p << " is outside the destination";
    }
  }
}

TEST_F(BundleTest, EntriesNeverReplaceOrFollowWhatIsThere) {
  // A file entry at the path of an earlier link is not written through it.
  auto got = unpack({{"X.app/Contents", TarEntry::kDir},
                     {"X.app/l", TarEntry::kLink, "Contents/target"},
                     {"X.app/l", TarEntry::kFile, "x"}});
  EXPECT_TRUE(got.error().Is(ErrExist)) << got.error().Text();
  // exists() looks at the path the link points to. That file would be there if the second
  // "X.app/l" entry had been written through the link.
  EXPECT_FALSE(fs::exists(dest + "/X.app/Contents/target"));

  // A link planted in the destination beforehand is not followed for a folder either.
  testsupport::TempDir outside;
  fs::remove_all(dest);
  // The bundle folder is real and only Contents is a link, so the unpacker meets the link while it
  // makes the parent folder of "f", not at the file itself.
  fs::create_directories(dest + "/X.app");
  fs::create_directory_symlink(outside.path(), dest + "/X.app/Contents");
  auto planted = unpack({{"X.app/Contents/f", TarEntry::kFile, "x"}});
  EXPECT_FALSE(planted.ok());
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(BundleTest, Limits) {
  // At most 3 entries and 10 bytes. The archive below sits exactly on both limits: "./" is not
  // counted, which leaves X.app, a and b, and the two files hold 5 + 5 bytes.
  bundleLimits lim{3, 10};
  std::vector<TarEntry> three = {{"./", TarEntry::kDir},
                                 {"X.app", TarEntry::kDir},
                                 {"X.app/a", TarEntry::kFile, "12345"},
                                 {"X.app/b", TarEntry::kFile, "12345"}};
  EXPECT_TRUE(unpack(three, lim).ok());

  fs::remove_all(dest);
  fs::create_directory(dest);
  auto more = three;
  // A fourth counted entry without data keeps the total at 10 bytes, so only the entry limit can
  // refuse it.
  more.push_back({"X.app/c", TarEntry::kFile, ""});
  EXPECT_EQ(unpack(more, lim).error().Text(), "update: bundle has too many files");

  fs::remove_all(dest);
  fs::create_directory(dest);
  auto large = three;
  // Index 3 is "X.app/b". It grows to 6 bytes, for a total of 11, while the count stays at 3, so
  // only the size limit applies.
  large[3].data += "6";
  EXPECT_EQ(unpack(large, lim).error().Text(), "update: bundle too large");

  bundleLimits defaults;
  EXPECT_EQ(defaults.MaxEntries, 20'000);
  EXPECT_EQ(defaults.MaxTotal, int64_t{2} * 1024 * 1024 * 1024);
}

TEST_F(BundleTest, NotAnArchive) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before untarBundle opens it.
  std::ofstream(tgz) << "not gzip at all";
  EXPECT_FALSE(untarBundle(tgz, dest).ok());
  EXPECT_TRUE(untarBundle(archives / "missing.tgz", dest).error().Is(ErrNotExist));
}

// Only a whole path part equal to ".." counts: "..b" and "..." are ordinary names even though they
// begin with two dots.
TEST(HasDotDot, Parts) {
  EXPECT_TRUE(hasDotDot(".."));
  EXPECT_TRUE(hasDotDot("a/../b"));
  EXPECT_TRUE(hasDotDot("a/.."));
  EXPECT_FALSE(hasDotDot("a/..b"));
  EXPECT_FALSE(hasDotDot("..."));
}

}  // namespace
}  // namespace velmora::update
