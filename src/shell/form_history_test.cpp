#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/window.h"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

// The browser's kept form entries go before it starts; what is already gone is no error, and the
// rest of the profile stays.
TEST(FormHistory, BothFilesGoTheRestStays) {
  fs::path profile = fs::temp_directory_path() / ("velmora-forms-" + std::to_string(::getpid()));
  fs::create_directories(profile / "Default");
  for (const char* f : {"Web Data", "Web Data-journal", "Cookies"}) std::ofstream(profile / "Default" / f) << "x";
  ForgetFormHistory(profile.string());
  EXPECT_FALSE(fs::exists(profile / "Default" / "Web Data"));
  EXPECT_FALSE(fs::exists(profile / "Default" / "Web Data-journal"));
  EXPECT_TRUE(fs::exists(profile / "Default" / "Cookies"));
  ForgetFormHistory(profile.string());  // both missing now
  ForgetFormHistory((profile / "absent").string());
  EXPECT_TRUE(fs::exists(profile / "Default" / "Cookies"));
  fs::remove_all(profile);
}

}  // namespace
}  // namespace velmora::shell
