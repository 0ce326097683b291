/*
 * Creates the self-update object and, only in builds with VELMORA_TEST_AUTOMATION, extends it with
 * keys from the environment and the automation port for the restart. hexKeys does the parsing,
 * dropping whatever is not a full key. In other builds the arguments are ignored.
 */
#include "shell/update_setup.h"

#include <cstdlib>

#include "desktop/app.h"

namespace velmora::shell {

std::vector<update::PublicKey> hexKeys(const std::string& text) {
  std::vector<update::PublicKey> out;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  size_t pos = 0;
  // The end position itself is included, so the last piece is read without a separator after it;
  // an empty text gives one empty piece, which is skipped.
  while (pos <= text.size()) {
    size_t end = text.find_first_of(";,", pos);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(pos, end - pos);
    size_t b = piece.find_first_not_of(" \t\r\n");
    size_t e = piece.find_last_not_of(" \t\r\n");
    piece = b == std::string::npos ? "" : piece.substr(b, e - b + 1);
    update::PublicKey key{};
    bool ok = piece.size() == 64;
    // Two digits make one byte, the high one first: "7f" is 7 * 16 + 15 = 127.
    for (size_t k = 0; ok && k < 32; ++k) {
      int hi = digit(piece[2 * k]), lo = digit(piece[2 * k + 1]);
      if (hi < 0 || lo < 0) ok = false;
      else key[k] = static_cast<uint8_t>(hi * 16 + lo);
    }
    if (ok) out.push_back(key);
    pos = end + 1;
  }
  return out;
}

std::unique_ptr<desktop::Updates> MakeUpdates(desktop::App& app, desktop::Emitter emit, std::function<void()> quit,
                                              const std::vector<std::string>& args) {
  auto u = desktop::NewUpdates(app, std::move(emit), std::move(quit));
#ifdef VELMORA_TEST_AUTOMATION
  // Test runs sign their releases with keys made at run time; ordinary builds trust only their own.
  if (const char* text = std::getenv("VELMORA_TEST_UPDATE_KEYS")) {
    for (const auto& k : hexKeys(text)) u->keys.push_back(k);
  }
  for (const auto& a : args) {
    // The whole argument is kept, so the restarted program listens on the same port.
    if (a.rfind("--automation-port=", 0) == 0) u->restartArgs.push_back(a);
  }
#else
  (void)args;
#endif
  return u;
}

}  // namespace velmora::shell
