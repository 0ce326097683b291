// Saving a large account record: 12,000 known device keys, 12,000 known users and three receiver
// chains of 2,000 skipped keys each (30,000 map entries), encoded alone and then sealed and written
// by the vault. Prints the time of one save; the goal is 100 ms or less.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/random.h"
#include "store/state.h"
#include "store/vault.h"

namespace velmora::store {
namespace {

constexpr uint64_t kUsers = 12'000;
constexpr uint32_t kChains = 3;

State bigRecord() {
  State st;
  for (uint64_t i = 1; i <= kUsers; ++i) {
    st.KnownKeys[i * 7919] = base::RandomBytes(32);
    st.KnownUsers[i * 104'729] = true;
  }
  for (uint32_t c = 0; c < kChains; ++c) {
    e2e::ReceiverChain chain;
    chain.Dist = e2e::Distribution{.RoomID = 1, .Epoch = 1, .KeyID = c + 1, .Iteration = e2e::kMaxSkip,
                                   .Chain = base::RandomBytes(32), .SignPub = base::RandomBytes(32)};
    for (uint32_t n = 0; n < e2e::kMaxSkip; ++n) base::RandomBytes(chain.Skipped[n]);
    st.Chains[std::to_string(c + 10) + "/" + std::to_string(c + 1)] = std::move(chain);
  }
  return st;
}

const State& record() {
  static const State st = bigRecord();
  return st;
}

void BM_EncodeState(benchmark::State& s) {
  size_t bytes = 0;
  for (auto _ : s) bytes = EncodeState(record()).size();
  s.counters["entries"] = double(2 * kUsers + kChains * e2e::kMaxSkip);
  s.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_EncodeState)->Unit(benchmark::kMillisecond);

void BM_VaultSave(benchmark::State& s) {
  const char* root = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = std::string(root) + "/store_state_bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl.data());
  setArgon2CostForTests({1, 64, 2});  // the one derivation is not what is measured
  auto v = NewVault(dir + "/state.bin", base::AsBytes(std::string_view("bench")));
  if (!v.ok()) {
    s.SkipWithError("making the vault failed");
    return;
  }
  for (auto _ : s) {
    if (!v->Save(record()).ok()) s.SkipWithError("saving failed");
  }
  s.counters["entries"] = double(2 * kUsers + kChains * e2e::kMaxSkip);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_VaultSave)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::store

BENCHMARK_MAIN();
