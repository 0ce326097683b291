// Feeds arbitrary bytes to a LAN pipe's reader as the peer's side of the connection and reads
// frames until the pipe ends: every frame is 1..65,561 bytes and the end is a known error.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "xfer/lan.h"
#include "xfer/message.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  xfer::socketFD peer(fds[1]);
  std::thread writer([&] {
    for (size_t sent = 0; sent < size;) {
      ssize_t n = ::send(peer.get(), data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    ::shutdown(peer.get(), SHUT_WR);
  });
  {
    xfer::lanPipe pipe{xfer::socketFD(fds[0])};
    auto ctx = base::Context::Background();
    for (;;) {
      auto f = pipe.Recv(ctx);
      if (!f.ok()) {
        if (!f.error().Is(xfer::ErrClosed) && !f.error().Is(xfer::ErrBadMessage)) std::abort();
        break;
      }
      if (f->empty() || f->size() > xfer::kMaxLanFrame) std::abort();
    }
    // Reading ended: the pipe stops taking the writer's bytes.
  }
  ::shutdown(peer.get(), SHUT_RDWR);
  writer.join();
  return 0;
}
