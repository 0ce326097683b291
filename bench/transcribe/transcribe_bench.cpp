// A 14 MiB recording sent to the Gemini double. The counter "peak_x_audio" is the growth of the
// process's peak resident memory during the first request, as a multiple of the audio's size (goal:
// under 3): the body is built once and sent as it is.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "gemini_double/gemini_double.h"
#include "transcribe/provider.h"

namespace velmora::transcribe {
namespace {

long peakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_GeminiRequest14MiB(benchmark::State& state) {
  auto d = testpeer::GeminiDouble::Start().value();
  base::TLSSettings tls{.RootCAsPEM = d->CAPEM()};
  Gemini g;
  g.Endpoint = d->GeminiURL();
  g.HTTP = update::HTTPClient(&tls);
  base::Bytes audio(kGeminiMaxAudio);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i * 2654435761u >> 24);
  long before = peakKiB();
  bool first = true;
  for (auto _ : state) {
    Outcome o = g.Run(base::Context::Background(), "AIzaSyA1234567890abcdefghij", "", audio, "audio/mp4", {});
    if (o.Err) state.SkipWithError(o.Err.Text().c_str());
    if (first) {
      // The double keeps the request too (it is the server here); its copy is left out.
      double grown = double(peakKiB() - before) * 1024 - double(d->Requests().back().BodySize);
      state.counters["peak_x_audio"] = grown / double(audio.size());
      first = false;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(audio.size()));
}
BENCHMARK(BM_GeminiRequest14MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velmora::transcribe
