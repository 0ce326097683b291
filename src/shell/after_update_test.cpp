// The hand-over argument of a restart after an update: which argument names the replaced process,
// and how long start-up waits for it (on a fake clock).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "shell/program.h"
#include "shell/update_setup.h"

namespace velmora::shell {
namespace {

using namespace std::chrono_literals;

// A child that lives until killed.
struct liveChild {
  // The member initializer forks before the constructor's body runs, so both processes enter that
  // body. The child sees 0 and stays in it, never returning to the test runner.
  pid_t pid = ::fork();
  liveChild() {
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~liveChild() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// The child is reaped before its id is returned. Unreaped it would remain a zombie, whose id still
// exists for kill().
pid_t goneProcess() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(WaitAfterUpdate, OnlyAPlainIdAboveZeroCounts) {
  const std::string gone = std::to_string(goneProcess());
  struct row {
    std::vector<std::string> args;
    int pid;
  };
  // 99999999999999999999 does not fit 64 bits and must be refused, not wrapped. The last two rows
  // show that an unrelated or malformed argument does not end the search for a good one.
  std::vector<row> rows = {
      {{}, 0},
      {{"--after-update="}, 0},
      {{"--after-update=0"}, 0},
      {{"--after-update=-5"}, 0},
      {{"--after-update=abc"}, 0},
      {{"--after-update=12abc"}, 0},
      {{"--after-update= 12"}, 0},
      {{"--after-update=99999999999999999999"}, 0},
      {{"velmora:join", "--after-update=" + gone}, std::stoi(gone)},
      {{"--after-update=12abc", "--after-update=" + gone}, std::stoi(gone)},
  };
  base::FakeClock clock;
  for (const auto& r : rows) {
    // None of these may wait: the clock never moves.
    auto f = std::async(std::launch::async, [&] { return WaitAfterUpdate(r.args, clock); });
    // This bound is in real time and only keeps a wrong wait from passing unnoticed; the fake
    // clock plays no part in it.
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready) << (r.args.empty() ? "none" : r.args.back());
    EXPECT_EQ(f.get(), r.pid) << (r.args.empty() ? "none" : r.args.back());
  }
}

TEST(WaitAfterUpdate, WaitsAtMostTwentySecondsForALiveProcess) {
  liveChild child;
  base::FakeClock clock;
  std::atomic<bool> done{false};
  auto f = std::async(std::launch::async, [&] {
    int pid = WaitAfterUpdate({"--after-update=junk", "--after-update=" + std::to_string(child.pid)}, clock);
    done = true;
    return pid;
  });
  // The clock may move only once the waiter sleeps on it; an earlier advance could pass before the
  // wait had begun and not count towards it.
  ASSERT_TRUE(clock.WaitForSleepers(1, 60s));
  clock.Advance(19s);
  EXPECT_FALSE(done.load()) << "still waiting before 20 s";
  clock.Advance(1s);
  ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
  // The id comes back although the process is still alive: running out of time is not reported as
  // 0.
  EXPECT_EQ(f.get(), child.pid);
}

TEST(UpdateKeys, HexKeysOfTheTestSetting) {
  std::string a(64, 'a'), b = "00" + std::string(62, 'F');
  // Entries are split at both ';' and ',', and spaces around them are dropped. A key is 64 hex
  // digits of either case, giving 32 bytes; the short, empty and non-hex entries are skipped
  // without spoiling the others.
  auto keys = hexKeys(" " + a + " ;" + b + ",short,," + std::string(64, 'g'));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0][0], 0xaa);
  EXPECT_EQ(keys[1][0], 0x00);
  EXPECT_EQ(keys[1][31], 0xff);
  EXPECT_TRUE(hexKeys("").empty());
}

}  // namespace
}  // namespace velmora::shell
