// plainVoice on a 20 MiB fragmented recording: the first request remuxes (the figure with the
// 150 ms goal), later ones for the same attachment serve the kept copy.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "desktop/app.h"
#include "media/mp4_test_boxes.h"
#include "media/reader.h"

namespace velmora::desktop {
namespace {

base::Bytes recording() {
  media::mp4test::Recording rec;
  rec.fragments = 400;  // 20,000,000 sample bytes: just under the 20 MiB cap
  rec.samples = 50;
  rec.size = 1000;
  return rec.Build();
}

void BM_PlainVoiceRemux20MiB(benchmark::State& state) {
  base::Bytes file = recording();
  AppOptions o;
  o.StatePath = (std::filesystem::temp_directory_path() / "velmora-voice-bench" / "state.bin").string();
  App app(std::move(o));
  uint64_t id = 1;
  for (auto _ : state) {
    media::BytesReader r(file);
    store::Attachment a{.ID = id++, .Size = file.size(), .Voice = true};
    auto [bytes, ok] = app.plainVoice(a, r, file.size());
    if (!ok) state.SkipWithError("not remuxed");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_PlainVoiceRemux20MiB)->Unit(benchmark::kMillisecond);

void BM_PlainVoiceKept(benchmark::State& state) {
  base::Bytes file = recording();
  AppOptions o;
  o.StatePath = (std::filesystem::temp_directory_path() / "velmora-voice-bench" / "state.bin").string();
  App app(std::move(o));
  media::BytesReader r(file);
  store::Attachment a{.ID = 1, .Size = file.size(), .Voice = true};
  (void)app.plainVoice(a, r, file.size());
  for (auto _ : state) {
    auto [bytes, ok] = app.plainVoice(a, r, file.size());
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_PlainVoiceKept)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::desktop
