// Two real clients through the test server, each with an engine over ClientNet and its account's
// links table: whole files over the relay and over a LAN pipe on loopback.
#include <gtest/gtest.h>

#include "client/changes_fixture.h"
#include "xfer/engine_fixture.h"

namespace velmora::xfer {
namespace {

bool loopback(uint32_t a) { return (a >> 24) == 127; }

class EngineClients : public client::ChangesTest {
 protected:
  void SetUp() override {
    startServer(testserver::Options{.Features = proto::FeatureFileLinks | proto::FeatureMutations});
    srv_->model().Locked([](testserver::World& w) {
      w.links.Terms.Allowed = true;
      w.links.Terms.Kbps = 4'000'000;
    });
  }
  static std::shared_ptr<client::Client> shared(client::Client& c) {
    return std::shared_ptr<client::Client>(&c, [](client::Client*) {});
  }

  // One device's engine over its client; closed (and every task of it gone) before the client.
  struct device {
    std::shared_ptr<testHost> host = std::make_shared<testHost>();
    std::shared_ptr<eventLog> events = std::make_shared<eventLog>();
    std::shared_ptr<Engine> e;
    std::unique_ptr<attachment> attached;
    ~device() { close(); }
    void open(client::Client& c, bool direct) {
      Options o;
      o.Direct = direct;
      o.Usable = loopback;
      o.OnEvent = [ev = events](const Event& e) { ev->add(e); };
      auto made = Engine::New(std::make_shared<ClientNet>(shared(c)), host, std::make_shared<ClientStore>(shared(c)),
                              std::move(o));
      ASSERT_TRUE(made.ok()) << made.error().Text();
      e = *made;
      attached = Attach(c, e);
      e->Start();
    }
    void close() {
      if (!e) return;
      attached->Undo();
      e->Close();
      std::weak_ptr<Engine> weak = e;
      e.reset();
      EXPECT_TRUE(eventually([&] { return weak.expired(); }));
    }
  };

  void pair(bool direct) {
    alice = startDB(registered("alice"));
    bob = startDB(registered("bob"));
    alice->TrustNewDevices();
    bob->TrustNewDevices();
    auto r = alice->CreateRoom("files", false, {"bob"});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    room = r->ID;
    ASSERT_TRUE(next(*bob, client::EventRoom));
    seeder.open(*alice, direct);
    getter.open(*bob, direct);
  }
  // Offers `size` bytes from alice and fetches them to bob; the path the transfer took.
  std::string transfer(size_t size, const std::string& name) {
    base::Bytes data = pseudoRandom(size, uint32_t(size));
    writeFile(dir.file(name), data);
    auto card = seeder.e->Prepare(base::Context::Background(), room, dir.file(name), name, "", nullptr);
    EXPECT_TRUE(card.ok()) << card.error().Text();
    if (!card.ok()) return "";
    std::string dest = dir.file("got-" + name);
    auto id = getter.e->Download(room, 0, alice.device(), *card, dest, dest + ".part");
    EXPECT_TRUE(id.ok()) << id.error().Text();
    auto done = getter.events->waitFor(
        [&](const Event& e) { return e.Offer == *id && (e.State == "done" || e.State == "failed"); }, 600s);
    EXPECT_TRUE(done && done->State == "done") << (done ? done->Error : "no end");
    EXPECT_TRUE(readFile(dest) == data) << name;
    auto path = getter.events->waitFor([&](const Event& e) { return e.Offer == *id && !e.Path.empty(); }, 1s);
    return path ? path->Path : "";
  }

  dbPeer alice;
  dbPeer bob;
  uint64_t room = 0;
  tempDir dir;
  device seeder;  // after the peers: closed before them
  device getter;
};

TEST_F(EngineClients, FiftyMegabytesOverTheRelay) {
  pair(false);
  EXPECT_EQ(transfer(50 << 20, "big"), "server");
  // The links table keeps both sides.
  EXPECT_EQ(alice->LinkLoad("offer")->size(), 1u);
  EXPECT_EQ(bob->LinkLoad("get")->size(), 1u);
}

TEST_F(EngineClients, FiftyMegabytesOverLoopbackLAN) {
  pair(true);
  seeder.host->setNets({*parsePrefix("127.0.0.1/8")});
  getter.host->setNets({*parsePrefix("127.0.0.2/8")});
  EXPECT_EQ(transfer(50 << 20, "big"), "direct");
}

TEST_F(EngineClients, SmallFilesAndNoSharedNetwork) {
  pair(true);
  seeder.host->setNets({*parsePrefix("127.0.0.1/24")});
  getter.host->setNets({*parsePrefix("127.9.0.2/24")});
  for (size_t size : {size_t(1), size_t(245'760), size_t(245'761)}) {
    SCOPED_TRACE(size);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(transfer(size, "f" + std::to_string(size)), "server");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);  // no LAN window waited out
  }
}

}  // namespace
}  // namespace velmora::xfer
