// The edge list's rules without a server: address checks, the merge, the invite parameter, the
// route order with and without a stall memory, and the manual operations.
#include "client/edges.h"

#include <gtest/gtest.h>

#include "client/client.h"

namespace velmora::client {
namespace {

// An omitted address is built from the name before the name is moved into the record, so
// edge("E1") sits at E1.example:443.
store::Edge edge(std::string name, std::string addr = "", std::string source = "manual") {
  if (addr.empty()) addr = name + ".example:443";
  return store::Edge{.Name = std::move(name), .Addr = std::move(addr), .Source = std::move(source)};
}

std::vector<std::string> names(const std::vector<store::Edge>& es) {
  std::vector<std::string> out;
  for (const store::Edge& e : es) out.push_back(e.Name);
  return out;
}

// A route with an empty edge name is the home server itself, shown as "direct" so that the
// expected lists can name it.
std::vector<std::string> names(const std::vector<route>& rs) {
  std::vector<std::string> out;
  for (const route& r : rs) out.push_back(r.edge.empty() ? "direct" : r.edge);
  return out;
}

// A client over an account record that never reaches a server; saves are counted.
class EdgeRules : public ::testing::Test {
 protected:
  // The record holds just a server address and a new identity, and no link is opened, so the tests
  // exercise the list rules alone. The save callback always succeeds and adds one to `saves`,
  // which lets a test tell a stored change from a refused or pointless one.
  void SetUp() override {
    auto id = e2e::NewIdentity();
    ASSERT_TRUE(id.ok());
    store::State st;
    st.Server = "home.example:443";
    st.Identity = id->Bytes();
    auto c = Client::New(st, [this](const store::State&) {
      ++saves;
      return base::Status::Ok();
    });
    ASSERT_TRUE(c.ok()) << c.error().Text();
    c_ = std::move(c).value();
  }

  // Writes the record directly under the client's lock, past the calls that save. `saves`
  // therefore stays as it was, and a test can set up a list in the middle of counting.
  void setEdges(std::vector<store::Edge> es, std::string mode = "", std::string prefer = "", int64_t until = 0) {
    std::lock_guard lock(c_->mu);
    c_->State().Edges = std::move(es);
    c_->State().RouteMode = std::move(mode);
    c_->State().PreferEdge = std::move(prefer);
    c_->State().PreferUntil = until;
  }

