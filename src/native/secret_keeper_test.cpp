#include "native/secret_keeper.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora::native {
namespace {

// Without a keyring on the bus (the usual case in tests) the feature must say it is absent rather
// than fall back to anything weaker; with one, a sealed secret opens only for its own account.
TEST(SecretKeeper, AbsentWithoutAKeyringOrRoundTrips) {
  auto keeper = systemSecrets();
  if (!keeper->available()) {
    SUCCEED() << "no Secret Service on this bus";
    return;
  }
  auto blob = keeper->seal("/tmp/velmora-test/state.bin", base::ToBytes("пароль-пароль"));
  ASSERT_TRUE(blob.ok()) << blob.error().Text();
  auto back = keeper->open("/tmp/velmora-test/state.bin", *blob);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(base::AsString(*back), "пароль-пароль");
  EXPECT_FALSE(keeper->open("/tmp/other/state.bin", *blob).ok());
  keeper->forget("/tmp/velmora-test/state.bin");
  EXPECT_FALSE(keeper->open("/tmp/velmora-test/state.bin", *blob).ok());
}

}  // namespace
}  // namespace velmora::native
