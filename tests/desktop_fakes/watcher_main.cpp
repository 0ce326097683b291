// A tray for end-to-end runs: a StatusNotifierWatcher with a host on the session bus. It prints
// "ready" once it serves, then "items" and the registered items' services whenever they change,
// and leaves when its standard input closes.
#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "desktop_fakes/fakes.h"

int main() {
  velmora::testing::FakeWatcher watcher(true);
  if (!watcher.Start()) {
    std::fprintf(stderr, "velmora-fake-watcher: the watcher's name is taken or there is no session bus\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<std::string> last;
  for (;;) {
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, 20) > 0) {
      char buf[256];
      if (::read(0, buf, sizeof buf) <= 0) break;
    }
    auto items = watcher.Items();
    if (items != last) {
      last = items;
      std::printf("items");
      for (const auto& i : items) std::printf(" %s", i.c_str());
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
