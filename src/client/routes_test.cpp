// Routes against the test server: the direct path that stalls and the edge relay that takes
// over, the day-long memory of the stall, the probe's answers, the edge list from the server,
// and the update area reached through an edge while TLS still names the home server.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/context.h"
#include "client/edges.h"
#include "client/session_fixture.h"
#include "client/update_source.h"
#include "https_peer/https_peer.h"
#include "proto/admin.h"
#include "proto/edge.h"
#include "server/edge_forwarder.h"
#include "update/http_client.h"
#include "update/source.h"

namespace velmora::client {
namespace {

// The probe's wait, shortened for one test.
class ShortProbe {
 public:
  // The exchange sets the new wait and hands back the old one in a single step, so the destructor
  // can put it back. The value is shared by the whole process; declare this object before the
  // client, so that it is destroyed after it.
  explicit ShortProbe(int64_t ms) : old_(probeTimeoutMs.exchange(ms)) {}
  ~ShortProbe() { probeTimeoutMs.store(old_); }

 private:
  int64_t old_;
};

class RouteTest : public SessionTest {
 protected:
  // The base class goes first, because the forwarder needs the address of the running srv_.
  // Whatever passes the forwarder ends at that same server, so the request counts of srv_ cover
  // both routes, while edge_->Accepted() tells how many connections took the edge.
  void SetUp() override {
    SessionTest::SetUp();
    auto f = testserver::EdgeForwarder::Start(srv_->Address());
    ASSERT_TRUE(f.ok()) << f.error().Text();
    edge_ = std::move(f).value();
  }

  // A registered account whose one edge, e1, is the forwarder.
  store::State withEdge() {
    // The "manual" source matters to the edge list test: an empty list from the server takes away
    // only the entries marked "server".
    store::State st = registered();
    st.Edges = {store::Edge{.Name = "e1", .Addr = edge_->Address(), .Source = "manual"}};
    return st;
  }

  // Both fields are read under one hold of c.mu, so the name and its end time belong together.
  static std::pair<std::string, int64_t> memory(Client& c) {
    std::lock_guard lock(c.mu);
    return {c.State().PreferEdge, c.State().PreferUntil};
  }

  static std::vector<store::Edge> edges(Client& c) { return c.Edges(); }

