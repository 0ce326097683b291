#include "desktop/passphrase.h"

#include <gtest/gtest.h>

namespace velmora::desktop {
namespace {

TEST(Passphrase, Rules) {
  const std::string tooShort = "пароль должен быть не короче 10 символов";
  const std::string simple = "этот пароль слишком простой, придумайте другой";
  struct Case {
    std::string pass, want;
  } cases[] = {
      {"aaaaaaaaa", tooShort},               // 9 characters: short even though simple
      {"абвгдежзик", ""},                   // 10 Cyrillic letters count 10, not 20 bytes
      {"9876543210", simple},               // down the digits
      {"7890123456", simple},               // up across the wrap
      {"mnbvcxzlkj", simple},               // backwards along the Latin rows
      {"деёжзийклм", simple},               // the Russian alphabet with ё in its place
      {"zzzzzzzzzz", simple},               // one character repeated
      {"QWERTYUIOP", simple},               // capitals are lowered first
      {"Password123", simple},              // the common list, in any case
      {"ПАРОЛЬ12345", simple},
      {"лето и море!", ""},                 // two ordinary words
      {"correct horse", ""},
      {"          ", simple},               // ten spaces: one character repeated
      {std::string("\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6"), ""},  // bad bytes count one each
  };
  for (const auto& c : cases) {
    base::Status st = CheckNewPassphrase(c.pass);
    EXPECT_EQ(st.Text(), c.want) << c.pass;
  }
}

}  // namespace
}  // namespace velmora::desktop
