// A 14 MiB recording sent to the Gemini double (its own process). The counter "peak_x_audio" is
// the audio plus the growth of this process's peak resident memory during the first request, as a
// multiple of the audio's size (goal: under 3): the body is built once and sent as it is.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "transcribe/provider.h"

namespace velmora::transcribe {
namespace {

long peakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_GeminiRequest14MiB(benchmark::State& state) {
  std::string ca = (std::filesystem::temp_directory_path() / "velmora-bench-gemini-ca.pem").string();
  // The double serves until its stdin closes: one pipe each way.
  int toChild[2], fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return state.SkipWithError("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    ::execl(VELMORA_GEMINI_DOUBLE, VELMORA_GEMINI_DOUBLE, ca.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  FILE* d = ::fdopen(fromChild[0], "r");
  char line[512];
  std::string url;
  while (d && std::fgets(line, sizeof line, d)) {
    std::string l(line);
    if (l.starts_with("url ")) url = l.substr(4, l.size() - 5);
    if (l.starts_with("ca ")) break;
  }
  std::ifstream in(ca);
  base::TLSSettings tls{.RootCAsPEM = std::string(std::istreambuf_iterator<char>(in), {})};
  Gemini g;
  g.Endpoint = url;
  g.HTTP = update::HTTPClient(&tls);
  base::Bytes audio(kGeminiMaxAudio);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i * 2654435761u >> 24);
  long before = peakKiB();  // the audio is in memory already
  bool first = true;
  for (auto _ : state) {
    Outcome o = g.Run(base::Context::Background(), "AIzaSyA1234567890abcdefghij", "", audio, "audio/mp4", {});
    if (o.Err) state.SkipWithError(o.Err.Text().c_str());
    if (first) {
      double grown = double(peakKiB() - before) * 1024;
      state.counters["peak_x_audio"] = (double(audio.size()) + grown) / double(audio.size());
      first = false;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(audio.size()));
  ::close(toChild[1]);
  if (d) std::fclose(d);
  ::waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_GeminiRequest14MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velmora::transcribe
