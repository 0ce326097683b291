/*
 * Tests waiting for a process, the sleep wishes, file URIs and the absence of a notification
 * service. Child processes are made with fork and reaped by the tests themselves, and a fake
 * inhibitor that opens /dev/null lets the wishes be checked through the state of its descriptor.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "native/files.h"
#include "native/keep_awake.h"
#include "native/notify.h"
#include "native/wait_exit.h"

namespace velmora::native {
namespace {

using namespace std::chrono_literals;

TEST(WaitExit, NoProcessReturnsAtOnce) {
  auto start = std::chrono::steady_clock::now();
  // Linux pids go no higher than 4194304 and this one is over a billion, so no process can have
  // it.
  waitExit(0x3ffffff0, 20s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(WaitExit, ReturnsWhenTheProcessEnds) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  pid_t child = ::fork();
  if (child == 0) {
    char b;
    (void)!::read(p[0], &b, 1);  // ends when the parent says so
    ::_exit(0);
  }
  ::close(p[0]);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    waitExit(child, 120s);
    done = true;
  });
  // The child is still blocked on the pipe, so the waiter cannot have seen it end yet.
  EXPECT_FALSE(done.load());
  (void)!::write(p[1], "x", 1);
  waiter.join();  // returns because the process ended, long before the limit
  EXPECT_TRUE(done.load());
  ::close(p[1]);
  ::waitpid(child, nullptr, 0);
}

TEST(WaitExit, StopsAtTheLimit) {
  pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  auto start = std::chrono::steady_clock::now();
  waitExit(child, 50ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(KeepAwake, WishesDoNotCount) {
  int taken = 0;
  int lastFd = -1;
  Awake awake([&] {
    ++taken;
    lastFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return lastFd;
  });
  awake.Set(false);  // the first wish may be off: nothing held
  awake.Drain();
  EXPECT_EQ(taken, 0);
  awake.Set(true);
  awake.Set(true);
  awake.Drain();
  EXPECT_EQ(taken, 1);
  // F_GETFD fails on a closed descriptor, so this shows that the hold is still open, and the same
  // call below that it is gone.
  EXPECT_NE(::fcntl(lastFd, F_GETFD), -1);
  awake.Set(false);
  awake.Drain();
  EXPECT_EQ(::fcntl(lastFd, F_GETFD), -1);  // released after one off
  for (int i = 0; i < 10; ++i) awake.Set(i % 2 == 0);
  awake.Drain();
  // The wishes start with on and alternate, so i = 0, 2, 4, 6 and 8 each take a new hold: 1 + 5 =
  // 6.
  EXPECT_EQ(taken, 6);
}

TEST(Files, URIs) {
  EXPECT_EQ(FileURI("/home/ann/Мой файл.txt"), "file:///home/ann/%D0%9C%D0%BE%D0%B9%20%D1%84%D0%B0%D0%B9%D0%BB.txt");
  EXPECT_EQ(PathFromURI("file:///home/ann/%D0%9C%D0%BE%D0%B9%20%D1%84%D0%B0%D0%B9%D0%BB.txt"), "/home/ann/Мой файл.txt");
  EXPECT_EQ(PathFromURI("file://localhost/tmp/a"), "/tmp/a");
  EXPECT_EQ(PathFromURI("file://other/tmp/a"), "");
  EXPECT_EQ(PathFromURI("http://x/a"), "");
}

TEST(Notifier, AbsentServiceIsAnError) {
  // Under a private bus there is no notification service; without a bus there is none either.
  auto n = Notifier::Open();
  if (n.ok()) GTEST_SKIP() << "a notification service runs here";
  EXPECT_FALSE(n.error().Text().empty());
}

}  // namespace
}  // namespace velmora::native
