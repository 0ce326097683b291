/*
 * Runs the portal-backed program chooser against a fake portal on a private session bus: with no
 * portal, with three different answers, and with a file that does not exist.
 */
#include "native/portal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop_fakes/fakes.h"

namespace velmora::native {
namespace {

TEST(OpenWith, ThroughThePortal) {
  if (!testing::PrivateSession()) GTEST_SKIP() << "needs the private desktop session of run-in-desktop-session";
  std::string file = std::string(std::getenv("HOME")) + "/Отчёт за май.pdf";
  std::ofstream(file) << "%PDF";
  EXPECT_FALSE(HasPortal());  // no portal: no hook
  EXPECT_TRUE(OpenWith(file).error().Is(ErrOpenWith));

  // Response 1, the user's cancel, counts as success like 0; 2 must surface as ErrOpenWith.
  struct Case {
    uint32_t response;
    bool ok;
  } cases[] = {{0, true}, {1, true}, {2, false}};
  for (const auto& c : cases) {
    testing::FakePortal portal(c.response);
    ASSERT_TRUE(portal.Start());
    EXPECT_TRUE(HasPortal());
    auto st = OpenWith(file);
    EXPECT_EQ(st.ok(), c.ok) << c.response;
    if (!c.ok) {
      EXPECT_EQ(st.Text(), "не удалось открыть выбор программы");
    }
    auto reqs = portal.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Path, file);
    EXPECT_TRUE(reqs[0].Ask);
    portal.Stop();
    // Waits until the name has no owner, so the next case meets only its own fake.
    EXPECT_TRUE(testing::WaitUntil([] { return !HasPortal(); }));
  }
  EXPECT_TRUE(OpenWith(file + ".missing").error().Is(ErrOpenWith));
}

}  // namespace
}  // namespace velmora::native
