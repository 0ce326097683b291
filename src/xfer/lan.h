// Direct transfers on a home network: which local prefixes count as home networks, whether a peer
// shares one, the short-lived listener on this device's home addresses, the dialler of the peer's
// addresses, and the pipe over one TCP connection (each frame behind a 4-byte big-endian length).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "xfer/pipe.h"
#include "xfer/queue.h"

namespace velmora::xfer {

// An interface prefix (an address with its mask length) or, with Bits unused, an address.
struct Prefix {
  uint32_t Addr = 0;  // IPv4, host order
  int Bits = 0;
  bool V6 = false;  // an IPv6 prefix: never a home network
  bool operator==(const Prefix&) const = default;
};

// "a.b.c.d/len" (or an IPv6 prefix); nothing for other texts.
std::optional<Prefix> parsePrefix(std::string_view text);
std::string prefixText(const Prefix& p);

// Which IPv4 addresses may carry direct transfers.
using addrRule = std::function<bool(uint32_t)>;
// 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16.
bool privateV4(uint32_t a);

// The limits of direct transfers, settable so that tests can use loopback and short times.
struct lanOptions {
  addrRule usable = privateV4;
  size_t maxHome = 8;
  int maxConns = 4;
  std::chrono::milliseconds life{std::chrono::seconds(10)};  // a listener's
  std::chrono::milliseconds dial{std::chrono::seconds(2)};
  std::chrono::milliseconds write{std::chrono::seconds(30)};
  size_t queue = 16;  // received frames waiting in a pipe
};

inline constexpr uint32_t kMaxLanFrame = 65'561;

bool usable(const Prefix& address, const lanOptions& o = {});
// The usable prefixes, at most o.maxHome, in the given order.
std::vector<Prefix> homeNets(const std::vector<Prefix>& prefixes, const lanOptions& o = {});
// Whether one of the peer's network texts is a usable address inside a home network (with its
// mask) other than this device's own address there.
bool sameNet(const std::vector<Prefix>& home, const std::vector<std::string>& peerNets, const lanOptions& o = {});

struct endpoint {
  uint32_t Addr = 0;
  uint16_t Port = 0;
  bool operator==(const endpoint&) const = default;
};
std::string endpointText(const endpoint& e);
// The peer's address texts ("a.b.c.d:port") worth dialling: usable and inside a home network.
std::vector<endpoint> dialTargets(const std::vector<Prefix>& home, const std::vector<std::string>& peerAddrs,
                                  const lanOptions& o = {});

// An open socket; closed with its owner.
class socketFD {
 public:
  socketFD() = default;
  explicit socketFD(int fd) : fd_(fd) {}
  socketFD(socketFD&& o) noexcept : fd_(o.release()) {}
  socketFD& operator=(socketFD&& o) noexcept;
  ~socketFD();
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Listeners on this device's home addresses, alive for o.life at most; the first o.maxConns
// connections accepted by all of them together are handed on, any later one is closed at once.
class lanListener {
 public:
  // Nothing when no listener could be opened.
  static std::unique_ptr<lanListener> listen(const std::vector<Prefix>& home, const lanOptions& o = {});
  ~lanListener();
  lanListener(const lanListener&) = delete;
  lanListener& operator=(const lanListener&) = delete;

  // "a.b.c.d:port" of each listener, in order.
  std::vector<std::string> addrs() const;
  void close();
  // The next accepted connection; nothing when the listener closed or the context ended.
  socketFD next(const base::Context& ctx);
  // Connections accepted so far, including those closed at once.
  int accepted() const { return count_.load(); }

 private:
  lanListener() = default;
  void acceptLoop(int fd);

  struct open {
    socketFD fd;
    endpoint at;
  };
  lanOptions opts_;
  std::vector<open> ls_;
  boundedQueue<socketFD> conns_{4};
  std::mutex mu_;  // guards the count's decision
  std::atomic<int> count_{0};
  std::once_flag once_;
  std::mutex doneMu_;
  std::condition_variable doneCv_;
  bool done_ = false;  // doneMu_
  std::vector<std::jthread> threads_;
};

// The dialling tasks of one attempt; the holder waits for them when it goes.
class lanDials {
 public:
  lanDials() = default;
  lanDials(lanDials&&) = default;
  lanDials& operator=(lanDials&&) = default;
  size_t size() const { return threads_.size(); }

 private:
  friend lanDials dialLAN(const base::Context&, const std::vector<Prefix>&, const std::vector<std::string>&,
                          std::shared_ptr<boundedQueue<socketFD>>, const lanOptions&);
  std::vector<std::jthread> threads_;
};

// Dials every worthwhile peer address at once (o.dial each, and the context); a made connection
// goes to `out`, or is closed when `out` takes nothing or the context ended. Failures are silent.
lanDials dialLAN(const base::Context& ctx, const std::vector<Prefix>& home, const std::vector<std::string>& peerAddrs,
                 std::shared_ptr<boundedQueue<socketFD>> out, const lanOptions& o = {});

class lanPipe final : public Pipe {
 public:
  lanPipe(socketFD c, const lanOptions& o = {});
  ~lanPipe() override;

  base::Status Send(const base::Context& ctx, base::BytesView frame) override;
  base::Result<base::Bytes> Recv(const base::Context& ctx) override;
  bool Direct() const override { return true; }
  void Close() override;

 private:
  void reader();

  socketFD c_;
  lanOptions opts_;
  std::mutex wmu_;
  boundedQueue<base::Bytes> in_;
  std::mutex errMu_;
  base::Error err_;  // errMu_: what ended reading
  std::atomic<bool> done_{false};
  std::once_flag once_;
  std::jthread reader_;
};

inline std::unique_ptr<lanPipe> newLanPipe(socketFD c, const lanOptions& o = {}) {
  return std::make_unique<lanPipe>(std::move(c), o);
}

}  // namespace velmora::xfer
