/*
 * Finds users by login whatever the letter case, and raises a device's acknowledged mark to a
 * room's newest stored message, so that its next sync skips everything before.
 */
#include "server/model.h"

#include <algorithm>
#include <cctype>

namespace velmora::testserver {
namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}
}  // namespace

User* World::userByLogin(std::string_view login) {
  std::string want = lower(login);
  for (auto& [id, u] : users) {
    if (lower(u.Login) == want) return &u;
  }
  return nullptr;
}

void World::startAfterStored(uint64_t device, uint64_t room) {
  auto m = messages.find(room);
  if (m == messages.end() || m->second.empty()) return;
  uint64_t& up = acked[device][room];
  // The mark never goes down: a device at 9 stays at 9 when the last stored id is 7.
  up = std::max(up, m->second.back().ID);
}

void World::startAfterStored(const User& u, uint64_t room) {
  for (uint64_t d : u.Devices) startAfterStored(d, room);
}

}  // namespace velmora::testserver
