// Figures for the media helpers: the thumbnail of a 4000 by 3000 JPEG, the shrink of a
// 12-megapixel photo (time and the peak memory of the process) and the rewrite of a 20 MiB
// fragmented recording (time and throughput), all on pictures and files made here.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "media/defragment.h"
#include "media/mp4_test_boxes.h"
#include "media/shrink.h"
#include "media/testimages.h"
#include "media/thumbnail.h"

namespace {

using namespace velmora::media;
namespace ti = testimages;

// A photo-like 4000 by 3000 picture: smooth gradients with some texture, so the JPEG has the
// size and entropy of a camera picture rather than a flat colour.
const velmora::base::Bytes& photo() {
  static const velmora::base::Bytes jpeg = [] {
    Picture p = ti::Solid(4000, 3000, 0);
    for (int y = 0; y < p.Height; ++y) {
      uint8_t* row = p.Row(y);
      for (int x = 0; x < p.Width; ++x) {
        row[4 * x] = uint8_t(x * 255 / p.Width);
        row[4 * x + 1] = uint8_t(y * 255 / p.Height);
        row[4 * x + 2] = uint8_t(((x ^ y) & 31) * 4 + 64);
        row[4 * x + 3] = 255;
      }
    }
    return ti::Jpeg(p, 90);
  }();
  return jpeg;
}

// The process's resident high-water mark can be reset on Linux, so each benchmark reports the
// peak of its own work (fixtures made before the reset do not count, those alive do).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peakMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

void BM_Thumbnail4000x3000(benchmark::State& state) {
  const auto& jpeg = photo();
  resetPeak();
  for (auto _ : state) {
    BytesReader r(jpeg);
    auto t = Thumbnail(r, 320, 24576);
    if (!t.ok()) state.SkipWithError(t.error().Text().c_str());
    benchmark::DoNotOptimize(t);
  }
  state.counters["input_MB"] = double(jpeg.size()) / 1e6;
  state.counters["peak_rss_MiB"] = peakMiB();
}
BENCHMARK(BM_Thumbnail4000x3000)->Unit(benchmark::kMillisecond);

void BM_Shrink12MP(benchmark::State& state) {
  const auto& jpeg = photo();
  resetPeak();
  for (auto _ : state) {
    BytesReader r(jpeg);
    // The file is said to be large so the shrink is kept whatever it saves.
    Shrunk s = Shrink(r, 50'000'000, "IMG_0001.JPG", "balanced");
    if (!s.Ok) state.SkipWithError("not shrunk");
    benchmark::DoNotOptimize(s);
  }
  state.counters["peak_rss_MiB"] = peakMiB();
}
BENCHMARK(BM_Shrink12MP)->Unit(benchmark::kMillisecond);

void BM_Defragment20MiB(benchmark::State& state) {
  // About 50 fragments a second of 48 kHz AAC: 1,024-unit samples of ~400 bytes.
  mp4test::Recording rec;
  rec.samples = 50;
  rec.size = 400;
  rec.fragments = int((20u << 20) / (rec.samples * rec.size));
  const auto in = rec.Build();
  resetPeak();
  for (auto _ : state) {
    auto out = Defragment(in);
    if (!out) state.SkipWithError("not converted");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  state.counters["input_MiB"] = double(in.size()) / (1 << 20);
  state.counters["samples"] = double(rec.fragments) * rec.samples;
  state.counters["peak_rss_MiB"] = peakMiB();
}
BENCHMARK(BM_Defragment20MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
