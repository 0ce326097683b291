#include "shell/program.h"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(TestChromiumFlag, OnlyTheFakeMediaFlagsPass) {
  struct Case {
    const char* flag;
    bool ok;
  };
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
