#include "native/wait_exit.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "base/context.h"

namespace velmora::native {

void waitExit(pid_t pid, std::chrono::milliseconds limit, base::Clock& clock) {
  if (pid <= 0) return;
  int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;
  int stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    ::close(fd);
    return;
  }
  // The watcher ends the wait when the process ends; the time limit runs on the given clock.
  auto [ctx, ended] = base::Context::WithCancel(base::Context::Background());
  std::thread watcher([fd, stopFd, ended = ended] {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    while (::poll(p, 2, -1) < 0 && errno == EINTR) {
    }
    if (p[0].revents) ended();
  });
  clock.SleepUntil(ctx, clock.Now() + limit);
  uint64_t one = 1;
  (void)!::write(stopFd, &one, sizeof one);
  watcher.join();
  ::close(stopFd);
  ::close(fd);
}

}  // namespace velmora::native
