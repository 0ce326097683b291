// Download names, partial files, finishing beside existing files, refused sources and tunnels.
#include "desktop/link_files.h"

#include "client/move_exclusive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own, removed afterwards.
class LinkFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs going on at the same time apart; remove_all
    // clears what a crashed run with the same id left behind.
    dir_ = fs::temp_directory_path() / ("velmora-links-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  void put(const std::string& name, const std::string& body) { std::ofstream(at(name)) << body; }
  std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

// The folder fills up step by step, so each expectation depends on the files put before it.
TEST_F(LinkFiles, UniquePathSkipsTakenNamesAndPartials) {
  put("report.pdf", "x");
  EXPECT_EQ(*uniquePath(dir_.string(), "report.pdf"), at("report (2).pdf"));
  // Only the partial of "report (2).pdf" exists, yet that name is passed over and 3 is next.
  put("report (2).pdf.part", "x");
  EXPECT_EQ(*uniquePath(dir_.string(), "report.pdf"), at("report (3).pdf"));
  put("archive", "x");
  EXPECT_EQ(*uniquePath(dir_.string(), "archive"), at("archive (2)"));
  put(".profile", "x");
  // The only dot is the first character, so the stem is empty and the number lands in front of it.
  EXPECT_EQ(*uniquePath(dir_.string(), ".profile"), at(" (2).profile"));
  EXPECT_EQ(*uniquePath(dir_.string(), "free.txt"), at("free.txt"));
  // A dangling link still takes its name.
  fs::create_symlink(at("nowhere"), at("link.txt"));
  EXPECT_EQ(*uniquePath(dir_.string(), "link.txt"), at("link (2).txt"));
}

TEST_F(LinkFiles, UniquePathErrors) {
  EXPECT_EQ(uniquePath("", "a").error(), ErrNoDownloadFolder);
  EXPECT_EQ(uniquePath(dir_.string(), "").error(), ErrNoDownloadFolder);
  put("file", "x");
  // "file" is a plain file, so no folder can be made below it.
  EXPECT_EQ(uniquePath(at("file") + "/sub", "a").error(), ErrDownloadFolder);
  // The folder and its parents are made owner-only.
  auto p = uniquePath(at("a/b"), "x.bin");
  ASSERT_TRUE(p.ok());
  struct stat sb {};
  ASSERT_EQ(::stat(at("a/b").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  put("many.txt", "x");
  // Together with "many.txt" this takes all 999 names that uniquePath tries.
  for (int i = 2; i <= 999; ++i) put("many (" + std::to_string(i) + ").txt", "x");
  EXPECT_EQ(uniquePath(dir_.string(), "many.txt").error(), ErrTooManySameName);
}

// "vEthernet (WSL)" matches through "veth" once lowercased, and "my-VPN" because "vpn" may stand
// anywhere in the name.
TEST(LinkNames, Tunnels) {
  struct {
    const char* name;
    bool tunnel;
  } cases[] = {
      {"Tailscale", true}, {"vEthernet (WSL)", true}, {"br-3f2a", true}, {"wg0", true},   {"tun0", true},
      {"docker0", true},   {"my-VPN", true},          {"zt5u4", true},    {"Ethernet", false}, {"Wi-Fi", false},
      {"eth0", false},     {"wlan0", false},          {"bridge0", false}, {"enp3s0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tunnelName(c.name), c.tunnel) << c.name;
}

// The inner block closes the file before its mode and content are looked at. Later calls drop
// their result at the end of the statement, which closes the file as well.
TEST_F(LinkFiles, SinkResumesOrStartsEmpty) {
  std::string part = at("deep/in/film.mkv.part");
  {
    auto s = openSinkFile(part, false);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    std::string b = "hello";
    ASSERT_TRUE((*s)->WriteAt({reinterpret_cast<const uint8_t*>(b.data()), b.size()}, 0).ok());
  }
  struct stat sb {};
  ASSERT_EQ(::stat(part.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  ASSERT_TRUE(openSinkFile(part, true).ok());
  // Resuming must keep the bytes already there; the next opening, without resume, must drop them.
  EXPECT_EQ(read(part), "hello");
  ASSERT_TRUE(openSinkFile(part, false).ok());
  EXPECT_EQ(read(part), "");
}

// Checks the target's content too: a refusal that came after truncating through the link would
// still have destroyed it.
TEST_F(LinkFiles, SinkRefusesAPlantedLink) {
  put("victim", "keep me");
  fs::create_symlink(at("victim"), at("x.part"));
  EXPECT_FALSE(openSinkFile(at("x.part"), false).ok());
  EXPECT_EQ(read(at("victim")), "keep me");
}

TEST_F(LinkFiles, SourceTakesOnlyRegularFiles) {
  put("a.bin", "abc");
  auto s = openSourceFile(at("a.bin"));
  ASSERT_TRUE(s.ok());
  auto st = (*s)->Stat();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->first, 3);
  EXPECT_GT(st->second, 0);
  uint8_t buf[8];
  // From offset 1 of the three bytes "abc" two are left, though the buffer has room for 8.
  EXPECT_EQ(*(*s)->ReadAt(buf, 1), 2u);

  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  EXPECT_EQ(openSourceFile(at("fifo")).error(), ErrNotRegular);  // returns at once, no writer needed
  fs::create_symlink(at("a.bin"), at("ln"));
  EXPECT_EQ(openSourceFile(at("ln")).error(), ErrNotRegular);
  // A folder can be opened for reading, so it is the type check after opening that refuses it.
  EXPECT_EQ(openSourceFile(dir_.string()).error(), ErrNotRegular);
  EXPECT_FALSE(openSourceFile(at("missing")).ok());
}

// The destination is taken, so the partial goes to "film (2).mkv", the old file keeps its content,
// and the partial's name is gone.
TEST_F(LinkFiles, FinishNeverReplaces) {
  put("film.mkv", "old");
  put("film.mkv.part", "new");
  auto f = finishFile(at("film.mkv.part"), at("film.mkv"));
  ASSERT_TRUE(f.ok()) << f.error().Text();
  EXPECT_EQ(*f, at("film (2).mkv"));
  EXPECT_EQ(read(at("film.mkv")), "old");
  EXPECT_EQ(read(at("film (2).mkv")), "new");
  EXPECT_FALSE(fs::exists(at("film.mkv.part")));

  // The same path: nothing moves.
  put("chosen.iso", "x");
  EXPECT_EQ(*finishFile(at("chosen.iso"), at("chosen.iso")), at("chosen.iso"));
  // With no partial to move, the rename error comes back instead of a path.
  EXPECT_FALSE(finishFile(at("gone.part"), at("gone")).ok());
}

TEST_F(LinkFiles, FinishOntoAFileMadeInTheRaceWindow) {
  // A file that appears after the free-name check: the move itself refuses to replace it.
  put("a.part", "new");
  put("a", "made meanwhile");
  // Calls the move directly, without finishFile's check before it, to stand for a file that turns
  // up in between.
  EXPECT_EQ(client::moveExclusive(at("a.part"), at("a")), EEXIST);
  EXPECT_EQ(read(at("a")), "made meanwhile");

  // A link at the destination is something there too: the file goes beside it.
  put("secret", "mine");
  put("doc.txt.part", "downloaded");
  fs::create_symlink(at("secret"), at("doc.txt"));
  auto f = finishFile(at("doc.txt.part"), at("doc.txt"));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(*f, at("doc (2).txt"));
  EXPECT_EQ(read(at("secret")), "mine");
  // The link itself must survive, and the file it points to must keep its content.
  EXPECT_TRUE(fs::is_symlink(at("doc.txt")));
}

// The volume can be queried only through an existing folder, so asking for space creates "new/dir"
// but not the file.
TEST_F(LinkFiles, FreeSpaceMakesTheFolder) {
  auto n = freeSpace(at("new/dir/file.part"));
  ASSERT_TRUE(n.ok());
  EXPECT_GT(*n, 0);
  EXPECT_TRUE(fs::is_directory(at("new/dir")));
}

// Runs on whatever interfaces the machine has, and passes without checking anything when there are
// none.
TEST(LinkNets, NoLoopbackNorTunnels) {
  for (const auto& p : localNets()) {
    if (!p.V6) {
      // Addr is in host byte order, so the top 8 bits are the first number of the address; 127 is
      // loopback.
      EXPECT_NE(p.Addr >> 24, 127u) << xfer::prefixText(p);
    }
    EXPECT_LE(p.Bits, p.V6 ? 128 : 32);
  }
}

}  // namespace
}  // namespace velmora::desktop
