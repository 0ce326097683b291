// Whole transfers between two engines over the test network: sizes at the chunk edges, the relay
// and loopback LAN pipes, restarts and resumption.
#include <gtest/gtest.h>

#include "client/upload.h"
#include "xfer/engine_fixture.h"

namespace velmora::xfer {
namespace {

constexpr uint64_t kRoom = 77;
constexpr uint64_t kSeederDev = 1;
constexpr uint64_t kGetterDev = 2;

bool loopback(uint32_t a) { return (a >> 24) == 127; }

// Runs two real engines in one world, so signals, sessions and files take their full path from
// Prepare to the finished copy.
class Transfer : public ::testing::Test {
 protected:
  Options opts(bool direct = false) {
    Options o;
    o.Direct = direct;
    o.Usable = loopback;
    return o;
  }
  void SetUp() override {}
  void TearDown() override {
    getter.close(w.get());
    seeder.close(w.get());
  }
  void open(bool direct = false) {
    seeder.open(w, kSeederDev, "alice", opts(direct));
    getter.open(w, kGetterDev, "bob", opts(direct));
  }
  store::FileLink offer(size_t size, uint32_t seed = 1) {
    data = pseudoRandom(size, seed);
    // Each offer overwrites the same src.bin, so a transfer has to finish before the next offer is
    // made.
    writeFile(dir.file("src.bin"), data);
    auto card = seeder.e->Prepare(base::Context::Background(), kRoom, dir.file("src.bin"), "src.bin", "", nullptr);
    EXPECT_TRUE(card.ok()) << card.error().Text();
    return card.ok() ? *card : store::FileLink{};
  }
  std::string download(const store::FileLink& card, const std::string& name = "got.bin") {
    auto id = getter.e->Download(kRoom, 5, kSeederDev, card, dir.file(name), dir.file(name + ".part"));
    EXPECT_TRUE(id.ok()) << id.error().Text();
    return id.ok() ? *id : "";
  }

  std::shared_ptr<world> w = std::make_shared<world>();
  tempDir dir;
  side seeder;
  side getter;
  base::Bytes data;
};

TEST_F(Transfer, FilesAtTheChunkEdgesOverTheRelay) {
  open();
  // One byte, exactly a full chunk, one byte into the next, and a longer file with a partial end.
  for (size_t size : {size_t(1), size_t(245'760), size_t(245'761), size_t(1'000'000)}) {
    SCOPED_TRACE(size);
    store::FileLink card = offer(size, uint32_t(size));
    std::string name = "got" + std::to_string(size);
    std::string id = download(card, name);
    auto done = getter.events->waitState(id, "done");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->Done, size);
    EXPECT_EQ(readFile(dir.file(name)), data);
    EXPECT_FALSE(std::filesystem::exists(dir.file(name + ".part")));
    auto gets = getter.e->Gets();
    ASSERT_FALSE(gets.empty());
    EXPECT_EQ(gets[0].Final, dir.file(name));
    // Next has moved past the last chunk, so it equals the count of chunks.
    EXPECT_EQ(gets[0].Next, client::chunkCount(size));
    // The seeder records the device that finished.
    auto fin = seeder.events->waitFor([&](const Event& e) {
      // The download's id also names the offer, so it finds the seeder's own events.
      return e.Offer == id && e.Peers.size() == 1 && e.Peers[0].Finished && e.Peers[0].Done == size;
    });
    ASSERT_TRUE(fin);
    EXPECT_EQ(fin->Peers[0].User, "bob");
  }
  // The last session may end a little after its event, hence the wait; all four offers stay open.
  EXPECT_TRUE(eventually([&] { return seeder.e->Busy() == BusyCount{.Serving = 4, .Active = 0}; }));
  // No keys or hash states leave the engine.
  for (const Offer& o : seeder.e->Offers()) EXPECT_TRUE(o.Key.empty());
  for (const Get& g : getter.e->Gets()) {
    EXPECT_TRUE(g.Link.Key.empty());
    EXPECT_TRUE(g.Sha.empty());
  }
}

TEST_F(Transfer, DirectOverLoopbackWhenBothShareANetwork) {
  open(true);
  seeder.host->setNets({*parsePrefix("127.0.0.1/8")});
  // The same /8 network but another address: sameNet doesn't count a peer that shows this device's
  // own address.
  getter.host->setNets({*parsePrefix("127.0.0.2/8")});
  store::FileLink card = offer(3'000'000);
  std::string id = download(card);
  ASSERT_TRUE(getter.events->waitState(id, "done"));
  EXPECT_EQ(readFile(dir.file("got.bin")), data);
  EXPECT_TRUE(getter.events->waitFor([&](const Event& e) { return e.State == "running" && e.Path == "direct"; }, 1s));
  // Not one relay was opened, so the file didn't get through by falling back.
  EXPECT_EQ(w->relayOpens.load(), 0);
}

TEST_F(Transfer, NoSharedNetworkGoesToTheRelayAtOnce) {
  open(true);
  seeder.host->setNets({*parsePrefix("127.0.0.1/24")});
  // Under /24 the networks are 127.0.0 and 127.9.0, so both addresses are usable yet nothing is
  // shared.
  getter.host->setNets({*parsePrefix("127.9.0.2/24")});
  store::FileLink card = offer(600'000);
  // Taken before the download starts, so that the time spent choosing a path counts too.
  auto start = std::chrono::steady_clock::now();
  std::string id = download(card);
  ASSERT_TRUE(getter.events->waitState(id, "done"));
  EXPECT_EQ(readFile(dir.file("got.bin")), data);
  EXPECT_EQ(w->relayOpens.load(), 1);
  // Not after the LAN window of 3 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace velmora::xfer