  std::unique_ptr<testserver::EdgeForwarder> edge_;
};

TEST_F(RouteTest, AStalledDirectPathGivesWayToTheEdgeForADay) {
  ShortProbe shortProbe(150);
  store::State st = withEdge();
  srv_->Configure([](testserver::Options& o) {
    o.Features = proto::FeatureEdges;
    // A reply type of 0 keeps the server silent, so the probe can only end by its wait of 150 ms.
    o.ProbeReply = 0;
  });
  base::FakeClock clock;
  auto c = client(st);
  // Set before Connect, since the end of the memory is reckoned from this clock.
  c->SetClock(clock);

  ASSERT_TRUE(c->Connect().ok());
  EXPECT_EQ(c->Route(), "e1");
  EXPECT_EQ(edge_->Accepted(), 1);
  EXPECT_EQ(srv_->Requests(proto::TypeProbe), 1);
  // 86'400'000 ms is 24 × 60 × 60 × 1000, one day from the fake clock's present, which moves only
  // when the test advances it.
  EXPECT_EQ(memory(*c), std::make_pair(std::string("e1"), clock.NowMs() + 86'400'000));

  // Within the day the edge leads, and no probe runs on it.
  clock.Advance(std::chrono::hours(23));
  ASSERT_TRUE(c->Connect().ok());
  EXPECT_EQ(c->Route(), "e1");
  EXPECT_EQ(edge_->Accepted(), 2);
  EXPECT_EQ(srv_->Requests(proto::TypeProbe), 1);

  // Once the day is over the direct route leads again, and a probe that is answered forgets the stall.
  clock.Advance(std::chrono::hours(1));
  // 23 hours and 1 hour bring the clock exactly to the stored end time, so this also pins the
  // boundary: at that very millisecond the memory no longer counts. The server has to answer
  // probes before the next Connect, or the direct route would fail again.
  srv_->Configure([](testserver::Options& o) { o.ProbeReply = proto::TypeProbeReply; });
  ASSERT_TRUE(c->Connect().ok());
  EXPECT_EQ(c->Route(), "");
  EXPECT_EQ(edge_->Accepted(), 2);
  EXPECT_EQ(srv_->Requests(proto::TypeProbe), 2);
  // Forgetting clears both the name and the time, not just one of them.
  EXPECT_EQ(memory(*c), std::make_pair(std::string(), int64_t{0}));
}

TEST_F(RouteTest, ProbeAnswers) {
  ShortProbe shortProbe(150);
  store::State st = registered();
  // Each row sets what the server does with a probe and the exact error text expected. A wrong
  // reply and no reply give different errors, and a link closed during the probe reads the same as
  // silence.
  struct Case {
    const char* what;
    uint8_t reply;
    testserver::Fault fault;
    const char* want;  // "" for success
  } cases[] = {
      {"answered", proto::TypeProbeReply, testserver::Fault::kNone, ""},
      {"another type", proto::TypeListEdges, testserver::Fault::kNone, "client: bad probe reply"},
      {"an error reply", proto::TypeError, testserver::Fault::kNone, "client: bad probe reply"},
      {"silence", 0, testserver::Fault::kNone, "client: the direct path to the server stalls"},
      {"a closed link", proto::TypeProbeReply, testserver::Fault::kClose, "client: the direct path to the server stalls"},
  };
  for (const Case& tc : cases) {
    // One server runs through all the rows, so faults and options are set afresh for each of them.
    srv_->ClearFaults();
    srv_->Configure([&](testserver::Options& o) {
      o.Features = proto::FeatureEdges;
      o.ProbeReply = tc.reply;
    });
    if (tc.fault != testserver::Fault::kNone) srv_->SetFault(proto::TypeProbe, {.Kind = tc.fault});
    auto c = client(st);
    // The empty name stands for the direct route, and the last argument says that more routes
    // follow. Only this combination sends a probe.
    auto nonce = c->connectVia("", srv_->Address(), true);
    if (*tc.want == 0) {
      EXPECT_TRUE(nonce.ok()) << tc.what << ": " << nonce.error().Text();
      EXPECT_FALSE(c->Done().IsClosed()) << tc.what;
    } else {
      ASSERT_FALSE(nonce.ok()) << tc.what;
      EXPECT_EQ(nonce.error().Text(), tc.want) << tc.what;
      // A failed probe must also close the link it ran on, as Connect goes on to another route
      // with the same client.
      EXPECT_TRUE(c->Done().IsClosed()) << tc.what << ": the link is closed";
    }
    // The probe runs only on the direct route with more routes after it.
    int before = srv_->Requests(proto::TypeProbe);
    srv_->ClearFaults();
    EXPECT_TRUE(c->connectVia("", srv_->Address(), false).ok()) << tc.what;
    // The address is again the server's own, so the name "e1" alone is what makes this an edge
    // route and keeps the probe away.
    EXPECT_TRUE(c->connectVia("e1", srv_->Address(), true).ok()) << tc.what;
    EXPECT_EQ(srv_->Requests(proto::TypeProbe), before) << tc.what;
  }
}

TEST_F(RouteTest, ADirectPathThatNeverAnswersIsLeftAtTheDialLimit) {
  // A second forwarder plays the direct path, so it can be stalled while edge_ still reaches the
  // same server.
  auto stalled = testserver::EdgeForwarder::Start(srv_->Address());
  ASSERT_TRUE(stalled.ok());
  (*stalled)->SetStalled(true);
  store::State st = withEdge();
  st.Server = (*stalled)->Address();  // the direct route's entry, which takes connections and passes nothing
  srv_->Configure([](testserver::Options& o) { o.Features = proto::FeatureEdges; });
  auto c = client(st);
  Timeouts t;
  // The dial limit is far below the request limit of 5 s, so it is the one that ends the attempt
  // on the silent path.
  t.Dial = std::chrono::milliseconds(200);
  t.Request = std::chrono::seconds(5);
  c->SetTimeouts(t);
  ASSERT_TRUE(c->Connect().ok());
  EXPECT_EQ(c->Route(), "e1");
  EXPECT_EQ((*stalled)->Accepted(), 1);
  // The server sees no probe at all: the stalled path passes nothing on, and the edge is not
  // probed.
  EXPECT_EQ(srv_->Requests(proto::TypeProbe), 0);
  EXPECT_EQ(memory(*c).first, "") << "only a failed probe is remembered";

  // With every route failing, the last route's error is returned.
  edge_->SetStalled(true);
  auto err = c->Connect();
  ASSERT_FALSE(err.ok());
  // One connection from the first Connect and one from this failed one: the edge was tried again
  // although the direct route had failed too.
  EXPECT_EQ(edge_->Accepted(), 2);
}

TEST_F(RouteTest, AnObeyedWipeOrderStopsTheRouteWalk) {
  store::State st = withEdge();
  auto id = e2e::IdentityFromBytes(st.Identity);
  ASSERT_TRUE(id.ok());
  int64_t when = st.Joined + 1;
  // The order is signed with the account's own identity key over the message for the same time it
  // carries, and that time lies one past Joined. Change one of the two times alone and the
  // signature no longer fits.
  proto::WipeOrder order{.Time = when, .SignKey = id->SignPub(), .Sig = id->Sign(proto::WipeMessage(when))};
  srv_->Configure([&](testserver::Options& o) { o.Wipe = proto::Marshal(order); });
  auto c = client(st);
  int wiped = 0;
  // Hooked up before Connect, because the wipe happens inside that call.
  c->OnWipe = [&] { ++wiped; };
  auto err = c->Connect();
  ASSERT_FALSE(err.ok());
  // The caller gets the wipe's own error, not a connection error, which is how the walk differs
  // from one that ran out of routes.
  EXPECT_TRUE(err.error().Is(ErrOwnerErased));
  EXPECT_EQ(wiped, 1);
  EXPECT_EQ(edge_->Accepted(), 0) << "no edge is tried after the wipe";
  EXPECT_TRUE(c->Done().IsClosed());
  EXPECT_TRUE(waitEvent(*c, EventWiped));
}

TEST_F(RouteTest, TheServersEdgesAtLogin) {
  store::State st = withEdge();
  srv_->model().Locked([&](testserver::World& w) {
    // Of these five, the entries with no name, with no port and with a path after the port are
    // dropped. s1 stays although it shares its address with e1, and the long name is kept uncut.
    w.edges = {{.Name = "s1", .Addr = edge_->Address(), .Region = "eu"},
               {.Name = "", .Addr = "h1:443"},
               {.Name = "s2", .Addr = "h1"},
               {.Name = "s3", .Addr = "h1:443/x"},
               {.Name = "a-long-name-from-the-server-without-any-limit-at-all", .Addr = "h4:443"}};
  });
  srv_->Configure([](testserver::Options& o) { o.Features = proto::FeatureEdges; });
  std::atomic<int> saves{0};
  // The client is made directly here, so the save callback can count the writes.
  auto made = Client::New(st, [&](const store::State&) {
    ++saves;
    return base::Status::Ok();
  });
  ASSERT_TRUE(made.ok());
  auto& c = *made;
  ASSERT_TRUE(c->Connect().ok());
  // The order is part of the check: the manual edge leads and the server's follow in the order it
  // sent them.
  std::vector<store::Edge> want = {
      store::Edge{.Name = "e1", .Addr = edge_->Address(), .Source = "manual"},
      store::Edge{.Name = "s1", .Addr = edge_->Address(), .Region = "eu", .Source = "server"},
      store::Edge{.Name = "a-long-name-from-the-server-without-any-limit-at-all", .Addr = "h4:443", .Source = "server"}};
  EXPECT_EQ(edges(*c), want);

  // The same list again changes nothing and writes nothing.
  int before = saves.load();
  c->refreshEdges();
  EXPECT_EQ(saves.load(), before);
  // An empty list removes the server's edges and keeps the others.
  srv_->model().Locked([&](testserver::World& w) { w.edges.clear(); });
  c->refreshEdges();
  EXPECT_EQ(edges(*c), std::vector<store::Edge>{want[0]});
  EXPECT_EQ(saves.load(), before + 1);
  // Invite links ask the server first.
  srv_->model().Locked([&](testserver::World& w) { w.edges = {{.Name = "s9", .Addr = "h9:1"}}; });
  std::map<std::string, std::string> q;
  AddEdgesParam(q, *c);
  // s9 was never fetched by refreshEdges, so its presence shows that AddEdgesParam asked the
  // server itself. The value joins name@address pairs with commas.
  EXPECT_EQ(q["edge"], "e1@" + edge_->Address() + ",s9@h9:1");
  // A failed request changes nothing.
  srv_->SetFault(proto::TypeListEdges, {.Kind = testserver::Fault::kClose});
  c->refreshEdges();
  // The two are e1 and s9 from the request before; a failure is not taken for an empty list.
  EXPECT_EQ(edges(*c).size(), 2u);
}

TEST_F(RouteTest, AgentsAndServersWithoutEdgesAskForNoList) {
  store::State st = registered();
  auto c = client(st);
  ASSERT_TRUE(c->Connect().ok());
  EXPECT_EQ(srv_->Requests(proto::TypeListEdges), 0) << "the server has no edges";

  srv_->Configure([](testserver::Options& o) { o.Features = proto::FeatureEdges; });
  st.Role = proto::RoleAgent;
  auto agent = client(st);
  ASSERT_TRUE(agent->Connect().ok());
  std::map<std::string, std::string> q;
  // The server offers edges by now, so the role alone holds back the request, both at login and
  // when the link parameter is built.
  AddEdgesParam(q, *agent);
  EXPECT_EQ(srv_->Requests(proto::TypeListEdges), 0) << "an agent never asks";
}

// The update area on a local HTTPS peer with the test server's certificate.
class UpdateSourceTest : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    auto p = testpeer::HttpsPeer::Start({.Cert = cert_});
    ASSERT_TRUE(p.ok()) << p.error().Text();
    peer_ = std::move(p).value();
    peer_->Handle("/updates/latest.json", [this](const testpeer::Request& r, testpeer::ResponseWriter& w) {
      {
        std::lock_guard lock(mu_);
        host_ = r.Header.count("host") ? r.Header.at("host") : "";
      }
      w.WriteHead(2);
      w.Write("{}");
    });
    // This forwarder leads to the HTTPS peer, whereas edge_ from the base class leads to the test
    // server.
    auto f = testserver::EdgeForwarder::Start(peer_->Address());
    ASSERT_TRUE(f.ok());
    peerEdge_ = std::move(f).value();
  }

