// The message database store with 100,000 stored lines, on the page-encrypting layer "velmora" and
// on SQLite's plain layer: filling it line by line, then the everyday operations on the full
// store. Prints each figure for both layers and their ratio beside its goal.
//
// The files live in memory-backed storage when the machine has it, so that both layers pay the
// same near-zero cost per commit and the ratio shows what the encryption adds.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/db_repo.h"
#include "store/vfs.h"

namespace velmora::store {
namespace {

constexpr uint64_t kLines = 100'000;
constexpr uint64_t kRoom = 1;

std::string benchDir() {
  const char* root = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = std::string(root) + "/store_repo_bench-XXXXXX";
  return ::mkdtemp(tmpl.data());
}

std::string words(uint64_t i) {
  static const char* const kWords[] = {"meeting", "tomorrow", "report", "coffee", "invoice", "holiday", "update",
                                       "picture", "морковь", "встреча", "отчёт", "завтра"};
  std::string s;
  for (int k = 0; k < 6; ++k) s += std::string(kWords[(i * 7 + uint64_t(k) * 3) % 12]) + " ";
  return s + std::to_string(i);
}

Line lineAt(uint64_t i) {
  return Line{.ID = i, .Time = int64_t(1'700'000'000'000 + i * 1000), .From = i % 3 ? "ann" : "bob", .Text = words(i)};
}

struct Store {
  std::string dir;
  std::unique_ptr<dbRepo> repo;
  double fillSeconds = 0;
};

std::map<std::string, Store>& stores() {
  static std::map<std::string, Store> s;
  return s;
}

Store& storeFor(const std::string& layer) {
  Store& s = stores()[layer];
  if (s.repo) return s;
  s.dir = benchDir();
  auto r = dbRepo::open(s.dir + "/state.db", base::Bytes(32, 9), layer);
  if (!r.ok()) {
    std::fprintf(stderr, "open on %s: %s\n", layer.c_str(), r.error().Text().c_str());
    std::exit(1);
  }
  s.repo = std::move(*r);
  auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 1; i <= kLines; ++i) {
    if (!s.repo->AddLine(kRoom, lineAt(i)).ok()) std::exit(1);
  }
  s.fillSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return s;
}

void fill(benchmark::State& st, std::string layer) {
  for (auto _ : st) st.SetIterationTime(storeFor(layer).fillSeconds);
  st.counters["lines/s"] = double(kLines) / storeFor(layer).fillSeconds;
}

template <class Op>
void onFull(benchmark::State& st, const std::string& layer, Op op) {
  dbRepo& r = *storeFor(layer).repo;
  uint64_t i = 0;
  for (auto _ : st) op(r, i++);
}

struct benchOp {
  const char* name;
  benchmark::TimeUnit unit;
  std::function<void(dbRepo&, uint64_t)> run;
};

std::vector<benchOp> benchOps() {
  return {
      {"AddLine", benchmark::kMicrosecond,
       [](dbRepo& r, uint64_t i) { benchmark::DoNotOptimize(r.AddLine(2, lineAt(i + 1)).ok()); }},
      {"Line", benchmark::kMicrosecond,
       [](dbRepo& r, uint64_t i) { benchmark::DoNotOptimize(r.Line(kRoom, i * 7919 % kLines + 1).ok()); }},
      {"Last50", benchmark::kMicrosecond,
       [](dbRepo& r, uint64_t) { benchmark::DoNotOptimize(r.Last(kRoom, 50).ok()); }},
      {"Before50", benchmark::kMicrosecond,
       [](dbRepo& r, uint64_t i) { benchmark::DoNotOptimize(r.Before(kRoom, i * 7919 % kLines + 51, 50).ok()); }},
      {"ApplyMutation", benchmark::kMicrosecond,
       [](dbRepo& r, uint64_t i) {
         Mutation m{.ID = "bench-" + std::to_string(i), .Room = kRoom, .Target = i % kLines + 1, .Kind = "react",
                    .Author = "cat", .Seq = i, .Text = "\xF0\x9F\x91\x8D"};
         benchmark::DoNotOptimize(r.ApplyMutation(m).ok());
       }},
      {"Put+Accept", benchmark::kMicrosecond,
       [](dbRepo& r, uint64_t i) {
         std::string key = "k" + std::to_string(i);
         if (!r.Put(OutboxRecord{.Room = 3, .Line = Line{.Own = true, .Status = "queued", .Key = key}}).ok()) std::exit(1);
         Line sent = lineAt(i + 1);
         sent.Key = key;
         benchmark::DoNotOptimize(r.Accept(3, key, sent).ok());
       }},
      {"SetDraft+Cursor", benchmark::kMicrosecond,
       [](dbRepo& r, uint64_t i) {
         benchmark::DoNotOptimize(r.SetDraft(kRoom, Draft{.Text = "typing " + std::to_string(i)}).ok());
         benchmark::DoNotOptimize(r.SetReadCursor(kRoom, i).ok());
       }},
      {"Find_word", benchmark::kMicrosecond,
       [](dbRepo& r, uint64_t) { benchmark::DoNotOptimize(r.Find(SearchQuery{.Text = "invoice", .Limit = 50}).ok()); }},
      {"Find_room_two_words", benchmark::kMicrosecond,
       [](dbRepo& r, uint64_t) {
         benchmark::DoNotOptimize(r.Find(SearchQuery{.Room = kRoom, .Text = "отчёт завтра", .Limit = 50}).ok());
       }},
      {"Find_short_word", benchmark::kMillisecond,
       [](dbRepo& r, uint64_t) { benchmark::DoNotOptimize(r.Find(SearchQuery{.Text = "zq", .Limit = 50}).ok()); }},
  };
}

// Each operation on both layers one after the other, three times over, so that the machine's
// other load at a moment falls on both; the ratio takes each layer's best.
void registerAll(const std::vector<std::string>& layers) {
  for (const std::string& layer : layers) {
    benchmark::RegisterBenchmark(("fill_100k/" + layer).c_str(), fill, layer)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (const benchOp& op : benchOps()) {
    for (int round = 0; round < 3; round++) {
      for (const std::string& layer : layers) {
        benchmark::RegisterBenchmark((std::string(op.name) + "/" + layer).c_str(),
                                     [layer, run = op.run](benchmark::State& st) { onFull(st, layer, run); })
            ->Unit(op.unit);
      }
    }
  }
}

// The goal of an operation's ratio: each line stored or change saved is its own small commit
// (within 2x), reads within 1.3x, searches (store operations on the full store) within 1.2x.
double goalFor(const std::string& op) {
  for (const char* commits : {"fill_100k", "AddLine", "ApplyMutation", "Put+Accept", "SetDraft+Cursor"}) {
    if (op == commits) return 2.0;
  }
  if (op.rfind("Find", 0) == 0) return 1.2;
  return 1.3;
}

// Keeps every figure and prints, after the usual table, each operation's time on the encrypted
// layer over its time on the plain one.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      std::string n = r.benchmark_name();
      size_t slash = n.find('/');
      if (slash == std::string::npos) continue;
      std::string op = n.substr(0, slash), layer = n.substr(slash + 1);
      layer = layer.substr(0, layer.find('/'));
      double t = r.GetAdjustedRealTime();
      auto [it, fresh] = times_[op].try_emplace(layer, t);
      if (!fresh) it->second = std::min(it->second, t);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-22s %14s %14s %8s\n", "operation", "velmora", "plain", "ratio");
    for (const auto& [op, byLayer] : times_) {
      auto v = byLayer.find(kDBLayer), p = byLayer.find("unix");
      if (v == byLayer.end() || p == byLayer.end() || p->second <= 0) continue;
      double goal = goalFor(op), ratio = v->second / p->second;
      std::printf("%-22s %14.3f %14.3f %7.2fx  goal %.1fx%s\n", op.c_str(), v->second, p->second, ratio, goal,
                  ratio > goal ? "  (over)" : "");
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace
}  // namespace velmora::store

int main(int argc, char** argv) {
  using namespace velmora::store;
  if (!registerDB().ok()) return 1;
  registerAll({kDBLayer, "unix"});
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (auto& [layer, s] : stores()) {
    if (s.repo) s.repo->Close().IgnoreError();
    std::filesystem::remove_all(s.dir);
  }
  return 0;
}
