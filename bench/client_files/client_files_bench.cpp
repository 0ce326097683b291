// Attachments over loopback TLS: one client uploads a file into a room of the test server, another
// downloads it into a folder, and each direction is printed in MB/s beside the chunk cipher's own
// speed (sealing 240 KiB chunks in memory, the limit of both) and the process's peak memory.
//
// The file is 32 MiB by default; --big (or VELMORA_FILES_MIB=256) moves 256 MiB. The source is
// generated from the offset, so the client holds no copy; the test server, in this same process,
// keeps every sealed chunk in memory, which the printed server_held_MiB accounts for. The folder is
// under /dev/shm so that the figure is the program's work, not the disk's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/context.h"
#include "client/client.h"
#include "client/upload.h"
#include "e2e/file_chunk.h"
#include "server/server.h"
#include "support/certificates.h"

namespace {

using namespace velmora;

size_t fileMiB = 32;

long peakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Bytes that follow from their offset alone.
class patternReader : public media::ReaderAt {
 public:
  explicit patternReader(uint64_t size) : size_(size) {}
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) override {
    auto o = static_cast<uint64_t>(off);
    if (o >= size_) return size_t{0};
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size_ - o));
    for (size_t i = 0; i < n; ++i) {
      uint64_t x = (o + i) * 0x9E3779B97F4A7C15ull;
      buf[i] = static_cast<uint8_t>(x >> 56);
    }
    return n;
  }

 private:
  uint64_t size_;
};

void BM_ChunkCipher(benchmark::State& state) {
  base::Bytes key(32, 7), chunk(e2e::kChunkSize, 1);
  for (auto _ : state) {
    auto sealed = e2e::SealChunk(key, 3, 10, chunk);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk.size()));
}
BENCHMARK(BM_ChunkCipher);

void BM_UploadDownload(benchmark::State& state) {
  const uint64_t size = uint64_t(fileMiB) << 20;
  auto cert = testsupport::MakeSelfSigned(testsupport::LoopbackOptions());
  auto srv = std::move(testserver::Server::Start({.Cert = *cert})).value();
  auto reg = [&](const char* name) {
    return std::move(client::RegisterVia(srv->Address(), cert->PinBase64(), true, srv->AddInvite(), name, "pc", {}, {}))
        .value();
  };
  auto alice = std::move(client::Client::New(reg("alice"), nullptr)).value();
  auto bob = std::move(client::Client::New(reg("bob"), nullptr)).value();
  if (!alice->Connect().ok() || !bob->Connect().ok()) std::abort();
  uint64_t room = alice->CreateRoom("files", false, {"bob"})->ID;
  std::string dir = (std::filesystem::exists("/dev/shm") ? "/dev/shm/" : "/tmp/") + std::string("velmora-files-") +
                    std::to_string(::getpid());

  double upSecs = 0, downSecs = 0;
  long rssBefore = peakRssKiB();
  int runs = 0;
  for (auto _ : state) {
    // A new room record each time, so every run uploads.
    {
      std::lock_guard lock(alice->mu);
      alice->State().Uploads.clear();
    }
    patternReader src(size);
    auto t0 = std::chrono::steady_clock::now();
    auto a = alice->UploadReader(base::Context::Background(), room, src, size, "big.bin", {});
    auto t1 = std::chrono::steady_clock::now();
    if (!a.ok()) {
      state.SkipWithError(a.error().Text().c_str());
      break;
    }
    auto path = bob->DownloadFile(base::Context::Background(), *a, dir, {});
    auto t2 = std::chrono::steady_clock::now();
    if (!path.ok()) {
      state.SkipWithError(path.error().Text().c_str());
      break;
    }
    std::filesystem::remove(*path);
    upSecs += std::chrono::duration<double>(t1 - t0).count();
    downSecs += std::chrono::duration<double>(t2 - t1).count();
    ++runs;
    srv->model().Locked([](testserver::World& w) { w.files.files.clear(); });
  }
  std::filesystem::remove_all(dir);
  if (runs == 0) return;
  double mb = double(size) / 1e6;
  state.counters["file_MiB"] = double(fileMiB);
  state.counters["upload_MBps"] = mb * runs / upSecs;
  state.counters["download_MBps"] = mb * runs / downSecs;
  state.counters["peak_rss_MiB"] = double(peakRssKiB()) / 1024;
  state.counters["rss_growth_MiB"] = double(peakRssKiB() - rssBefore) / 1024;
  state.counters["server_held_MiB"] = double(client::chunkCount(size) * client::kChunkSealed) / (1 << 20);
}
BENCHMARK(BM_UploadDownload)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  if (const char* m = std::getenv("VELMORA_FILES_MIB"); m && *m) fileMiB = std::strtoul(m, nullptr, 10);
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--big") == 0) {
      fileMiB = 256;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
