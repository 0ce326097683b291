// Round trips of a small request (a ping) over loopback TLS through one logged-in client, with one
// caller and with 16 callers sharing the link. Items per second is round trips per second.
#include <benchmark/benchmark.h>

#include <memory>

#include "client/client.h"
#include "server/server.h"
#include "support/certificates.h"

namespace {

using velmora::client::Client;

struct Session {
  std::unique_ptr<velmora::testserver::Server> srv;
  std::unique_ptr<Client> c;

  Session() {
    auto cert = velmora::testsupport::MakeSelfSigned(velmora::testsupport::LoopbackOptions());
    srv = std::move(velmora::testserver::Server::Start({.Cert = *cert})).value();
    auto st = velmora::client::RegisterVia(srv->Address(), cert->PinBase64(), true, srv->AddInvite(), "bench",
                                           "bench", {}, {});
    c = std::move(Client::New(*st, nullptr)).value();
    if (!c->Connect().ok()) std::abort();
  }
};

Session& session() {
  static Session* s = new Session();
  return *s;
}

void BM_PingRoundTrip(benchmark::State& state) {
  Client& c = *session().c;
  for (auto _ : state) {
    auto r = c.request(velmora::proto::TypePing, velmora::proto::Empty{});
    if (!r.ok()) state.SkipWithError(r.error().Text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PingRoundTrip)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
