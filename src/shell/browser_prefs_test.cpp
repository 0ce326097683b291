/*
 * Runs the preference writer on a real temporary folder and reads its file back. The cases are a
 * profile that does not exist yet, one with the browser's own data in it, and files whose content
 * cannot be merged as it stands.
 */
#include "shell/browser_prefs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "base/json.h"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

class BrowserPrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart; SetUp also clears the
    // folder in case an earlier run with the same id left it behind.
    dir_ = fs::temp_directory_path() / ("velmora-prefs-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file() const { return dir_ / "Default" / "Preferences"; }
  base::Json read() const {
    std::ifstream in(file());
    std::stringstream ss;
    ss << in.rdbuf();
    return base::Json::parse(ss.str());
  }
  fs::path dir_;
};

void expectSavingOff(const base::Json& p) {
  EXPECT_EQ(p["credentials_enable_service"], false);
  EXPECT_EQ(p["credentials_enable_autosignin"], false);
  EXPECT_EQ(p["profile"]["password_manager_enabled"], false);
  EXPECT_EQ(p["autofill"]["profile_enabled"], false);
  EXPECT_EQ(p["autofill"]["credit_card_enabled"], false);
  EXPECT_EQ(p["translate"]["enabled"], false);
}

TEST_F(BrowserPrefsTest, ANewProfileAndOneTheBrowserWroteBoth) {
  ASSERT_TRUE(WriteBrowserPreferences(dir_.string()).ok());
  expectSavingOff(read());
  // Exactly 0700: no access for group or others.
  EXPECT_EQ(fs::status(dir_ / "Default").permissions() & fs::perms::all, fs::perms::owner_all);

  // What the browser keeps of its own stays, including a password manager switched back on.
  std::ofstream(file()) << R"({"profile":{"name":"Person 1","password_manager_enabled":true},"session":{"x":1}})";
  ASSERT_TRUE(WriteBrowserPreferences(dir_.string()).ok());
  base::Json p = read();
  expectSavingOff(p);
  EXPECT_EQ(p["profile"]["name"], "Person 1");
  EXPECT_EQ(p["session"]["x"], 1);
  // The rename must have consumed the temporary file.
  EXPECT_FALSE(fs::exists(file().string() + ".velmora-tmp"));
}

TEST_F(BrowserPrefsTest, AnUnreadableOrOddFileIsReplaced) {
  // Three different failures: text that does not parse, JSON that is an array, and an object whose
  // "profile" and "autofill" are not objects. In the last, only those members need replacing.
  for (const char* text : {"{not json", "[1,2]", R"({"profile":"text","autofill":5})"}) {
    SCOPED_TRACE(text);
    fs::create_directories(dir_ / "Default");
    std::ofstream(file(), std::ios::trunc) << text;
    ASSERT_TRUE(WriteBrowserPreferences(dir_.string()).ok());
    expectSavingOff(read());
  }
}

}  // namespace
}  // namespace velmora::shell
