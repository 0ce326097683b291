// Own messages through the outbox over loopback TLS with send-once on: each item is queued, sealed
// with the room's sender key and delivered (request 15) until it is stored as a sent line. One room
// with one sender, and 20 rooms with a sender thread each sharing one link. Items per second is
// messages queued and delivered per second.
#include <benchmark/benchmark.h>

#include <memory>

#include "client/client.h"
#include "proto/types.h"
#include "server/server.h"
#include "support/certificates.h"

namespace {

using velmora::client::Client;

constexpr int kRooms = 20;

struct Session {
  std::unique_ptr<velmora::testserver::Server> srv;
  std::unique_ptr<Client> c;
  std::vector<uint64_t> rooms;

  Session() {
    auto cert = velmora::testsupport::MakeSelfSigned(velmora::testsupport::LoopbackOptions());
    srv = std::move(velmora::testserver::Server::Start(
                        {.Cert = *cert, .Features = velmora::proto::FeatureDedup, .DedupSecs = 48 * 3600}))
              .value();
    auto reg = [&](const char* name) {
      return velmora::client::RegisterVia(srv->Address(), cert->PinBase64(), true, srv->AddInvite(), name, name, {}, {});
    };
    auto peer = reg("peer");
    auto st = reg("bench");
    if (!peer.ok() || !st.ok()) std::abort();
    c = std::move(Client::New(*st, nullptr)).value();
    if (!c->Connect().ok()) std::abort();
    for (int i = 0; i < kRooms; ++i) {
      auto r = c->CreateRoom("room " + std::to_string(i), false, {"peer"});
      if (!r.ok()) std::abort();
      rooms.push_back(r->ID);
    }
  }
};

Session& session() {
  static Session* s = new Session();
  return *s;
}

void BM_QueueAndDeliver(benchmark::State& state) {
  Session& s = session();
  uint64_t room = s.rooms[size_t(state.thread_index()) % s.rooms.size()];
  for (auto _ : state) {
    auto l = s.c->Queue(room, velmora::store::Content{.Text = "a message of ordinary length for the benchmark"}, "");
    if (!l.ok()) {
      state.SkipWithError(l.error().Text().c_str());
      break;
    }
    auto [line, err] = s.c->Deliver(room, l->Key);
    if (!err.ok() || line.Status != "sent") {
      state.SkipWithError(err.ok() ? "not sent" : err.Text().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
// One room, then 20 rooms at once; a short minimum time keeps the default run quick.
BENCHMARK(BM_QueueAndDeliver)->Threads(1)->Threads(kRooms)->UseRealTime()->MinTime(0.3);

}  // namespace
