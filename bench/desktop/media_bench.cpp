// The media cache: reading a sealed copy in the window's 1 MiB slices against opening its chunks
// alone, one byte from its middle, a scan and prune of 10,000 cached files in 50 rooms, and the
// shared items of a 100,000-line history.
// VELMORA_MEDIA_MIB sets the sealed copy's size (default 256; 2048 for the full figure).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/random.h"
#include "desktop/media_cache.h"
#include "desktop/media_housekeeping.h"
#include "e2e/file_chunk.h"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

// A plaintext made up as it is read.
class patternSource : public media::ReaderAt {
 public:
  // Each byte depends only on its absolute offset, so the same range reads the same however it is
  // sliced: offset 2 gives 262, stored as 6. The source has no end and fills the whole buffer, so
  // the reader must stop at the attachment's size.
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) override {
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t((uint64_t(off) + i) * 131);
    return buf.size();
  }
};

// Holds one sealed file on disk under a directory named by the process ID, so two runs at once do
// not share it. The destructor removes the directory.
struct sealedWorld {
  fs::path dir;
  store::Attachment a;
  std::string path;
  sealedWorld() {
    const char* mib = std::getenv("VELMORA_MEDIA_MIB");
    // MiB to bytes: the default 256 becomes 268,435,456.
    const uint64_t size = uint64_t(mib ? std::atoll(mib) : 256) << 20;
    dir = fs::temp_directory_path() / ("velmora-media-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    a = store::Attachment{.ID = 1, .Name = "clip.mp4", .Size = size, .Key = base::RandomBytes(32), .Mime = "video/mp4"};
    patternSource src;
    if (!keepSealedCopy(dir.string(), 7, a, src)) std::abort();
    // Room 7 and ID 1 must match the room and attachment given to keepSealedCopy, or the
    // benchmarks would open another path.
    path = mediaPath(dir.string(), 7, 1, ".orig");
  }
  ~sealedWorld() { fs::remove_all(dir); }
};

// Built on the first call and shared from then on, so the sealing is paid once. Callers take it
// before their timed loop, which keeps it out of the figures.
sealedWorld& sealed() {
  static sealedWorld w;
  return w;
}

void BM_OpenChunks(benchmark::State& state) {
  sealedWorld& w = sealed();
  const uint64_t n = sealedLayout(w.a.Size)->Chunks;
  base::Bytes buf(e2e::kChunkSize + 16);
  for (auto _ : state) {
    std::ifstream in(w.path, std::ios::binary);
    for (uint64_t i = 0; i < n; ++i) {
      // Every chunk but the last fills the buffer. The last holds what is left of the plaintext
      // plus its 16 extra bytes: at two and a half chunks n is 3, and the final read is half a
      // chunk plus 16.
      const size_t len = i + 1 < n ? buf.size() : size_t(w.a.Size - (n - 1) * e2e::kChunkSize + 16);
      in.read(reinterpret_cast<char*>(buf.data()), std::streamsize(len));
      auto plain = e2e::OpenChunk(w.a.Key, i, n, std::span(buf).first(len));
      if (!plain.ok()) std::abort();
      benchmark::DoNotOptimize(plain->data());
    }
  }
  // Counts plaintext bytes, without the 16 added to each chunk, so the rate compares directly with
  // BM_SealedSlices.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.a.Size));
}
BENCHMARK(BM_OpenChunks)->Unit(benchmark::kMillisecond);

void BM_SealedSlices(benchmark::State& state) {
  sealedWorld& w = sealed();
  base::Bytes slice(1 << 20);
  for (auto _ : state) {
    auto f = sealedFile::Open(w.path, w.a);
    if (!f.ok()) std::abort();
    // The size is a whole number of MiB, so the slices divide it evenly and none crosses the end.
    for (uint64_t at = 0; at < w.a.Size; at += slice.size()) {
      auto got = (*f)->ReadAt(slice, int64_t(at));
      if (!got.ok()) std::abort();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.a.Size));
}
BENCHMARK(BM_SealedSlices)->Unit(benchmark::kMillisecond);

void BM_MiddleByte(benchmark::State& state) {
  sealedWorld& w = sealed();
  uint8_t one = 0;
  int64_t k = 0;
  for (auto _ : state) {
    // A fresh reader each time, as each request of the media server opens its own.
    auto f = sealedFile::Open(w.path, w.a);
    if (!f.ok()) std::abort();
    // Moves the byte about within the third quarter of the file. At 256 MiB, k = 1 reads offset
    // 134,517,728; at k = 224 the product 67,200,000 passes the quarter of 67,108,864 and wraps to
    // 134,308,864.
    auto got = (*f)->ReadAt(std::span(&one, 1), int64_t(w.a.Size / 2 + uint64_t(k++ % 1000) * 300000 % (w.a.Size / 4)));
    if (!got.ok()) std::abort();
  }
}
BENCHMARK(BM_MiddleByte)->Unit(benchmark::kMicrosecond);

void BM_ScanAndPrune(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("velmora-prune-bench-" + std::to_string(::getpid()));
  for (int room = 1; room <= 50; ++room) {
    fs::create_directories(dir / std::to_string(room));
    // The temporary stream closes at the end of the statement, so each file is complete before the
    // scan.
    for (int f = 0; f < 200; ++f) std::ofstream(dir / std::to_string(room) / (std::to_string(f) + ".orig")) << "x";
  }
  // 100,000 lines in all: 2,000 per room, every tenth with one of the cached files.
  std::map<uint64_t, store::Attachment> files;
  // The IDs 0 to 199 match the file names above, and every room gets the same map. The callback
  // returns it by value, so copying it is part of the measured time.
  for (uint64_t f = 0; f < 200; ++f) files[f] = store::Attachment{.ID = f, .Name = "a.jpg", .Mime = "image/jpeg"};
  RoomFilesFn roomFiles = [&](uint64_t) -> base::Result<std::map<uint64_t, store::Attachment>> { return files; };
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (auto _ : state) {
    auto entries = scanCache(dir.string(), "", roomFiles);
    auto gone = pruneChoice(entries, 30, 2048, now, [](const cacheEntry&) { return true; });
    // The scan must find all 50 x 200 files and the prune must choose none, so every pass meets
    // the same full tree.
    if (entries.size() != 10000 || !gone.empty()) std::abort();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ScanAndPrune)->Unit(benchmark::kMillisecond);

void BM_SharedItems(benchmark::State& state) {
  std::vector<store::Line> history;
  for (uint64_t i = 1; i <= 100000; ++i) {
    store::Line l{.ID = i, .Time = int64_t(i), .From = "bob", .Text = i % 7 == 0 ? "см. https://example.org/" + std::to_string(i) : "привет"};
    if (i % 10 == 0) l.File = store::Attachment{.ID = i, .Name = "p" + std::to_string(i) + ".jpg", .Size = 1000, .Mime = "image/jpeg"};
    history.push_back(std::move(l));
  }
  for (auto _ : state) {
    auto items = sharedItems(history, "media", [](const store::Attachment&) { return false; });
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_SharedItems)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::desktop
