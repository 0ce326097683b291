// Search over a large encrypted message database: 1,000,000 stored lines of generated chat text by
// default (--lines=N for a quicker run). First the backfill indexes every line as after an upgrade,
// reporting lines per second and how long its steps held the store's lock (the 99th percentile and
// the longest; every step, the index's merges and the log's checkpoints among them); then the latency
// (median and 99th percentile) of a common word, a rare word, a short word and an author filter.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/db_repo.h"

namespace velmora::store {
namespace {

using steady = std::chrono::steady_clock;

int64_t gLines = 1'000'000;
constexpr uint64_t kRooms = 40;

std::string benchDir() {
  const char* root = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = std::string(root) + "/store_search_bench-XXXXXX";
  return ::mkdtemp(tmpl.data());
}

// Chat-like text: words drawn with a Zipf-like skew from a mixed Russian and English vocabulary,
// 2 to 24 words a line, now and then a link or a rare word.
class textGen {
 public:
  textGen() : rng_(20240601) {
    static const char* const kBase[] = {
        "да", "нет", "ок", "привет", "спасибо", "сегодня", "завтра", "встреча", "отчёт", "когда", "где", "почему",
        "хорошо", "может", "потом", "сейчас", "работа", "дома", "позвони", "напиши", "фото", "документ", "посмотри",
        "the", "and", "ok", "meeting", "report", "tomorrow", "today", "coffee", "invoice", "please", "thanks",
        "project", "deadline", "call", "later", "lunch", "weekend", "ticket", "build", "review", "release"};
    for (const char* w : kBase) vocab_.push_back(w);
    // A long tail of made-up words so that rarer terms exist at every frequency.
    for (int i = 0; i < 3000; ++i) vocab_.push_back("слово" + std::to_string(i));
    for (size_t i = 0; i < vocab_.size(); ++i) weights_.push_back(1.0 / double(i + 1));
    pick_ = std::discrete_distribution<size_t>(weights_.begin(), weights_.end());
  }
  std::string line(uint64_t i) {
    std::string s;
    int n = 2 + int(rng_() % 23);
    for (int k = 0; k < n; ++k) {
      if (k) s += ' ';
      s += vocab_[pick_(rng_)];
    }
    if (i % 50 == 0) s += " https://example.org/page/" + std::to_string(i);
    if (i % 100'000 == 7) s += " занзибар";  // the rare word: ten lines in a million
    return s;
  }

 private:
  std::mt19937_64 rng_;
  std::vector<std::string> vocab_;
  std::vector<double> weights_;
  std::discrete_distribution<size_t> pick_;
};

const char* const kAuthors[] = {"ann", "bob", "cat", "dan", "eve", "fay", "gus", "hal"};

struct Bench {
  std::string dir;
  std::unique_ptr<dbRepo> repo;
  double backfillLinesPerSec = 0;
  double longestStepMs = 0;
  double p99StepMs = 0;
  int64_t steps = 0;
  double fillSeconds = 0;
};

Bench& bench() {
  static Bench b;
  return b;
}

// Writes the lines as a database of the layout before the search index, so that opening it queues
// every line for the backfill exactly as an upgraded account does.
void fill(const std::string& path, const base::Bytes& key) {
  {
    auto r = dbRepo::open(path, key, dbLayer());
    if (!r.ok()) throw std::runtime_error(r.error().Text());
    (*r)->Close().IgnoreError();
  }
  auto c = sqliteDB::Open(path, key, dbLayer());
  if (!c.ok()) throw std::runtime_error(c.error().Text());
  auto must = [](const base::Status& s) {
    if (!s.ok()) throw std::runtime_error(s.Text());
  };
  must(c->script("DROP TABLE search; DROP TABLE search_fts; CREATE VIRTUAL TABLE messages_fts USING fts5(text);"
                 "PRAGMA user_version=1;"));
  textGen gen;
  std::vector<uint64_t> nextID(kRooms + 1, 1);
  for (int64_t i = 0; i < gLines;) {
    must(c->script("BEGIN"));
    for (int64_t end = std::min(gLines, i + 20'000); i < end; ++i) {
      uint64_t room = 1 + uint64_t(i) % kRooms;
      Line l{.ID = nextID[room]++, .Time = 1'700'000'000'000 + i * 1000, .From = kAuthors[(i / int64_t(kRooms)) % 8], .Text = gen.line(uint64_t(i))};
      if (i % 97 == 0) l.File = Attachment{.ID = uint64_t(i) + 1, .Name = "photo_" + std::to_string(i) + ".jpg"};
      std::string json = EncodeLine(l);
      must(c->exec("INSERT INTO messages(room, id, t, orig, line) VALUES(?,?,?,?,?)",
                   {room, l.ID, l.Time, blobOf(json), blobOf(json)}));
    }
    must(c->script("COMMIT"));
  }
  must(c->Close());
}

Bench& ready() {
  Bench& b = bench();
  if (b.repo) return b;
  b.dir = benchDir();
  std::string path = b.dir + "/state.db";
  base::Bytes key(32, 5);
  auto t0 = steady::now();
  fill(path, key);
  b.fillSeconds = std::chrono::duration<double>(steady::now() - t0).count();
  auto r = dbRepo::open(path, key, dbLayer());
  if (!r.ok()) throw std::runtime_error(r.error().Text());
  b.repo = std::move(*r);
  // The backfill as the task runs it, step by step; each step holds the store's lock throughout.
  int64_t lines = 0;
  steady::duration busy{};
  std::vector<double> holds;
  auto before = b.repo->IndexProgress();
  while (true) {
    auto s0 = steady::now();
    auto more = b.repo->indexStep(indexBatchLines);
    auto took = steady::now() - s0;
    if (!more.ok()) throw std::runtime_error(more.error().Text());
    busy += took;
    holds.push_back(std::chrono::duration<double, std::milli>(took).count());
    if (!*more) break;
  }
  std::sort(holds.begin(), holds.end());
  b.steps = int64_t(holds.size());
  b.longestStepMs = holds.back();
  b.p99StepMs = holds[std::min(holds.size() - 1, holds.size() * 99 / 100)];
  lines = before.ok() ? before->Total : gLines;
  b.backfillLinesPerSec = double(lines) / std::chrono::duration<double>(busy).count();
  return b;
}

void BM_Backfill(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ready());
  Bench& b = bench();
  state.counters["lines"] = double(gLines);
  state.counters["fill_s"] = b.fillSeconds;
  state.counters["lines_per_s"] = b.backfillLinesPerSec;
  state.counters["longest_lock_ms"] = b.longestStepMs;
  state.counters["p99_lock_ms"] = b.p99StepMs;
  std::printf("backfill: %.0f lines/s (goal at least 6000) in %lld steps; store lock held per step: p99 %.2f ms, "
              "longest %.2f ms (goal at most 25 ms)\n",
              b.backfillLinesPerSec, static_cast<long long>(b.steps), b.p99StepMs, b.longestStepMs);
}
BENCHMARK(BM_Backfill)->Iterations(1)->Unit(benchmark::kSecond);

void runQuery(benchmark::State& state, const SearchQuery& q, const char* what) {
  Bench& b = ready();
  std::vector<double> ms;
  size_t found = 0;
  bool cut = false;
  for (auto _ : state) {
    auto t0 = steady::now();
    auto r = b.repo->Find(q);
    ms.push_back(std::chrono::duration<double, std::milli>(steady::now() - t0).count());
    if (!r.ok()) {
      state.SkipWithError(r.error().Text().c_str());
      return;
    }
    found = r->Hits.size();
    cut = r->Cut;
  }
  std::sort(ms.begin(), ms.end());
  double p50 = ms[ms.size() / 2], p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["median_ms"] = p50;
  state.counters["p99_ms"] = p99;
  state.counters["hits"] = double(found);
  std::printf("%-12s median %.2f ms, p99 %.2f ms, %zu hits%s\n", what, p50, p99, found, cut ? " (cut at the budget)" : "");
}

void BM_CommonWord(benchmark::State& s) { runQuery(s, SearchQuery{.Text = "встреча", .Limit = 50}, "common word"); }
void BM_RareWord(benchmark::State& s) { runQuery(s, SearchQuery{.Text = "занзибар", .Limit = 50}, "rare word"); }
void BM_ShortWord(benchmark::State& s) { runQuery(s, SearchQuery{.Text = "ок", .Limit = 50}, "short word"); }
void BM_Author(benchmark::State& s) { runQuery(s, SearchQuery{.From = "eve", .Limit = 50}, "author"); }
BENCHMARK(BM_CommonWord)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RareWord)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortWord)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Author)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::store

int main(int argc, char** argv) {
  using velmora::store::gLines;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--lines=", 8) == 0) gLines = std::max<int64_t>(1, std::atoll(argv[i] + 8));
    else rest.push_back(argv[i]);
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  std::printf("store_search_bench: %lld stored lines in %llu rooms\n", static_cast<long long>(gLines),
              static_cast<unsigned long long>(velmora::store::kRooms));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& b = velmora::store::bench();
  b.repo.reset();
  if (!b.dir.empty()) std::filesystem::remove_all(b.dir);
  return 0;
}
