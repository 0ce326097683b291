// The history access layer of the client over the message database: unread and mention counting
// for a room with 10,000 unread lines, and paging 150 lines back through a long stored history
// (1,000,000 lines with --lines=1000000; a smaller default keeps a plain run quick).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "client/client.h"
#include "store/db_repo.h"
#include "e2e/identity.h"

namespace velmora::client {
namespace {

// Fills a temporary message database with two rooms of generated lines, then times reads through a
// client that is never connected to a server. The benchmarks share one fixture, built on first
// use, so its cost stays outside their loops. The line count must be final before that first use,
// which is why main reads its own option before it runs them.
uint64_t gLines = 100'000;
constexpr uint64_t kUnread = 10'000;
constexpr uint64_t kLongRoom = 1;
constexpr uint64_t kUnreadRoom = 2;
constexpr int64_t kPage = 150;

std::string benchDir() {
  const char* root = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = std::string(root) + "/client_history_bench-XXXXXX";
  return ::mkdtemp(tmpl.data());
}

// Every tenth line mentions ann and every fourth is her own: 10 and 30 are mentions by bob, 20 is
// a mention in ann's own line, 21 is plain text from bob.
store::Line lineAt(uint64_t i) {
  std::string text = "line " + std::to_string(i) + (i % 10 == 0 ? " @ann look" : " nothing to see");
  return store::Line{.ID = i, .Time = int64_t(1'700'000'000'000 + i), .From = i % 4 ? "bob" : "ann", .Own = i % 4 == 0,
              .Text = std::move(text)};
}

struct fixture {
  std::string dir;
  std::unique_ptr<Client> c;
  double fillSeconds = 0;

  fixture() {
    dir = benchDir();
    auto repo = store::dbRepo::open(dir + "/state.db", base::Bytes(32, 9), store::dbLayer());
    if (!repo.ok()) {
      std::fprintf(stderr, "open: %s\n", repo.error().Text().c_str());
      std::exit(1);
    }
    auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 1; i <= gLines; ++i) {
      if (!(*repo)->AddLine(kLongRoom, lineAt(i)).ok()) std::exit(1);
    }
    for (uint64_t i = 1; i <= kUnread; ++i) {
      if (!(*repo)->AddLine(kUnreadRoom, lineAt(i)).ok()) std::exit(1);
    }
    // Covers both rooms, so 110,000 lines by default.
    fillSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto id = e2e::NewIdentity();
    if (!id.ok()) std::exit(1);
    auto st = std::make_shared<store::State>();
    st->Username = "ann";
    st->Identity = id->Bytes();
    std::shared_ptr<store::Repo> shared(std::move(*repo));
    auto c = Client::NewWithRepo(st, nullptr, shared);
    if (!c.ok()) std::exit(1);
    c_ = std::move(*c);
  }
  ~fixture() {
    // The client holds the database, so it is released before the folder is deleted.
    c_.reset();
    std::filesystem::remove_all(dir);
  }
  Client& client() { return *c_; }

 private:
  std::unique_ptr<Client> c_;
};

fixture& world() {
  // A local static rather than a global, which would be filled with the default count before main
  // could change it.
  static fixture f;
  return f;
}

void BM_UnreadAndMentions(benchmark::State& st) {
  Client& c = world().client();
  int64_t n = 0;
  for (auto _ : st) {
    auto u = c.Unread(kUnreadRoom, [](const std::string& t) { return t.find("@ann") != std::string::npos; });
    n = u.unread;
    benchmark::DoNotOptimize(u);
  }
  st.counters["unread"] = double(n);
  st.counters["lines"] = double(kUnread);
}

void BM_PageBack150(benchmark::State& st) {
  Client& c = world().client();
  uint64_t before = gLines + 1;
  for (auto _ : st) {
    auto page = c.Older(kLongRoom, before, kPage);
    before = page.empty() || page.front().ID <= 1 ? gLines + 1 : page.front().ID;
    benchmark::DoNotOptimize(page);
  }
  st.counters["stored"] = double(gLines);
  st.counters["fill_s"] = world().fillSeconds;
}

void BM_NewestPage150(benchmark::State& st) {
  Client& c = world().client();
  // Asks for the same page each time, unlike the walk above.
  for (auto _ : st) benchmark::DoNotOptimize(c.Page(kLongRoom, kPage));
  st.counters["stored"] = double(gLines);
}

BENCHMARK(BM_UnreadAndMentions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageBack150)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewestPage150)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora::client

int main(int argc, char** argv) {
  // --lines=N sets the stored history of the paging room; the rest goes to Google Benchmark.
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--lines=", 8) == 0) {
      velmora::client::gLines = std::strtoull(argv[i] + 8, nullptr, 10);
      // Keeps the history longer than one page of 150; text that is not a number parses as 0 and
      // also ends up here.
      if (velmora::client::gLines < 200) velmora::client::gLines = 200;
    } else {
      // Closes the gap left by a removed option: from the program name, --lines=5000 and one other
      // argument, two entries remain.
      argv[out++] = argv[i];
    }
  }
  argc = out;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
