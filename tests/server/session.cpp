/*
 * Drives one client connection: `run` completes the TLS handshake, then loops over writing what is
 * due, reading, cutting frames out of the input and handing them to `Server::dispatch`. Outgoing
 * frames wait in `out_` with a due time, under the same mutex as `closing_`. A write to the
 * eventfd ends the poll in `run`, so changes to either are noticed promptly. A client that chose
 * HTTP goes to `serveHTTP` instead.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/stream.h"
#include "server/conn.h"

namespace velmora::testserver {
namespace {
using Steady = std::chrono::steady_clock;
}

conn::conn(Server& srv, int fd, SSL* ssl)
    : srv_(srv), fd_(fd), ssl_(ssl), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

conn::~conn() {
  SSL_free(ssl_);
  ::close(fd_);
  ::close(wakeFd_);
}

// Wakes add up in the eventfd's counter, so several before the next poll are cleared by one read.
void conn::wake() {
  uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof(one));
}

void conn::queue(base::Bytes bytes, Steady::time_point due) {
  {
    std::lock_guard lock(mu_);
    out_.push_back(item{due, std::move(bytes)});
  }
  wake();
}

void conn::queueFrame(const proto::Frame& f, Steady::time_point due) {
  base::BytesWriter w;
  if (!proto::WriteFrame(w, f).ok()) return;
  queue(std::move(w.out), due);
}

void conn::Push(proto::Type t, base::Bytes payload) { queueFrame(proto::Frame{t, 0, 0, std::move(payload)}); }

void conn::Flush() {
  int waitMs = -1;
  (void)flush(Steady::now(), waitMs);
}

// `run` tests `closing_` before it flushes, so what is still queued then is dropped.
void conn::Close() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  // An HTTP request is served on a blocking socket, which only a shutdown interrupts.
  if (http_.load()) ::shutdown(fd_, SHUT_RDWR);
  wake();
}

void conn::serveHTTP() {
  // Set before `closing_` is read, while `Close` sets `closing_` before it reads `http_`.
  // Whichever runs first, either this sees the close or `Close` sees HTTP and shuts the socket
  // down.
  http_ = true;
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
  }
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) < 0) return;
  testpeer::ServeRequest(ssl_, srv_.stopping_, [this](const testpeer::Request& r) { return srv_.HTTP().Find(r.Path); });
}

bool conn::handshake() {
  auto deadline = Steady::now() + std::chrono::seconds(10);
  for (;;) {
    int rc = SSL_accept(ssl_);
    if (rc == 1) return true;
    int err = SSL_get_error(ssl_, rc);
    short ev = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (ev == 0 || Steady::now() >= deadline) return false;
    pollfd p[2] = {{fd_, ev, 0}, {wakeFd_, POLLIN, 0}};
    ::poll(p, 2, 100);
    if (srv_.stopping_.load()) return false;
  }
}

bool conn::writeAll(base::BytesView b) {
  size_t off = 0;
  while (off < b.size()) {
    size_t n = 0;
    if (SSL_write_ex(ssl_, b.data() + off, b.size() - off, &n) == 1) {
      off += n;
      continue;
    }
    // `off` is unchanged here, so the retry passes the same buffer and length, as OpenSSL expects
    // after an incomplete write.
    int err = SSL_get_error(ssl_, 0);
    if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
      pollfd p{fd_, static_cast<short>(err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
      ::poll(&p, 1, 100);
      if (srv_.stopping_.load()) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool conn::flush(Steady::time_point now, int& waitMs) {
  waitMs = -1;
  for (;;) {
    base::Bytes next;
    {
      std::lock_guard lock(mu_);
      // Items go out in queue order once due; a late item holds back nothing queued after it
      // that is already due, so late replies really arrive after later ones.
      auto it = std::find_if(out_.begin(), out_.end(), [&](const item& i) { return i.due <= now; });
      if (it == out_.end()) {
        for (const item& i : out_) {
          // The cast rounds down, so 1 ms is added to keep poll from waking before the item is
          // due. Items due in 250 and 40 ms give 251 and 41, and `waitMs` becomes 41.
          int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(i.due - now).count()) + 1;
          waitMs = waitMs < 0 ? ms : std::min(waitMs, ms);
        }
        return true;
      }
      next = std::move(it->bytes);
      out_.erase(it);
    }
    // Written without the lock, so other threads can queue meanwhile.
    if (!writeAll(next)) return false;
  }
}

void conn::run() {
  if (!handshake()) return;
  const unsigned char* alpn = nullptr;
  unsigned int alpnLen = 0;
  SSL_get0_alpn_selected(ssl_, &alpn, &alpnLen);
  if (std::string_view(reinterpret_cast<const char*>(alpn), alpnLen) == "http/1.1") {
    serveHTTP();
    return;
  }
  base::Bytes in;
  uint8_t buf[16384];
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (closing_) break;
    }
    if (srv_.stopping_.load()) break;
    int waitMs = -1;
    if (!flush(Steady::now(), waitMs)) break;
    size_t n = 0;
    if (SSL_read_ex(ssl_, buf, sizeof(buf), &n) == 1) {
      in.insert(in.end(), buf, buf + n);
      bool bad = false;
      for (;;) {
        base::BytesReader r(in);
        auto f = proto::ReadFrame(r);
        if (!f.ok()) {
          // Running out of bytes just means the frame is incomplete: `in` keeps them until more
          // arrive. Other errors end the connection.
          bad = !(f.error().Is(base::ErrEOF) || f.error().Is(base::ErrUnexpectedEOF));
          break;
        }
        // Drops the bytes of the frame just read: with 50 buffered and 20 left in the reader, the
        // first 30 go.
        in.erase(in.begin(), in.end() - static_cast<ptrdiff_t>(r.Rest().size()));
        srv_.dispatch(*this, *f);
      }
      if (bad) break;
      // Reads again before polling, because OpenSSL may hold decrypted bytes that poll on the
      // socket cannot show.
      continue;
    }
    int err = SSL_get_error(ssl_, 0);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) break;
    pollfd p[2] = {{fd_, static_cast<short>(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0},
                   {wakeFd_, POLLIN, 0}};
    ::poll(p, 2, waitMs);
    if (p[1].revents & POLLIN) {
      // Resets the counter; left unread, it would make every later poll return at once.
      uint64_t v;
      (void)!::read(wakeFd_, &v, sizeof(v));
    }
  }
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace velmora::testserver
