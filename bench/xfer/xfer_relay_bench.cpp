// A relay pipe through the test server at a relay rate of 20,480 KiB/s: "of_target" is the share
// of the 95 % of that rate the pipe aims at (the goal is at least 0.9).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/random.h"
#include "client/client.h"
#include "proto/types.h"
#include "server/server.h"
#include "support/certificates.h"
#include "xfer/client_net.h"
#include "xfer/relay_pipe.h"

namespace velmora::xfer {
namespace {

// The receiving end: pushed frames counted as they arrive.
class sink final : public linkReceiver {
 public:
  void OnSignal(const store::CallPeer&, const store::LinkSignal&) override {}
  void LinkOpened(const proto::LinkOpen&) override {}
  void LinkData(base::BytesView, base::BytesView body) override {
    std::lock_guard lock(mu);
    bytes += body.size();
    cv.notify_all();
  }
  void LinkClosed(base::BytesView, uint64_t) override {}
  bool waitBytes(uint64_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(120), [&] { return bytes >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  uint64_t bytes = 0;
};

std::unique_ptr<client::Client> connected(testserver::Server& srv, const testsupport::Certificate& cert,
                                          const std::string& name) {
  auto st = client::RegisterVia(srv.Address(), cert.PinBase64(), true, srv.AddInvite(), name, "laptop", {}, {});
  if (!st.ok()) return nullptr;
  auto c = client::Client::New(*st, [](const store::State&) { return base::Status::Ok(); });
  if (!c.ok() || !(*c)->Connect().ok()) return nullptr;
  return std::move(c).value();
}

void BM_RelayPipeThroughTestServer(benchmark::State& st) {
  constexpr uint64_t kKbps = 20'480;
  auto cert = testsupport::MakeSelfSigned(testsupport::LoopbackOptions());
  auto srv = testserver::Server::Start(testserver::Options{.Cert = *cert, .Features = proto::FeatureFileLinks});
  if (!srv.ok()) return st.SkipWithError("no server");
  (*srv)->model().Locked([](testserver::World& w) { w.links.Terms.Kbps = kKbps; });
  auto alice = connected(**srv, *cert, "alice");
  auto bob = connected(**srv, *cert, "bob");
  if (!alice || !bob) return st.SkipWithError("no clients");
  auto room = alice->CreateRoom("bench", false, {"bob"});
  if (!room.ok()) return st.SkipWithError("no room");
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !bob->Room(room->ID) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto receiver = std::make_shared<sink>();
  auto attached = Attach(*bob, receiver);
  auto net = std::make_shared<ClientNet>(std::shared_ptr<client::Client>(alice.get(), [](client::Client*) {}));
  base::Bytes session = base::RandomBytes(16);
  if (!net->RelayOpen(room->ID, bob->State().DeviceID, session).ok()) return st.SkipWithError("open refused");
  auto pipe = relayPipe::make(net, session, kKbps, 0, nullptr);
  base::Bytes frame = base::RandomBytes(9 + 63'501 + 16);
  const int frames = 960;  // about 58 MiB, three seconds at the rate
  const double target = double(kKbps) * 1024 * 0.95;
  auto ctx = base::Context::Background();
  double secs = 0, paced = 0;
  uint64_t total = 0;
  for (auto _ : st) {
    // From an idle pipe the first second's worth goes at once; the rest is paced. The figure is
    // the paced part: the bytes beyond that allowance over the time until all arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      if (!pipe->Send(ctx, frame).ok()) return st.SkipWithError("send failed");
    }
    total += uint64_t(frames) * frame.size();
    if (!receiver->waitBytes(total)) return st.SkipWithError("frames lost");
    secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    paced += double(frames) * double(frame.size()) - target;
  }
  double rate = paced / secs;
  st.counters["MiBps"] = rate / (1 << 20);
  st.counters["target_MiBps"] = target / (1 << 20);
  st.counters["of_target"] = rate / target;
  st.counters["waits"] = double((*srv)->model().Locked([](testserver::World& w) { return w.links.Waited; }));
  pipe->Close();
  pipe->waitIdle();
  attached->Undo();
  alice->Close();
  bob->Close();
  alice->Wait();
  bob->Wait();
}
BENCHMARK(BM_RelayPipeThroughTestServer)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::xfer
