/*
 * Checks two pure decisions of the start-up code without starting the program: which system
 * functions setPlatformOptions puts into the App's options, and which browser flags
 * TestChromiumFlag lets through. Neither test calls the pickers or the keep-awake switch; they
 * only compare addresses.
 */
#include "shell/program.h"

#include <gtest/gtest.h>

#include "desktop/app.h"
#include "native/files.h"
#include "native/keep_awake.h"

namespace velmora::shell {
namespace {

using picker = base::Result<std::string> (*)(const std::string&);
using awake = void (*)(bool);

// The App gets the system's keep-awake switch always, and its pickers only where one exists.
TEST(Program, PlatformOptions) {
  for (bool canPick : {false, true}) {
    SCOPED_TRACE(canPick ? "with a picker" : "without a picker");
    desktop::AppOptions o;
    setPlatformOptions(o, canPick);
    ASSERT_TRUE(o.KeepAwake);
    // target gives a pointer only if the stored callable has exactly the named type, so null here
    // would mean something other than a plain function was stored.
    ASSERT_NE(o.KeepAwake.target<awake>(), nullptr);
    EXPECT_EQ(*o.KeepAwake.target<awake>(), &native::KeepAwake);
    EXPECT_EQ(bool(o.Pick), canPick);
    EXPECT_EQ(bool(o.PickDir), canPick);
    if (!canPick) continue;
    ASSERT_NE(o.Pick.target<picker>(), nullptr);
    EXPECT_EQ(*o.Pick.target<picker>(), &native::PickFile);
    ASSERT_NE(o.PickDir.target<picker>(), nullptr);
    EXPECT_EQ(*o.PickDir.target<picker>(), &native::PickFolder);
  }
}

TEST(TestChromiumFlag, OnlyTheFakeMediaFlagsPass) {
  struct Case {
    const char* flag;
    bool ok;
  };
  // The refused near misses show the two rules: the fixed flags must match in full, so an added
  // "=1" fails, and the audio capture flag needs at least one character after its "=".
  const Case cases[] = {
      {"--use-fake-device-for-media-stream", true},
      {"--use-fake-ui-for-media-stream", true},
      {"--use-file-for-fake-audio-capture=/tmp/tone-440.wav", true},
      {"--allow-loopback-in-peer-connection", true},
      {"--use-file-for-fake-audio-capture=", false},
      {"--use-fake-device-for-media-stream=1", false},
      {"--remote-debugging-port=9222", false},
      {"--renderer-cmd-prefix=sh -c evil", false},
      {"--disable-web-security", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TestChromiumFlag(c.flag), c.ok) << c.flag;
}

}  // namespace
}  // namespace velmora::shell
