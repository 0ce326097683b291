/*
 * Checks ValidTimeZone against a table of accepted and refused names, including both sides of the
 * 64-byte limit.
 */
#include "proto/timezone.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::proto {
namespace {

TEST(ValidTimeZone, Names) {
  struct {
    // A std::string rather than a char pointer, so the case with a trailing NUL keeps its length
    // of 4 and the NUL reaches the check.
    std::string name;
    bool valid;
  } cases[] = {
      {"Europe/Moscow", true},
      {"America/Argentina/Buenos_Aires", true},
      {"UTC", true},
      {"Etc/GMT+3", true},
      {"Etc/GMT-14", true},
      {"", false},
      {"/Europe/Moscow", false},
      {"Europe/Moscow/", false},
      {"Europe//Moscow", false},
      {"A/B/C/D", false},
      {"Europe/New York", false},
      {"1Europe", false},
      {"_UTC", false},
      {"Europe/Moscow\n", false},
      {"Europe/Москва", false},
      {std::string("UTC\0", 4), false},
      {"Europe/" + std::string(57, 'a'), true},   // 64 bytes
      {"Europe/" + std::string(58, 'a'), false},  // 65 bytes
      {std::string(200, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidTimeZone(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace velmora::proto