  // Errors from opening and from reading both come back as the result, so a refused connection and
  // a broken transfer look alike to the tests. A read of 0 bytes marks the end.
  static base::Result<std::string> fetch(update::Source& src) {
    VELMORA_ASSIGN_OR_RETURN(auto r, src.Open(base::Context::Background(), "latest.json"));
    std::string out;
    uint8_t buf[256];
    for (;;) {
      VELMORA_ASSIGN_OR_RETURN(size_t n, r->Read(buf));
      if (n == 0) return out;
      out.append(reinterpret_cast<char*>(buf), n);
    }
  }

  // The cast to a reference throws if the source is of another type, so a test can't go on with a
  // wrong one.
  static const update::httpSource& http(const std::shared_ptr<update::Source>& s) {
    return dynamic_cast<const update::httpSource&>(*s);
  }

  std::string host() {
    std::lock_guard lock(mu_);
    return host_;
  }

  std::unique_ptr<testpeer::HttpsPeer> peer_;
  std::unique_ptr<testserver::EdgeForwarder> peerEdge_;
  std::mutex mu_;
  std::string host_;
};

TEST_F(UpdateSourceTest, ThroughAnEdgeTLSStillNamesTheServer) {
  // The server's own address leads nowhere; only the edge reaches it.
  store::State st;
  st.Server = "localhost:1";
  st.Pin = cert_.PinBase64();
  st.Insecure = true;

  auto direct = UpdateSource(st);
  ASSERT_TRUE(direct.ok());
  EXPECT_FALSE(fetch(**direct).ok());

  auto via = updateSourceVia(st, peerEdge_->Address());
  ASSERT_TRUE(via.ok()) << via.error().Text();
  // The edge changes only where the connection is dialled; the URL, and with it the Host header
  // checked below, keeps the home server.
  EXPECT_EQ(http(*via).Base, "https://localhost:1/updates/");
  auto body = fetch(**via);
  ASSERT_TRUE(body.ok()) << body.error().Text();
  EXPECT_EQ(*body, "{}");
  EXPECT_EQ(host(), "localhost:1");
  EXPECT_EQ(peerEdge_->Accepted(), 1);
  EXPECT_EQ(peer_->LastOfferedProtocols(), std::vector<std::string>{"http/1.1"});

  // The pin is checked through the edge too.
  store::State wrong = st;
  // 32 bytes of value 7 form a pin that doesn't match the certificate. The source is still built,
  // and the mismatch shows only when fetch connects.
  wrong.Pin = base::Base64(base::Bytes(32, 7));
  auto bad = updateSourceVia(wrong, peerEdge_->Address());
  ASSERT_TRUE(bad.ok());
  EXPECT_FALSE(fetch(**bad).ok());
  // Still the one hit of the good fetch: with the wrong pin the request never reached the handler.
  EXPECT_EQ(peer_->Hits("/updates/latest.json"), 1);

  // Settings the session refuses are refused here as well.
  store::State noPin = st;
  // Insecure stays on, and without a pin that pair is refused while the source is being built,
  // before any connection.
  noPin.Pin = "";
  auto refused = updateSourceVia(noPin, peerEdge_->Address());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Is(errSelfSignedNeedsPin));
}

