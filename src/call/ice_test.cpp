/*
 * Checks STUN address parsing, the Binding request, the ordering and caching of ICE servers, and
 * the round-trip measurement. The ManagerICE tests put credentials into a fakeTransport, call
 * ICEServers and count how often the transport was asked; a fake clock and a probe function stand
 * in for time and network. The last test runs stunRTT against loopback responders instead.
 */
#include "call/ice.h"

#include <gtest/gtest.h>

#include "call/fake_transport.h"
#include "call/manager.h"
#include "server/stun_responder.h"

namespace velmora::call {
namespace {

using namespace std::chrono_literals;

proto::TurnServer stunServer(const std::string& addr) { return proto::TurnServer{.URLs = {"stun:" + addr}}; }

// A probe that answers from a table of addresses; a missing address has no answer.
Probe tableProbe(std::map<std::string, std::chrono::nanoseconds> rtt) {
  // The table is captured by value, so the probe can outlive the argument. byRTT calls it from
  // several threads at once, which works because find only reads the map.
  return [rtt](const std::string& addr) -> base::Result<std::chrono::nanoseconds> {
    auto it = rtt.find(addr);
    if (it == rtt.end()) return ErrNoSTUNAnswer;
    return it->second;
  };
}

TEST(ICE, StunAddr) {
  struct tc {
    std::vector<std::string> urls;
    std::string want;
  };
  // A URL without a port is skipped and the next one tried, a "turn:" URL is passed over, and the
  // query part is cut off.
  for (const tc& c : std::vector<tc>{{{"stun:h.example:3478"}, "h.example:3478"},
                                     {{"turn:t:3478", "stun:s:19302?transport=udp"}, "s:19302"},
                                     {{"stun:noport", "stun:second:1"}, "second:1"},
                                     {{"stun:noport"}, ""},
                                     {{"stun:[::1]:3478"}, "[::1]:3478"},
                                     {{"turn:t:3478"}, ""},
                                     {{}, ""}}) {
    EXPECT_EQ(stunAddr(c.urls), c.want) << (c.urls.empty() ? "" : c.urls[0]);
  }
}

TEST(ICE, StunRequest) {
  auto a = stunRequest();
  auto b = stunRequest();
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a->size(), 20u);
  // Only the eight fixed bytes can be compared; the remaining twelve are random.
  EXPECT_EQ(base::Bytes(a->begin(), a->begin() + 8), (base::Bytes{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}));
  EXPECT_NE(*a, *b);  // a fresh transaction id each time
}

class ManagerICE : public ::testing::Test {
 protected:
  // Keeps the transport in t so that a test can change its credentials and read credsAsked after
  // the manager is built.
  std::shared_ptr<Manager> make(Probe p) {
    t = std::make_shared<fakeTransport>();
    return NewManager(t, ManagerOptions{.Clock = &clock, .RTT = std::move(p)});
  }
  base::FakeClock clock;
  std::shared_ptr<fakeTransport> t;
};

TEST_F(ManagerICE, SeveralServersAreOrderedByRoundTrip) {
  auto m = make(tableProbe({{"a:1", 40ms}, {"c:1", 12ms}, {"d:1", 400us}}));
  {
    // TURNCreds reads these fields under the same mutex.
    std::lock_guard l(t->mu);
    t->creds = proto::TurnCreds{
        .TTLSeconds = 600,
        .Servers = {{.URLs = {"stun:a:1", "turn:a:1?transport=tcp"}, .Username = "ua", .Password = "pa"},
                    {.URLs = {"stun:b:1"}, .Username = "ub", .Password = "pb"},
                    {.URLs = {"stun:c:1"}},
                    {.URLs = {"turns:nostun:443"}, .Username = "un", .Password = "pn"}}};
  }
  auto list = m->ICEServers();
  ASSERT_TRUE(list.ok()) << list.error().Text();
  // Both URLs of the first server share its 40 ms. "b:1" is not in the table and the last server
  // has no "stun:" URL, so both get -1 and, the sort being stable, keep their given order.
  std::vector<ICEServer> want = {
      {.URLs = {"stun:c:1"}, .RTTMs = 12},
      {.URLs = {"stun:a:1"}, .RTTMs = 40},
      {.URLs = {"turn:a:1?transport=tcp"}, .Username = "ua", .Credential = "pa", .RTTMs = 40},
      {.URLs = {"stun:b:1"}, .RTTMs = -1},
      {.URLs = {"turns:nostun:443"}, .Username = "un", .Credential = "pn", .RTTMs = -1},
  };
  EXPECT_EQ(*list, want);
  EXPECT_EQ(base::DumpJson(want[2].ToJson()),
            R"({"urls":["turn:a:1?transport=tcp"],"username":"ua","credential":"pa","rttMs":40})");

  // Served from the cache for half the lifetime.
  clock.Advance(299s);
  ASSERT_TRUE(m->ICEServers().ok());
  EXPECT_EQ(t->credsAsked, 1);
  // 600 s * 500 ms puts the expiry at 300 s. The cache needs a time strictly before it, so 299 s
  // is still served and exactly 300 s asks again.
  clock.Advance(1s);
  ASSERT_TRUE(m->ICEServers().ok());
  EXPECT_EQ(t->credsAsked, 2);

  // Under a millisecond counts as 1.
  auto [order, rtt] = byRTT({stunServer("d:1"), stunServer("x:1")}, tableProbe({{"d:1", 400us}}));
  auto entries = iceEntries(order, rtt, true);
  EXPECT_EQ(entries[0].RTTMs, 1);
  EXPECT_EQ(entries[1].RTTMs, -1);
  m->Close();
}

TEST_F(ManagerICE, OneServerIsNotMeasuredAndFailuresAreNotCached) {
  int probes = 0;
  auto m = make([&](const std::string&) -> base::Result<std::chrono::nanoseconds> {
    ++probes;
    return 5ms;
  });
  {
    std::lock_guard l(t->mu);
    // With no Servers, the manager builds a single server from the top-level URLs, and a single
    // server has nothing to be ordered against.
    t->creds = proto::TurnCreds{.URLs = {"stun:s:1", "turn:s:1"}, .Username = "u", .Password = "p", .TTLSeconds = 0};
  }
  auto list = m->ICEServers();
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(*list, (std::vector<ICEServer>{{.URLs = {"stun:s:1"}}, {.URLs = {"turn:s:1"}, .Username = "u", .Credential = "p"}}));
  // An RTTMs of 0 means not measured and is left out of the JSON.
  EXPECT_FALSE((*list)[0].ToJson().contains("rttMs"));
  EXPECT_EQ(probes, 0);
  // TTL 0: the next call asks again.
  ASSERT_TRUE(m->ICEServers().ok());
  EXPECT_EQ(t->credsAsked, 2);

  // No URL at all: an empty list, not cached; an error comes back as it is.
  {
    std::lock_guard l(t->mu);
    t->creds = proto::TurnCreds{.TTLSeconds = 600};
  }
  EXPECT_TRUE(m->ICEServers()->empty());
  EXPECT_TRUE(m->ICEServers()->empty());
  // Two requests came before and each empty result adds one, although the lifetime is 600 s: an
  // empty list does not count as cached.
  EXPECT_EQ(t->credsAsked, 4);
  {
    std::lock_guard l(t->mu);
    t->credsErr = base::Error::New("client: not connected");
  }
  EXPECT_EQ(m->ICEServers().error().Text(), "client: not connected");
  m->Close();
}

TEST(StunRTT, AgainstLoopbackResponders) {
  // A 200 ms resend inside a 600 ms total leaves time for the second request that the loop below
  // expects.
  StunTimings fast{.Total = 600ms, .Resend = 200ms};
  auto answer = testserver::StunResponder::Start(testserver::StunMode::kAnswer, 30ms);
  ASSERT_TRUE(answer.ok());
  auto rtt = stunRTT((*answer)->Address(), fast);
  ASSERT_TRUE(rtt.ok()) << rtt.error().Text();
  // Only the lower bound is checked, as a loaded machine can take longer than the 30 ms delay.
  EXPECT_GE(*rtt, 30ms);

  // Whatever the mode, the measurement must end in the same error, and only after the request was
  // repeated.
  for (auto mode : {testserver::StunMode::kSilent, testserver::StunMode::kErrorType, testserver::StunMode::kWrongID}) {
    auto r = testserver::StunResponder::Start(mode);
    ASSERT_TRUE(r.ok());
    auto none = stunRTT((*r)->Address(), fast);
    ASSERT_FALSE(none.ok()) << int(mode);
    EXPECT_EQ(none.error().Text(), "call: no STUN answer");
    EXPECT_GE((*r)->Requests(), 2) << "sent again after each wait";
  }
}

}  // namespace
}  // namespace velmora::call
