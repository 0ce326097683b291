// Calls: 64 candidates from `Signal` of one manager to the peer manager's "signal" events over
// loopback TLS through the test server (goal: all within 50 ms), and one call-log append of 500
// lines of 16 KiB with 30 logs present (goal: 100 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "call/manager.h"
#include "client/client.h"
#include "desktop/call_logs.h"
#include "server/server.h"
#include "support/certificates.h"

namespace velmora::call {
namespace {

using namespace std::chrono_literals;

// Registers two clients, alice and bob, on one test server and joins their managers into a single
// call before anything is timed. The candidate benchmark builds that pair once, then sends signals
// from one side and drains the other side's event queue. The log benchmark shares none of it and
// rebuilds a folder of its own at each run.
struct pair {
  testsupport::Certificate cert;
  std::unique_ptr<testserver::Server> srv;
  std::shared_ptr<client::Client> a, b;
  std::shared_ptr<Manager> ma, mb;
  std::string id;
  uint64_t bobDevice = 0;

  std::shared_ptr<client::Client> account(const std::string& login) {
    auto st = client::RegisterVia(srv->Address(), cert.PinBase64(), true, srv->AddInvite(), login, "bench", {}, {});
    if (!st.ok()) std::abort();
    auto c = client::Client::New(*st, [](const store::State&) { return base::Status::Ok(); });
    if (!c.ok() || !(*c)->Connect().ok()) std::abort();
    (*c)->TrustNewDevices();
    return std::shared_ptr<client::Client>(std::move(c).value());
  }
  // Drops events of other types on the way, so waits must follow the order in which events arrive.
  // The 10 s limit is per event, not for the whole wait.
  static Event until(Manager& m, const std::string& type) {
    for (;;) {
      auto e = m.Events().TakeFor(10s);
      if (!e) std::abort();
      if (e->Type == type) return *e;
    }
  }

  pair() {
    cert = *testsupport::MakeSelfSigned(testsupport::LoopbackOptions());
    testserver::Options o;
    o.Cert = cert;
    srv = std::move(testserver::Server::Start(std::move(o))).value();
    a = account("alice");
    b = account("bob");
    auto r = a->CreateRoom("r", false, {"bob"});
    if (!r.ok() || !a->Rooms().ok() || !b->Rooms().ok()) std::abort();
    bobDevice = b->State().DeviceID;
    ma = NewManager(ClientTransport(a));
    mb = NewManager(ClientTransport(b));
    id = *ma->Start(r->ID, false);
    // The id was made by alice's manager, so bob's must have reported the call before accepting
    // it.
    until(*mb, "incoming");
    if (!mb->Accept(id, false).ok()) std::abort();
    until(*ma, "peer-join");
    until(*mb, "peer-join");
  }
  ~pair() {
    // Managers go first because their transports use the clients; both clients are closed before
    // either is waited for.
    ma->Close();
    mb->Close();
    a->Close();
    b->Close();
    a->Wait();
    b->Wait();
  }
};

void BM_SixtyFourCandidates(benchmark::State& state) {
  static pair p;
  std::string cand = "candidate:1 1 udp 2122260223 192.168.1.20 54321 typ host generation 0 ufrag abcd network-id 1";
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) {
      if (!p.ma->Signal(p.id, p.bobDevice, "candidate", cand).ok()) std::abort();
    }
    // Taking all 64 inside the iteration keeps leftovers from counting toward the next one. Only
    // the type is checked, not the text.
    for (int i = 0; i < 64; ++i) pair::until(*p.mb, "signal");
  }
}
BENCHMARK(BM_SixtyFourCandidates)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LogAppend500Lines(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("velmora-call-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (int i = 0; i < 30; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "20240101-0000%02d-old%d.jsonl", i, i);
    std::ofstream(dir / name) << "{}\n";
  }
  desktop::callLogs logs;
  logs.SetDirs(dir.string(), "");
  // The JSON around the filler takes 19 + 2 = 21 bytes, so each line is exactly 16,384 bytes.
  std::vector<std::string> lines(500, R"({"ev":"stats","x":")" + std::string(16384 - 21, 'x') + R"("})");
  int n = 0;
  for (auto _ : state) {
    // The names run call0, call1 and so on, so no two iterations of a run share one.
    if (!logs.Append("call" + std::to_string(n++), lines).ok()) std::abort();
  }
  state.counters["files"] = double(logs.List().size());
  fs::remove_all(dir);
}
BENCHMARK(BM_LogAppend500Lines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora::call
