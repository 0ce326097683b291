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

}  // namespace velmora::testserver
