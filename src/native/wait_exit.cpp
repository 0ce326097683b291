#include "native/wait_exit.h"

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::native {

void waitExit(pid_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return;
  int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, int(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    break;  // ended (readable), timed out, or failed
  }
  ::close(fd);
}

}  // namespace velmora::native
