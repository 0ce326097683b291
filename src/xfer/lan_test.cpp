/*
 * Checks the LAN code from address rules up to whole connections, with real sockets on loopback.
 * The address tests feed text through parsePrefix and compare the choices made. The listener tests
 * connect plain sockets, while most pipe tests take both ends from connectedPair, which runs a
 * listener and a dialler against each other. Waiting is done by polling with generous limits or by
 * blocking calls, so that the results do not hang on exact timing.
 */
#include "xfer/lan.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velmora::xfer {
namespace {

using namespace std::chrono_literals;

// A bad literal fails the test with its text, and the empty Prefix returned instead avoids reading
// an absent value.
Prefix P(const char* t) {
  auto p = parsePrefix(t);
  EXPECT_TRUE(p.has_value()) << t;
  return p.value_or(Prefix{});
}

// Loopback stands in for the home network: the two sides are 127.0.0.2/8 and 127.0.0.3/8.
lanOptions loopback() {
  lanOptions o;
  o.usable = [](uint32_t a) { return (a >> 24) == 127 || privateV4(a); };
  return o;
}

TEST(LanNets, UsableAndHomeNets) {
  struct Case {
    const char* prefix;
    bool usable;
  };
  for (Case c : {Case{"10.1.2.3/8", true}, Case{"172.16.0.1/12", true}, Case{"172.31.255.1/16", true},
                 Case{"172.32.0.1/16", false}, Case{"192.168.1.20/24", true}, Case{"192.169.1.1/24", false},
                 Case{"8.8.8.8/24", false}, Case{"169.254.1.1/16", false}, Case{"100.64.0.1/10", false},
                 Case{"127.0.0.1/8", false}, Case{"fd00::1/64", false}}) {
    EXPECT_EQ(usable(P(c.prefix)), c.usable) << c.prefix;
  }
  EXPECT_TRUE(usable(P("127.0.0.2/8"), loopback()));

  std::vector<Prefix> ifs = {P("192.168.1.20/24"), P("fe80::1/64"), P("10.8.0.5/24"), P("8.8.8.8/24")};
  // The IPv6 and public entries drop out and the rest keep their order.
  EXPECT_EQ(homeNets(ifs), (std::vector<Prefix>{P("192.168.1.20/24"), P("10.8.0.5/24")}));
  std::vector<Prefix> nine;
  for (int i = 1; i <= 9; ++i) nine.push_back(P(("10.0." + std::to_string(i) + ".1/24").c_str()));
  auto kept = homeNets(nine);
  // All nine are usable, so only the default limit of eight can drop one, and it drops the last.
  ASSERT_EQ(kept.size(), 8u);
  EXPECT_EQ(prefixText(kept.back()), "10.0.8.1/24");
}

TEST(LanNets, SameNetAndDialChoice) {
  std::vector<Prefix> home = {P("192.168.1.20/24")};
  struct Case {
    std::vector<std::string> peer;
    bool same;
  };
  // The third case is our own address, which is no neighbour. The fourth shows that entries that
  // do not parse or are IPv6 are passed over, not taken as an answer. In the fifth, the address is
  // refused whatever its prefix length.
  for (const Case& c : {Case{{"192.168.1.30/24"}, true}, Case{{"192.168.2.30/24"}, false},
                        Case{{"192.168.1.20/24"}, false}, Case{{"junk", "fd00::2/64", "192.168.1.31/24"}, true},
                        Case{{"8.8.8.8/0"}, false}, Case{{}, false}}) {
    EXPECT_EQ(sameNet(home, c.peer), c.same) << (c.peer.empty() ? "" : c.peer.back());
  }
  // Each entry after the first breaks one rule: a public address, another network, IPv6, no port,
  // port 0, and a port above 65535.
  auto targets = dialTargets(
      home, {"192.168.1.30:51000", "198.51.100.7:51000", "192.168.2.30:51000", "[fd00::2]:51000", "192.168.1.30",
             "192.168.1.31:0", "192.168.1.32:99999"});
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(endpointText(targets[0]), "192.168.1.30:51000");
}

// A connected client socket to "a.b.c.d:port".
socketFD connectTo(const std::string& addr) {
  auto colon = addr.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
  sa.sin_port = htons(uint16_t(std::stoi(addr.substr(colon + 1))));
  socketFD fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return socketFD();
  return fd;
}

// True when the peer closed the socket within the deadline.
bool closedByPeer(int fd) {
  pollfd p{fd, POLLIN, 0};
  // No event within 20 seconds counts as still open. After an event, end of stream and a reset
  // both count as closed, while a received byte does not.
  if (::poll(&p, 1, 20'000) <= 0) return false;
  char b;
  return ::recv(fd, &b, 1, 0) <= 0;
}

bool waitUntil(const std::function<bool()>& f) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (f()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look after the time is up, in case the condition came true during the final sleep.
  return f();
}

TEST(LanListener, FifthConnectionClosedAcrossListeners) {
  auto o = loopback();
  auto l = lanListener::listen({P("127.0.0.2/8"), P("127.0.0.3/8")}, o);
  ASSERT_TRUE(l);
  auto addrs = l->addrs();
  ASSERT_EQ(addrs.size(), 2u);
  EXPECT_EQ(addrs[0].rfind("127.0.0.2:", 0), 0u);
  EXPECT_EQ(addrs[1].rfind("127.0.0.3:", 0), 0u);
  std::vector<socketFD> cs;
  for (int i = 0; i < 5; ++i) {
    // Three connections go to the first address and two to the second, so neither reaches the
    // limit of four alone; only a shared count refuses the fifth.
    cs.push_back(connectTo(addrs[i < 3 ? 0 : 1]));
    ASSERT_TRUE(cs.back());
    // Waiting for each count before the next connect fixes which connection is the fifth, although
    // two threads accept.
    ASSERT_TRUE(waitUntil([&] { return l->accepted() == i + 1; }));
  }
  EXPECT_TRUE(closedByPeer(cs[4].get()));
  auto ctx = base::Context::Background();
  // The four admitted sockets are still queued and come out without new connections.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(l->next(ctx)) << i;
  l->close();
  // With the queue empty and closed, next() returns an empty socket instead of waiting.
  EXPECT_FALSE(l->next(ctx));
}

TEST(LanListener, ClosesItselfAndNothingWithoutAddresses) {
  EXPECT_EQ(lanListener::listen({}), nullptr);
  // An IPv6 prefix gets no socket, so a list of nothing else gives the same result as an empty
  // one.
  EXPECT_EQ(lanListener::listen({P("fd00::1/64")}), nullptr);
  auto o = loopback();
  o.life = 50ms;
  auto l = lanListener::listen({P("127.0.0.2/8")}, o);
  ASSERT_TRUE(l);
  auto ctx = base::Context::Background();
  EXPECT_FALSE(l->next(ctx));  // returns once the listener closed by itself
}

// Two ends of one loopback connection, made through a listener and the dialler.
struct lanPair {
  std::unique_ptr<lanPipe> a, b;
};
// Side `a` is the dialled socket and side `b` the accepted one. The listener and the dials end
// with this function; the pipes live on because the sockets were moved out of the queues.
lanPair connectedPair(const lanOptions& o) {
  auto l = lanListener::listen({P("127.0.0.2/8")}, o);
  EXPECT_TRUE(l);
  auto out = std::make_shared<boundedQueue<socketFD>>(4);
  auto ctx = base::Context::Background();
  auto dials = dialLAN(ctx, {P("127.0.0.3/8")}, l->addrs(), out, o);
  EXPECT_EQ(dials.size(), 1u);
  socketFD dialled;
  EXPECT_EQ(out->pop(ctx, dialled), boundedQueue<socketFD>::popped::value);
  socketFD accepted = l->next(ctx);
  EXPECT_TRUE(accepted);
  return {newLanPipe(std::move(dialled), o), newLanPipe(std::move(accepted), o)};
}

TEST(LanPipe, FramesBothWaysThenClose) {
  auto o = loopback();
  auto p = connectedPair(o);
  auto ctx = base::Context::Background();
  EXPECT_TRUE(p.a->Direct());
  // The largest frame allowed, which TCP may deliver in several pieces that the reader has to
  // join.
  base::Bytes big(kMaxLanFrame, 0x5a);
  ASSERT_TRUE(p.a->Send(ctx, base::Bytes{1, 2, 3}).ok());
  ASSERT_TRUE(p.a->Send(ctx, big).ok());
  ASSERT_TRUE(p.b->Send(ctx, base::Bytes{9}).ok());
  auto r1 = p.b->Recv(ctx);
  auto r2 = p.b->Recv(ctx);
  ASSERT_TRUE(r1.ok() && r2.ok());
  // The short frame comes out first and unchanged, so the length prefixes keep the two apart and
  // in order.
  EXPECT_EQ(*r1, (base::Bytes{1, 2, 3}));
  EXPECT_EQ(*r2, big);
  auto back = p.a->Recv(ctx);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, base::Bytes{9});

  // After the peer closes, what arrived is still returned, then the end.
  ASSERT_TRUE(p.b->Send(ctx, base::Bytes{7}).ok());
  ASSERT_TRUE(p.b->Send(ctx, base::Bytes{8}).ok());
  p.b->Close();
  // A second Close must do nothing, since the destructor calls it once more.
  p.b->Close();
  auto x = p.a->Recv(ctx);
  auto y = p.a->Recv(ctx);
  ASSERT_TRUE(x.ok() && y.ok());
  EXPECT_EQ(*x, base::Bytes{7});
  EXPECT_EQ(*y, base::Bytes{8});
  auto end = p.a->Recv(ctx);
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().Text(), "xfer: the connection closed");
  // The side that closed refuses to send as well.
  EXPECT_FALSE(p.b->Send(ctx, base::Bytes{1}).ok());
}

TEST(LanPipe, RecvEndsWithTheContext) {
  auto p = connectedPair(loopback());
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // Cancels from another thread after a short sleep, so that Recv is normally waiting already.
  // Nothing is ever sent, so only the context can end the wait.
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  auto r = p.a->Recv(ctx);
  t.join();
  ASSERT_FALSE(r.ok());
  // The error is the context's own, not the one for a closed connection.
  EXPECT_TRUE(r.error().Is(base::ErrCanceled));
}

TEST(LanPipe, LengthPrefixBounds) {
  struct Case {
    uint32_t length;
    bool read;
  };
  // Lengths just outside and exactly on both bounds, written by a raw socket because the pipe's
  // own framing is what is being tested.
  for (Case c : {Case{0, false}, Case{kMaxLanFrame + 1, false}, Case{kMaxLanFrame, true}, Case{1, true}}) {
    auto o = loopback();
    auto l = lanListener::listen({P("127.0.0.2/8")}, o);
    ASSERT_TRUE(l);
    socketFD raw = connectTo(l->addrs()[0]);
    auto ctx = base::Context::Background();
    lanPipe pipe(l->next(ctx), o);
    base::Bytes wire = {uint8_t(c.length >> 24), uint8_t(c.length >> 16), uint8_t(c.length >> 8), uint8_t(c.length)};
    // The refused cases still get 16 bytes after the prefix, so the refusal comes from the length
    // and not from missing data.
    wire.resize(4 + (c.read ? c.length : 16), 0x33);
    for (size_t sent = 0; sent < wire.size();) {
      ssize_t n = ::send(raw.get(), wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      sent += size_t(n);
    }
    auto r = pipe.Recv(ctx);
    if (c.read) {
      ASSERT_TRUE(r.ok()) << c.length;
      EXPECT_EQ(r->size(), c.length);
    } else {
      ASSERT_FALSE(r.ok()) << c.length;
      EXPECT_EQ(r.error().Text(), "xfer: bad session message");
    }
  }
}

TEST(LanPipe, PeerNotReadingFailsSend) {
  auto o = loopback();
  // A short limit, as the last send has to wait it out in full.
  o.write = 200ms;
  auto p = connectedPair(o);
  auto ctx = base::Context::Background();
  // b's reader stops taking frames once its queue is full; then the socket buffers fill.
  base::Bytes frame(kMaxLanFrame, 1);
  base::Status st;
  // The number of sends that fit depends on the socket buffers, so the loop runs until one fails;
  // the upper bound only stops a test that never would.
  for (int i = 0; i < 100'000 && st.ok(); ++i) st = p.a->Send(ctx, frame);
  ASSERT_FALSE(st.ok());
  // The failure closed the pipe.
  EXPECT_FALSE(p.a->Send(ctx, base::Bytes{1}).ok());
}

}  // namespace
}  // namespace velmora::xfer
