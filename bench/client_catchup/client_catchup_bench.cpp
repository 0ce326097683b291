// Catch-up after time away: messages wait on the test server for one client, which connects and
// decrypts, stores (and indexes, where the store does) and saves its record after every one, as it
// does in use. Prints messages per second from connect to all stored, the time inside decryption,
// the store's writes and the record's saves, and the process's peak memory.
//
// VELMORA_CATCHUP_N sets the number of messages (10,000 by default); VELMORA_CATCHUP_DIR the folder of
// the account (default: a fresh folder under /dev/shm, so that the figure is the program's own work
// rather than the disk's flush time; point it at a disk folder to include that).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/random.h"
#include "store/account.h"
#include "client/client.h"
#include "store/envelope.h"
#include "client/rooms.h"
#include "store/state_repo.h"
#include "store/vault.h"
#include "e2e/seal.h"
#include "proto/delivery.h"
#include "server/rooms.h"
#include "server/server.h"
#include "support/certificates.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

std::atomic<int64_t> storeNs{0}, saveNs{0};

int64_t since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
}

// The store as it is, with the time of its line writes counted.
class timedRepo final : public store::Repo {
 public:
  explicit timedRepo(std::shared_ptr<store::Repo> r) : r_(std::move(r)) {}
  base::Result<bool> AddLine(uint64_t room, const store::Line& line) override {
    auto t = Clock::now();
    auto out = r_->AddLine(room, line);
    storeNs += since(t);
    return out;
  }
  base::Status Accept(uint64_t room, const std::string& key, const store::Line& line) override { return r_->Accept(room, key, line); }
  base::Status Delete(uint64_t room, const std::string& key) override { return r_->Delete(room, key); }
  bool Get(uint64_t room, const std::string& key, store::OutboxRecord& out) override { return r_->Get(room, key, out); }
  std::vector<store::OutboxRecord> List(uint64_t room) override { return r_->List(room); }
  base::Status Put(const store::OutboxRecord& rec) override { return r_->Put(rec); }
  base::Result<std::vector<store::Line>> After(uint64_t room, uint64_t id, int64_t n) override { return r_->After(room, id, n); }
  base::Result<store::MutationResult> ApplyMutation(const store::Mutation& m) override { return r_->ApplyMutation(m); }
  base::Result<std::vector<store::Line>> Before(uint64_t room, uint64_t id, int64_t n) override { return r_->Before(room, id, n); }
  base::Status ClearRoom(uint64_t room) override { return r_->ClearRoom(room); }
  base::Status Close() override { return r_->Close(); }
  base::Result<store::Draft> Draft(uint64_t room) override { return r_->Draft(room); }
  base::Result<std::map<uint64_t, store::Draft>> Drafts() override { return r_->Drafts(); }
  base::Status Enqueue(const store::OutboxRecord& rec, bool clearDraft) override { return r_->Enqueue(rec, clearDraft); }
  base::Result<std::vector<uint64_t>> Expire(uint64_t room, int64_t before) override { return r_->Expire(room, before); }
  base::Result<store::FindResult> Find(const store::SearchQuery& q) override { return r_->Find(q); }
  base::Result<store::FoundFile> FindFile(uint64_t id) override { return r_->FindFile(id); }
  base::Result<store::IndexProgress> IndexProgress() override { return r_->IndexProgress(); }
  base::Result<std::vector<store::Line>> Last(uint64_t room, int64_t n) override { return r_->Last(room, n); }
  base::Result<store::FoundFile> Line(uint64_t room, uint64_t id) override { return r_->Line(room, id); }
  base::Result<std::vector<store::Line>> Pinned(uint64_t room) override { return r_->Pinned(room); }
  base::Result<uint64_t> ReadCursor(uint64_t room) override { return r_->ReadCursor(room); }
  base::Result<std::vector<store::Receipt>> Receipts(uint64_t room) override { return r_->Receipts(room); }
  base::Result<std::vector<store::Line>> Search(uint64_t room, const std::string& text, int64_t limit) override {
    return r_->Search(room, text, limit);
  }
  base::Status SetDraft(uint64_t room, const store::Draft& d) override { return r_->SetDraft(room, d); }
  base::Status SetReadCursor(uint64_t room, uint64_t id) override { return r_->SetReadCursor(room, id); }
  base::Result<bool> SetReceipt(uint64_t room, const store::Receipt& r) override { return r_->SetReceipt(room, r); }

 private:
  std::shared_ptr<store::Repo> r_;
};

size_t envSize(const char* name, size_t def) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : def;
}

long peakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_CatchUp(benchmark::State& state) {
  const size_t n = envSize("VELMORA_CATCHUP_N", 10'000);
  store::setArgon2CostForTests({.Passes = 1, .MemoryKiB = 64, .Lanes = 1});
  auto cert = testsupport::MakeSelfSigned(testsupport::LoopbackOptions());
  auto srv = std::move(testserver::Server::Start({.Cert = *cert})).value();
  auto reg = [&](const char* name) {
    return std::move(client::RegisterVia(srv->Address(), cert->PinBase64(), true, srv->AddInvite(), name, "pc", {}, {}))
        .value();
  };
  store::State aliceSt = reg("alice");
  store::State bobSt = reg("bob");
  auto alice = std::move(client::Client::New(aliceSt, nullptr)).value();
  if (!alice->Connect().ok()) std::abort();
  uint64_t room = alice->CreateRoom("catch-up", false, {"bob"})->ID;

  // Alice's messages and her sender key wait on the server for bob.
  auto key = std::move(e2e::NewSenderKey(room, 1)).value();
  auto aliceID = std::move(e2e::IdentityFromBytes(aliceSt.Identity)).value();
  auto bobID = std::move(e2e::IdentityFromBytes(bobSt.Identity)).value();
  store::Envelope env{.Dist = key.Distribution()};
  auto dist = std::move(e2e::Seal(aliceID, aliceSt.DeviceID, bobSt.DeviceID, bobID.DHPub(), proto::Marshal(env))).value();
  std::vector<base::Bytes> bodies;
  bodies.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    store::Content c{.Text = "message number " + std::to_string(i) + " about the catch-up after a long trip away"};
    bodies.push_back(key.Encrypt(aliceSt.DeviceID, proto::Marshal(c)));
  }
  srv->model().Locked([&](testserver::World& w) {
    w.directs[bobSt.DeviceID].push_back(proto::Direct{.ID = ++w.nextDirect, .SenderID = aliceSt.DeviceID, .Body = dist});
    auto& list = w.messages[room];
    for (size_t i = 0; i < n; ++i) {
      list.push_back(proto::Message{.ID = i + 1, .RoomID = room, .SenderID = aliceSt.DeviceID, .Time = 1'700'000'000'000 + int64_t(i),
                                    .Body = bodies[i]});
    }
  });

  // The decryption alone, on a chain of its own.
  e2e::ReceiverChain chain{.Dist = env.Dist.value(), .Skipped = {}};
  auto t0 = Clock::now();
  for (const auto& b : bodies) {
    auto p = chain.Decrypt(room, aliceSt.DeviceID, b);
    store::Content c;
    if (!p.ok() || !c.Unmarshal(*p).ok()) std::abort();
  }
  int64_t decryptNs = since(t0);

  // Bob's account on its real formats: the database store when it opens, else the state file.
  std::string dir;
  if (const char* d = std::getenv("VELMORA_CATCHUP_DIR"); d && *d) {
    dir = d;
  } else {
    dir = (std::filesystem::exists("/dev/shm") ? "/dev/shm/" : "/tmp/") + std::string("velmora-catchup-") +
          std::to_string(::getpid());
  }
  std::filesystem::create_directories(dir);
  std::string path = dir + "/bob.velmora";
  std::unique_ptr<store::Account> acct;
  std::shared_ptr<store::State> st;
  std::shared_ptr<store::Repo> repo;
  store::SaveFunc save;
  std::string store;
  if (auto a = store::CreateAccount(path, base::AsBytes(std::string_view("bench passphrase")), bobSt); a.ok()) {
    acct = std::move(a).value();
    st = acct->SharedState();
    repo = acct->SharedRepo();
    store::Account* raw = acct.get();
    save = [raw](const store::State& s) { return raw->Save(s); };
    store = "database";
  } else {
    auto v = std::make_shared<store::Vault>(std::move(store::NewVault(path, base::AsBytes(std::string_view("pw")))).value());
    st = std::make_shared<store::State>(bobSt);
    save = [v](const store::State& s) { return v->Save(s); };
    repo = store::newStateRepo(*st, save);
    store = "state file (" + a.error().Text() + ")";
  }
  store::SaveFunc timedSave = [save](const store::State& s) {
    auto t = Clock::now();
    auto r = save(s);
    saveNs += since(t);
    return r;
  };
  auto bob = std::move(client::Client::NewWithRepo(st, timedSave, std::make_shared<timedRepo>(repo))).value();

  long rssBefore = peakRssKiB();
  double secs = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    // Connect returns once the sync's reply is in, after every pushed message was handled.
    if (base::Status s = bob->Connect(); !s.ok()) {
      state.SkipWithError(s.error().Text().c_str());
      break;
    }
    secs = double(since(t)) / 1e9;
  }
  // Taken before the check below, which reads the whole history back into memory at once.
  long peakKiB = peakRssKiB();
  auto stored = bob->Repo().Last(room, 0);
  size_t got = stored.ok() ? stored->size() : 0;
  state.counters["messages"] = double(n);
  state.counters["stored"] = double(got);
  state.counters["msgs_per_s"] = secs > 0 ? double(n) / secs : 0;
  state.counters["decrypt_ms"] = double(decryptNs) / 1e6;
  state.counters["store_ms"] = double(storeNs.load()) / 1e6;
  state.counters["save_ms"] = double(saveNs.load()) / 1e6;
  state.counters["total_ms"] = secs * 1e3;
  state.counters["peak_rss_MiB"] = double(peakKiB) / 1024;
  state.counters["rss_growth_MiB"] = double(peakKiB - rssBefore) / 1024;
  // What a catch-up after a long absence must reach, whatever its length.
  state.counters["goal_msgs_per_s"] = 1500;
  state.counters["goal_rss_growth_MiB"] = 64;
  state.SetLabel(store + ", account in " + dir);
  bob.reset();
  alice.reset();
  acct.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CatchUp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