  // Declared before the client, so it is destroyed after it: the save callback writes to this
  // counter for as long as the client lives.
  int saves = 0;
  std::unique_ptr<Client> c_;
};

// The port only has to be non-empty, so "h1:x" passes. "a:b:443" fails because a host with a colon
// needs brackets, and "[::1]" fails because its colons all belong to the host and no port follows.
TEST(EdgeAddr, Validity) {
  struct Case {
    const char* addr;
    bool ok;
  } cases[] = {
      {"h1:443", true},        {"[::1]:443", true},      {"10.0.0.1:8443", true}, {"h1:x", true},
      {"h1", false},           {":443", false},          {"h1:", false},          {"h1:443/x", false},
      {"h1:443?q", false},     {"h1:443#f", false},      {"u@h1:443", false},     {"h 1:443", false},
      {"a:b:443", false},      {"[::1]", false},         {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidEdgeAddr(c.addr), c.ok) << c.addr;
}

TEST(EdgeMerge, TheSourceIsReplacedAndTheLastEightStay) {
  std::vector<store::Edge> manual;
  // Six manual edges and four server edges make ten. The limit of eight cuts from the front, so m1
  // and m2 go and the newly added edges survive.
  for (int i = 1; i <= 6; ++i) manual.push_back(edge("m" + std::to_string(i)));
  std::vector<store::Edge> server;
  for (int i = 1; i <= 4; ++i) server.push_back(edge("s" + std::to_string(i), "", "server"));
  EXPECT_EQ(names(mergeEdges(manual, server, "server")),
            (std::vector<std::string>{"m3", "m4", "m5", "m6", "s1", "s2", "s3", "s4"}));

  // A fresh server list replaces the old server edges and any edge of the same name.
  std::vector<store::Edge> old = {edge("a", "", "server"), edge("b", "", "invite"), edge("c"), edge("d", "", "server")};
  // Here a and d leave because their source is "server" and the old c because its name comes
  // again. Only b is left of the old list, and the new c and e follow it.
  EXPECT_EQ(names(mergeEdges(old, {edge("c", "", "server"), edge("e", "", "server")}, "server")),
            (std::vector<std::string>{"b", "c", "e"}));
  // An empty list from the server removes only the server's edges.
  EXPECT_EQ(names(mergeEdges(old, {}, "server")), (std::vector<std::string>{"b", "c"}));
  // Without a source name only same-named edges go.
  EXPECT_EQ(names(mergeEdges(old, {edge("a", "x:1")}, "")), (std::vector<std::string>{"b", "c", "d", "a"}));
}

TEST(EdgeParam, ParsingSkipsBadItems) {
  // Spaces around an item are trimmed. "bad" has no "@" and "b@@h2:1" has one too many, so two of
  // the four items remain, and both are marked as coming from an invite.
  auto got = ParseEdgesParam(" a@h1:443 , bad ,b@@h2:1,c@[::1]:443");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (store::Edge{.Name = "a", .Addr = "h1:443", .Source = "invite"}));
  EXPECT_EQ(got[1], (store::Edge{.Name = "c", .Addr = "[::1]:443", .Source = "invite"}));

  std::string ten;
  // Of ten good items the first eight are kept, the opposite end from mergeEdges, which keeps the
  // last eight.
  for (int i = 0; i < 10; ++i) ten += (i ? "," : "") + std::string("e") + std::to_string(i) + "@h:1";
  EXPECT_EQ(names(ParseEdgesParam(ten)), (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7"}));

  // A name may have 1 to 32 characters: 32 pass, while 33 or none drop the item.
  EXPECT_EQ(ParseEdgesParam(std::string(32, 'n') + "@h:1").size(), 1u);
  EXPECT_TRUE(ParseEdgesParam(std::string(33, 'n') + "@h:1").empty());
  EXPECT_TRUE(ParseEdgesParam("@h:1").empty());
  EXPECT_TRUE(ParseEdgesParam("").empty());
  // Bad and empty items between good ones are skipped.
  EXPECT_EQ(ParseEdgesParam("x,a@h:1,,b@h:2").size(), 2u);
}

TEST_F(EdgeRules, TheParameterTextAndItsWayBack) {
  EXPECT_EQ(c_->EdgesParam(), "");
  std::map<std::string, std::string> q{{"code", "abc"}};
  AddEdgesParam(q, *c_);  // no link: no refresh, no edges, no key
  EXPECT_EQ(q, (std::map<std::string, std::string>{{"code", "abc"}}));

  setEdges({edge("a", "h1:443"), edge("b", "h2:8443")});
  EXPECT_EQ(c_->EdgesParam(), "a@h1:443,b@h2:8443");
  AddEdgesParam(q, *c_);
  EXPECT_EQ(q["edge"], "a@h1:443,b@h2:8443");

  // A server name holding "," or "@" is written unchanged; reading it back drops the broken pieces.
  setEdges({edge("x,y", "h1:443"), edge("p@q", "h2:1")});
  EXPECT_EQ(c_->EdgesParam(), "x,y@h1:443,p@q@h2:1");
  // Splitting at the commas gives "x", "y@h1:443" and "p@q@h2:1". The first has no address and the
  // last has two "@", so only an edge called y comes back.
  EXPECT_EQ(names(ParseEdgesParam(c_->EdgesParam())), (std::vector<std::string>{"y"}));
}

// The time is passed in, so the edge of the stall memory can be tested exactly: it holds while its
// end lies after now, so now + 1 is live and now itself is over. A route mode outranks the memory:
// "edge:E2" gives E2 alone even while E1 is preferred, and a named edge that is not in the list
// falls back to the direct route.
TEST_F(EdgeRules, RouteOrder) {
  const int64_t now = 1'700'000'000'000;
  struct Case {
    const char* what;
    std::vector<store::Edge> edges;
    std::string mode, prefer;
    int64_t until;
    std::vector<std::string> want;
  } cases[] = {
      {"no edges", {}, "", "", 0, {"direct"}},
      {"no edges, direct mode", {}, "direct", "", 0, {"direct"}},
      {"automatic", {edge("E1"), edge("E2")}, "", "", 0, {"direct", "E1", "E2"}},
      {"a live stall memory", {edge("E1"), edge("E2"), edge("E3")}, "", "E2", now + 1, {"E2", "direct", "E1", "E3"}},
      {"a stall memory that passed", {edge("E1"), edge("E2")}, "", "E2", now, {"direct", "E1", "E2"}},
      {"a preferred edge no longer listed", {edge("E1"), edge("E2")}, "", "E9", now + 1, {"direct", "E1", "E2"}},
      {"the one edge preferred", {edge("E1")}, "", "E1", now + 1, {"E1", "direct"}},
      {"one edge named", {edge("E1"), edge("E2")}, "edge:E2", "E1", now + 1, {"E2"}},
      {"an unknown edge named", {edge("E1")}, "edge:E9", "", 0, {"direct"}},
      {"direct only", {edge("E1")}, "direct", "E1", now + 1, {"direct"}},
      {"an unknown mode is automatic", {edge("E1")}, "fast", "", 0, {"direct", "E1"}},
      {"edge: alone names the empty edge", {edge("E1")}, "edge:", "", 0, {"direct"}},
  };
  for (const Case& tc : cases) {
    setEdges(tc.edges, tc.mode, tc.prefer, tc.until);
    auto rs = c_->routes(now);
    EXPECT_EQ(names(rs), tc.want) << tc.what;
    for (const route& r : rs) {
      // The direct route must carry the home server's own address wherever it stands in the order.
      if (r.edge.empty()) {
        EXPECT_EQ(r.addr, "home.example:443") << tc.what;
      }
    }
  }
}

TEST_F(EdgeRules, StallMemory) {
  c_->directFroze(1000);
  EXPECT_EQ(saves, 0) << "nothing to prefer without edges";
  setEdges({edge("E1"), edge("E2")});
  // The first edge of the list becomes the preferred one, and the memory ends one day later: 1000
  // + 86,400,000 = 86,401,000.
  c_->directFroze(1000);
  EXPECT_EQ(c_->State().PreferEdge, "E1");
  EXPECT_EQ(c_->State().PreferUntil, 1000 + 86'400'000);
  EXPECT_EQ(saves, 1);
  // Forgetting clears both the name and the time and saves once. A second call finds nothing set
  // and must not save again.
  c_->directWorks();
  EXPECT_EQ(c_->State().PreferEdge, "");
  EXPECT_EQ(c_->State().PreferUntil, 0);
  EXPECT_EQ(saves, 2);
  c_->directWorks();
  EXPECT_EQ(saves, 2) << "nothing to forget";
}

TEST_F(EdgeRules, ManualOperations) {
  // Each call up to the check of `saves` is refused, and a refusal must leave the record unsaved.
  // "edge" without its colon is not a mode, while "edge:E1" is well formed but names an edge that
  // is not there yet.
  EXPECT_TRUE(c_->SetRoute("edge:E1").error().Is(errNoSuchEdge));
  EXPECT_TRUE(c_->SetRoute("fast").error().Is(errBadRouteMode));
  EXPECT_TRUE(c_->SetRoute("edge").error().Is(errBadRouteMode));
  EXPECT_EQ(c_->SetRoute("edge:E1").error().Text(), "client: no such edge");
  EXPECT_TRUE(c_->AddEdge("x", "h1").error().Is(errBadEdgeAddr));
  EXPECT_EQ(c_->AddEdge("x", "h1:443/p").error().Text(), "client: bad edge address, want host:port");
  EXPECT_EQ(saves, 0);

  ASSERT_TRUE(c_->AddEdge("E1", "h1:443").ok());
  // An edge without a name is called "manual". The second unnamed one therefore has the same name
  // and replaces h2 with h3 instead of adding a third entry.
  ASSERT_TRUE(c_->AddEdge("", "h2:443").ok());
  EXPECT_EQ(c_->Edges().back(), (store::Edge{.Name = "manual", .Addr = "h2:443", .Source = "manual"}));
  ASSERT_TRUE(c_->AddEdge("", "h3:443").ok());
  EXPECT_EQ(names(c_->Edges()), (std::vector<std::string>{"E1", "manual"}));
  EXPECT_EQ(c_->Edges().back().Addr, "h3:443");

  ASSERT_TRUE(c_->SetRoute("edge:E1").ok());
  EXPECT_EQ(c_->RouteMode(), "edge:E1");
  // Removing the edge that the mode names puts the mode back to automatic, the empty string.
  // "direct" names no edge, so it outlasts the removal of the last one below.
  c_->RemoveEdge("E1");
  EXPECT_EQ(c_->RouteMode(), "") << "the named edge left";
  ASSERT_TRUE(c_->SetRoute("direct").ok());
  c_->RemoveEdge("manual");
  EXPECT_EQ(c_->RouteMode(), "direct");
  EXPECT_TRUE(c_->Edges().empty());
  ASSERT_TRUE(c_->SetRoute("").ok());
  EXPECT_EQ(c_->Route(), "") << "no link yet";
}

}  // namespace
}  // namespace velmora::client
