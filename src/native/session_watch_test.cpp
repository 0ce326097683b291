#include <gtest/gtest.h>

#include <atomic>

#include "desktop_fakes/fakes.h"
#include "native/logind.h"

namespace velmora::native {
namespace {

using testing::WaitUntil;

// A lock heard from logind and both screen savers is one lock until an unlock is heard; every
// callback arrives on a thread of its own, so a slow one cannot hold the others.
TEST(SessionWatch, OneLockPerLockUntilUnlocked) {
  if (!testing::PrivateSystemBus()) GTEST_SKIP() << "needs the private buses of run-in-desktop-session";
  testing::FakeLogind logind;
  ASSERT_TRUE(logind.Start());
  testing::FakeScreenSaver freedesktop("org.freedesktop.ScreenSaver");
  testing::FakeScreenSaver gnome("org.gnome.ScreenSaver");
  ASSERT_TRUE(freedesktop.Start());
  ASSERT_TRUE(gnome.Start());
  std::atomic<int> locks{0};
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> onCaller{false};
  auto watch = SessionWatch::Open(nullptr, [&] {
    if (std::this_thread::get_id() == caller) onCaller = true;
    ++locks;
  });
  ASSERT_TRUE(watch.ok()) << watch.error().Text();

  logind.Lock();
  freedesktop.Active(true);
  gnome.Active(true);
  ASSERT_TRUE(WaitUntil([&] { return locks >= 1; }));
  freedesktop.Active(false);  // unlocked: nothing called
  logind.Unlock();
  gnome.Active(true);  // the next lock
  ASSERT_TRUE(WaitUntil([&] { return locks >= 2; }));
  logind.Lock();  // the same lock again
  gnome.Active(false);
  freedesktop.Active(true);
  ASSERT_TRUE(WaitUntil([&] { return locks >= 3; }));
  EXPECT_EQ(locks.load(), 3);
  EXPECT_FALSE(onCaller.load());
}

TEST(SessionWatch, ScreenSaverWithoutLogindAndNoImpostors) {
  if (!testing::PrivateSystemBus()) GTEST_SKIP() << "needs the private buses of run-in-desktop-session";
  testing::FakeScreenSaver saver("org.freedesktop.ScreenSaver");
  ASSERT_TRUE(saver.Start());
  std::atomic<int> locks{0};
  auto watch = SessionWatch::Open(nullptr, [&] { ++locks; });
  ASSERT_TRUE(watch.ok()) << watch.error().Text();
  // Another client sending the screen saver's signal under its own name is not the screen saver.
  testing::FakeService impostor(G_BUS_TYPE_SESSION, "org.example.Impostor", {});
  ASSERT_TRUE(impostor.Start());
  impostor.Emit("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
                g_variant_new("(b)", TRUE));
  saver.Active(true);
  ASSERT_TRUE(WaitUntil([&] { return locks >= 1; }));
  saver.Active(false);
  impostor.Emit("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
                g_variant_new("(b)", TRUE));
  saver.Active(false);
  saver.Active(true);
  ASSERT_TRUE(WaitUntil([&] { return locks >= 2; }));
  EXPECT_EQ(locks.load(), 2);
}

}  // namespace
}  // namespace velmora::native