TEST_F(UpdateSourceTest, TheEdgeAddressOfTheServerItselfIsDirect) {
  store::State st;
  st.Server = peer_->Address();
  st.Pin = cert_.PinBase64();
  st.Insecure = true;
  auto src = updateSourceVia(st, peer_->Address());
  ASSERT_TRUE(src.ok());
  // An empty DialAddress means the host of the URL is dialled. An edge equal to st.Server thus
  // needs no special dialling.
  EXPECT_EQ(http(*src).Client->DialAddress, "");
  auto body = fetch(**src);
  ASSERT_TRUE(body.ok()) << body.error().Text();
  EXPECT_EQ(peerEdge_->Accepted(), 0);
}

TEST_F(UpdateSourceTest, TheClientsSourceFollowsItsRoute) {
  store::State st = withEdge();
  // The mode names e1 as the route, yet the source built before the first link still goes direct:
  // it follows the route in use, not the setting.
  st.RouteMode = "edge:e1";
  auto c = client(st);
  auto before = c->UpdateSource();
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(http(*before).Client->DialAddress, "") << "before any link the server is reached directly";
  ASSERT_TRUE(c->Connect().ok());
  auto after = c->UpdateSource();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(http(*after).Base, "https://" + srv_->Address() + "/updates/");
  EXPECT_EQ(http(*after).Client->DialAddress, edge_->Address());
  c->Close();
  EXPECT_EQ(http(*c->UpdateSource()).Client->DialAddress, edge_->Address()) << "the last route stays";
}

}  // namespace
}  // namespace velmora::client
