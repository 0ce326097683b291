// The pipe over one LAN connection: each frame behind its 4-byte big-endian length.
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "base/clock.h"
#include "xfer/lan.h"
#include "xfer/message.h"

namespace velmora::xfer {

namespace {

const base::Error errWriteTimeout = base::Error::New("xfer: the connection stopped taking data");

base::Error sysError(const char* what, int e) { return base::Error::New(std::string(what) + ": " + std::strerror(e)); }

// Reads exactly out.size() bytes; ErrClosed at the end of input.
base::Status readFull(int fd, std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    // recv may return fewer bytes than asked for, so the loop goes on from `got`. Zero means the
    // other side ended its stream.
    ssize_t n = ::recv(fd, out.data() + got, out.size() - got, 0);
    if (n == 0) return ErrClosed;
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read", errno);
    }
    got += size_t(n);
  }
  return base::Status::Ok();
}

}  // namespace

lanPipe::lanPipe(socketFD c, const lanOptions& o) : c_(std::move(c)), opts_(o), in_(o.queue) {
  // Started in the body, after c_, opts_ and in_ are built, because reader() uses them at once.
  reader_ = std::jthread([this] { reader(); });
}

lanPipe::~lanPipe() {
  // Has to precede the join: it releases a reader that waits in recv or in a push to a full queue.
  Close();
  if (reader_.joinable()) reader_.join();
}

// Moves frames from the socket to in_ until the stream ends, a length is bad or the pipe closes.
// While the queue is full the push waits and nothing more is read, so the sender is slowed by TCP
// itself.
void lanPipe::reader() {
  base::Error end;
  for (;;) {
    uint8_t head[4];
    if (auto st = readFull(c_.get(), head); !st.ok()) {
      end = st.error();
      break;
    }
    uint32_t n = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    // Checked before the buffer is allocated, so a length from the wire cannot ask for more than
    // kMaxLanFrame bytes.
    if (n == 0 || n > kMaxLanFrame) {
      end = ErrBadMessage;
      break;
    }
    base::Bytes f(n);
    if (auto st = readFull(c_.get(), f); !st.ok()) {
      end = st.error();
      break;
    }
    if (!in_.push(std::move(f))) break;  // the pipe closed
  }
  {
    // Stored before in_.close(), so a Recv that finds the queue closed also finds the reason.
    // After a refused push the reason stays empty.
    std::lock_guard lock(errMu_);
    err_ = end;
  }
  in_.close();
}

base::Status lanPipe::Send(const base::Context& ctx, base::BytesView frame) {
  if (done_.load()) return ErrClosed;
  base::Bytes buf(4 + frame.size());
  uint32_t n = uint32_t(frame.size());
  buf[0] = uint8_t(n >> 24);
  buf[1] = uint8_t(n >> 16);
  buf[2] = uint8_t(n >> 8);
  buf[3] = uint8_t(n);
  std::memcpy(buf.data() + 4, frame.data(), frame.size());

  // Held for the whole frame so that frames of concurrent senders do not mix. The time limit
  // starts after the lock is taken, so waiting for another sender does not use it up.
  std::lock_guard lock(wmu_);
  auto until = std::chrono::steady_clock::now() + opts_.write;
  if (auto dl = ctx.Deadline()) {
    // The context's deadline is on its own clock, so only the remaining time is carried over to
    // the steady clock. The earlier limit wins.
    auto left = *dl - ctx.DeadlineClock()->Now();
    auto ctxUntil = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::milliseconds>(left);
    if (ctxUntil < until) until = ctxUntil;
  }
  size_t sent = 0;
  base::Error fail;
  while (sent < buf.size()) {
    // Worked out anew for each send, so a frame sent in many pieces still has one limit. A value
    // of zero must not reach SO_SNDTIMEO, where it means no timeout.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      fail = errWriteTimeout;
      break;
    }
    timeval tv{.tv_sec = left.count() / 1'000'000, .tv_usec = left.count() % 1'000'000};
    ::setsockopt(c_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // could end the process.
    ssize_t w = ::send(c_.get(), buf.data() + sent, buf.size() - sent, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail = (errno == EAGAIN || errno == EWOULDBLOCK) ? errWriteTimeout : sysError("write", errno);
      break;
    }
    sent += size_t(w);
  }
  if (fail) {
    // Part of the frame may already be on the wire, and the peer would take the next frame's bytes
    // for the rest of it. The connection cannot be used again.
    Close();
    return fail;
  }
  return base::Status::Ok();
}

base::Result<base::Bytes> lanPipe::Recv(const base::Context& ctx) {
  base::Bytes f;
  switch (in_.pop(ctx, f)) {
    case boundedQueue<base::Bytes>::popped::value:
      return f;
    case boundedQueue<base::Bytes>::popped::ended:
      return ctx.Err();
    case boundedQueue<base::Bytes>::popped::closed:
      break;
  }
  std::lock_guard lock(errMu_);
  // An empty reason comes from closing this side; it reads the same as the peer's end of stream.
  if (!err_ || err_.Is(ErrClosed)) return ErrClosed;
  return err_;
}

void lanPipe::Close() {
  std::call_once(once_, [&] {
    // Set first so that new sends are refused before the queue and the socket go down.
    done_.store(true);
    in_.cancel();
    // Wakes the reader; the descriptor closes with the pipe.
    ::shutdown(c_.get(), SHUT_RDWR);
  });
}

}  // namespace velmora::xfer
