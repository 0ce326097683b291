// The transfer engine's own costs. Prepare hashes a file beside raw SHA-256 of the same bytes in
// memory (goal at least 0.9). A whole file between two engines over a loopback LAN pipe beside
// sealing plus opening its chunks alone (goal at least 0.7), with the growth of the process's peak
// resident memory during the transfer, both engines together (goal below 64 MiB for the getter).
// VELMORA_XFER_BENCH_MB sets the file size (default 1024).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>

#include "client/upload.h"
#include "e2e/file_chunk.h"
#include "xfer/test_host.h"
#include "xfer/test_net.h"

namespace velmora::xfer {
namespace {

// Size in MiB: callers shift it left by 20 to get bytes, so the default 1024 becomes 1 GiB.
size_t fileMB() {
  const char* v = std::getenv("VELMORA_XFER_BENCH_MB");
  return v ? size_t(std::atoi(v)) : 1024;
}

// One file of the bench's size, made once.
struct benchFile {
  // Declared before path, because members are initialised in this order and path asks dir for a
  // name.
  tempDir dir;
  std::string path = dir.file("src.bin");
  size_t size = fileMB() << 20;
  benchFile() {
    base::Bytes block = pseudoRandom(1 << 20, 7);
    std::ofstream f(path, std::ios::binary);
    for (size_t i = 0; i < size >> 20; ++i) {
      // Stamps each 1 MiB block with its number, so neighbouring blocks differ; the stamp wraps,
      // and block 256 equals block 0.
      block[0] = uint8_t(i);
      f.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
    }
  }
};
// Built on the first call and then shared. The benchmarks call it before their timing loops, so
// writing the file is not measured.
benchFile& file() {
  static benchFile f;
  return f;
}

int64_t peakKB() {
  std::ifstream s("/proc/self/status");
  std::string line;
  while (std::getline(s, line)) {
    // Skips the six characters of the label; atoll then passes over the blanks and stops at the
    // unit, leaving KiB.
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return 0;
}
// Writing 5 here makes Linux lower VmHWM to the current resident size. The temporary stream closes
// at the end of the statement, so the write has happened before a following peakKB() reads the
// value.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

bool loopback(uint32_t a) { return (a >> 24) == 127; }

void BM_Prepare(benchmark::State& st) {
  benchFile& f = file();
  auto w = std::make_shared<world>();
  auto e = Engine::New(std::make_shared<fakeNet>(w, 1), std::make_shared<testHost>(), std::make_shared<memStore>(), {});
  for (auto _ : st) {
    auto card = (*e)->Prepare(base::Context::Background(), 1, f.path, "src.bin", "", nullptr);
    if (!card.ok()) st.SkipWithError(card.error().Text().c_str());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(f.size));
  (*e)->Close();
}
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawSha256(benchmark::State& st) {
  base::Bytes block = pseudoRandom(1 << 20, 7);
  size_t mb = fileMB();
  for (auto _ : st) {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, EVP_sha256(), nullptr);
    // One block is hashed mb times, so the digest differs from the file's, but the byte count
    // matches BM_Prepare without any file reading.
    for (size_t i = 0; i < mb; ++i) EVP_DigestUpdate(c, block.data(), block.size());
    uint8_t out[32];
    unsigned n = 0;
    EVP_DigestFinal_ex(c, out, &n);
    EVP_MD_CTX_free(c);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(mb << 20));
}
BENCHMARK(BM_RawSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs a seeder and a getter in one process, joined by a shared world, and times each download
// until its final event arrives. Peak growth therefore covers both engines.
void BM_LanTransfer(benchmark::State& st) {
  benchFile& f = file();
  auto w = std::make_shared<world>();
  Options o;
  o.Direct = true;
  o.Usable = loopback;
  auto seedHost = std::make_shared<testHost>();
  auto getHost = std::make_shared<testHost>();
  seedHost->setNets({*parsePrefix("127.0.0.1/8")});
  getHost->setNets({*parsePrefix("127.0.0.2/8")});
  auto seeder = *Engine::New(std::make_shared<fakeNet>(w, 1), seedHost, std::make_shared<memStore>(), o);
  auto events = std::make_shared<eventLog>();
  Options go = o;
  go.OnEvent = [events](const Event& e) {
    // Keeps only final states, so the wait below can't be satisfied by a progress event.
    if (e.State == "done" || e.State == "failed") events->add(e);
  };
  auto getter = *Engine::New(std::make_shared<fakeNet>(w, 2), getHost, std::make_shared<memStore>(), go);
  // The numbers match those given to each engine's fakeNet above.
  w->add(1, seeder, "a");
  w->add(2, getter, "b");
  seeder->Start();
  getter->Start();
  auto card = seeder->Prepare(base::Context::Background(), 1, f.path, "src.bin", "", nullptr);
  if (!card.ok()) return st.SkipWithError("prepare failed");
  int64_t growth = 0;
  int round = 0;
  for (auto _ : st) {
    std::string dest = f.dir.file("got" + std::to_string(round));
    // Lowers the peak first; otherwise the high mark of an earlier round or benchmark would hide
    // this round's growth.
    resetPeak();
    int64_t before = peakKB();
    auto id = getter->Download(1, 0, 1, *card, dest, dest + ".part");
    auto ev = events->waitFor([&](const Event& e) { return e.Offer == *id; }, 3600s);
    // Read before the cleanup, and the largest round is kept rather than the last or the average.
    growth = std::max(growth, peakKB() - before);
    if (!ev || ev->State != "done") st.SkipWithError("transfer failed");
    // Cleanup stays off the clock. Clearing the log and deleting the copy leave the next round
    // without old events and without a second file's worth of disk use.
    st.PauseTiming();
    getter->Remove(*id);
    events->clear();
    std::filesystem::remove(dest);
    ++round;
    st.ResumeTiming();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(f.size));
  st.counters["peak_growth_MiB"] = double(growth) / 1024;
  getter->Close();
  seeder->Close();
}
BENCHMARK(BM_LanTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Every chunk of the file sealed and opened again, nothing else.
void BM_SealOpenChunks(benchmark::State& st) {
  base::Bytes key = pseudoRandom(32, 1);
  base::Bytes chunk = pseudoRandom(kChunk, 2);
  // The chunk count follows from the file size, but each index seals the same full chunk, so
  // memory stays small.
  uint64_t n = client::chunkCount(fileMB() << 20);
  for (auto _ : st) {
    for (uint64_t i = 0; i < n; ++i) {
      auto sealed = e2e::SealChunk(key, i, n, chunk);
      // Opening takes the same key, index and count as sealing.
      auto plain = e2e::OpenChunk(key, i, n, *sealed);
      benchmark::DoNotOptimize(plain);
    }
  }
  // Counts n full chunks, the work really done, even where the file's last chunk would be shorter.
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n * kChunk));
}
BENCHMARK(BM_SealOpenChunks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora::xfer
