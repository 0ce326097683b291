// Costs of the encrypted message database: the page cipher's MB/s on 4096-byte blocks beside
// libsodium's XChaCha20 and a memory copy, and inserting then reading realistic message rows
// through the "velmora" layer against the same database on SQLite's plain layer, as a ratio, and
// small one-row commits on both.
// VELMORA_DB_BENCH_ROWS sets the row count (default 100000); VELMORA_DB_BENCH_DIR the folder.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "base/bytes.h"
#include "store/adiantum.h"
#include "store/sqlite_db.h"
#include "store/vfs.h"

namespace velmora::store {
namespace {

constexpr size_t kBlock = 4096;

void BM_AdiantumEncrypt(benchmark::State& st) {
  auto a = Adiantum::New(base::Bytes(32, 7));
  base::Bytes block(kBlock, 1);
  uint8_t tweak[8] = {};
  uint64_t off = 0;
  for (auto _ : st) {
    std::memcpy(tweak, &off, 8);
    a->Encrypt(block, base::BytesView(tweak, 8)).IgnoreError();
    off += kBlock;
    benchmark::DoNotOptimize(block.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBlock));
}
BENCHMARK(BM_AdiantumEncrypt);

void BM_AdiantumDecrypt(benchmark::State& st) {
  auto a = Adiantum::New(base::Bytes(32, 7));
  base::Bytes block(kBlock, 1);
  uint8_t tweak[8] = {};
  for (auto _ : st) {
    a->Decrypt(block, base::BytesView(tweak, 8)).IgnoreError();
    benchmark::DoNotOptimize(block.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBlock));
}
BENCHMARK(BM_AdiantumDecrypt);

// The widest vector path against the 256-bit one, in turns, each path's best round: the ratio
// compares the paths, not the machine's other load at the moment.
void BM_AdiantumPaths(benchmark::State& st) {
  auto a = Adiantum::New(base::Bytes(32, 7));
  base::Bytes block(kBlock, 1);
  uint8_t tweak[8] = {};
  constexpr int kRounds = 30, kPerRound = 2000;
  double best[2] = {1e18, 1e18};
  for (auto _ : st) {
    for (int round = 0; round < kRounds; round++) {
      for (int path = 0; path < 2; path++) {
        setAdiantumPathForTests(path == 0 ? adiantumPath::best : adiantumPath::avx2);
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kPerRound; i++) {
          a->Decrypt(block, base::BytesView(tweak, 8)).IgnoreError();
          benchmark::DoNotOptimize(block.data());
        }
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kPerRound;
        best[path] = std::min(best[path], ns);
      }
    }
  }
  setAdiantumPathForTests(adiantumPath::best);
  st.counters["widest_ns"] = best[0];
  st.counters["avx2_ns"] = best[1];
}
BENCHMARK(BM_AdiantumPaths)->Iterations(1);

// The reference points: a stream cipher of the same family from libsodium, and copying the block.
void BM_SodiumXChaCha20(benchmark::State& st) {
  base::Bytes block(kBlock, 1), key(32, 7), nonce(24, 0);
  for (auto _ : st) {
    crypto_stream_xchacha20_xor(block.data(), block.data(), block.size(), nonce.data(), key.data());
    benchmark::DoNotOptimize(block.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBlock));
}
BENCHMARK(BM_SodiumXChaCha20);

void BM_Memcpy(benchmark::State& st) {
  base::Bytes a(kBlock, 1), b(kBlock);
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), kBlock);
    benchmark::DoNotOptimize(b.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBlock));
}
BENCHMARK(BM_Memcpy);

int64_t rowCount() {
  const char* v = getenv("VELMORA_DB_BENCH_ROWS");
  return v ? std::max<int64_t>(1000, std::atoll(v)) : 100000;
}

std::string benchDir() {
  const char* v = getenv("VELMORA_DB_BENCH_DIR");
  std::string root = v ? v : std::filesystem::temp_directory_path().string();
  std::string tmpl = root + "/store-db-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) return root;
  return tmpl;
}

// Message-like rows: a line's JSON of 60 to 600 bytes of words, 20 rooms.
std::string lineJSON(std::mt19937& rng, uint64_t id) {
  static const char* words[] = {"привет", "hello", "встреча", "завтра", "в", "10:00", "file", "ok", "посмотри",
                                "ссылку", "https://example.org/a/b", "спасибо", "the", "report", "готов"};
  size_t want = std::uniform_int_distribution<size_t>(60, 600)(rng);
  std::string text;
  while (text.size() < want) {
    if (!text.empty()) text += ' ';
    text += words[rng() % (sizeof words / sizeof words[0])];
  }
  return "{\"id\":" + std::to_string(id) + ",\"from\":\"alice\",\"t\":" + std::to_string(1700000000000 + id * 1000) +
         ",\"text\":\"" + text + "\"}";
}

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS messages(rid INTEGER PRIMARY KEY, room INTEGER NOT NULL, id INTEGER NOT NULL,"
    " t INTEGER NOT NULL, line BLOB NOT NULL, UNIQUE(room, id));"
    "CREATE INDEX IF NOT EXISTS messages_time ON messages(room, t);";

std::map<std::string, double> seconds;  // "insert/velmora" and so on, for the closing ratios
std::map<std::string, double> frames;   // log frames per small commit, by the same names

struct dbTimes {
  double insert = -1, read = -1, mb = 0;
  std::string err;
};

// One database of `rows` message rows built and then read back page by page on a new connection.
dbTimes dbRound(const std::string& layer, int64_t rows) {
  constexpr int64_t kRooms = 20, kBatch = 500, kPage = 100;
  base::Bytes key(32, 9);
  dbTimes out;
  std::string dir = benchDir();
  std::string path = dir + "/bench.db";
  std::mt19937 rng(1);
  {
    auto db = sqliteDB::Open(path, key, layer);
    if (!db.ok()) {
      out.err = db.error().Text();
      return out;
    }
    db->script(kSchema).IgnoreError();
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t done = 0; done < rows; done += kBatch) {
      base::Status s = db->tx([&]() -> base::Status {
        for (int64_t i = done; i < std::min(rows, done + kBatch); i++) {
          std::string line = lineJSON(rng, static_cast<uint64_t>(i));
          VELMORA_TRY(db->exec("INSERT INTO messages(room, id, t, line) VALUES(?, ?, ?, ?)",
                               {i % kRooms, i / kRooms + 1, 1700000000000 + i * 1000, base::AsBytes(line)}));
        }
        return base::Status::Ok();
      });
      if (!s.ok()) {
        out.err = s.Text();
        return out;
      }
    }
    out.insert = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  {
    // A new connection, so that every page comes through the file layer again.
    auto db = sqliteDB::Open(path, key, layer);
    auto t0 = std::chrono::steady_clock::now();
    int64_t read = 0, bytes = 0;
    for (int64_t room = 0; room < kRooms; room++) {
      int64_t before = INT64_MAX;
      for (bool more = true; more;) {
        int64_t n = 0;
        db->query("SELECT id, line FROM messages WHERE room = ? AND id < ? ORDER BY id DESC LIMIT ?",
                  {room, before, kPage}, [&](const sqliteRow& r) {
                    before = r.Int64(0);
                    bytes += static_cast<int64_t>(r.BlobView(1).size());
                    n++;
                  })
            .IgnoreError();
        read += n;
        more = n == kPage;
      }
    }
    out.read = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (read != rows) out.err = "not every row came back";
    out.mb = static_cast<double>(bytes) / 1e6;
  }
  std::filesystem::remove_all(dir);
  return out;
}

// Both layers in turns, several rounds, each layer's best, as for the small commits below.
void BM_DB(benchmark::State& st) {
  const int64_t rows = rowCount();
  constexpr int kRounds = 3;
  for (auto _ : st) {
    for (int round = 0; round < kRounds; round++) {
      for (const std::string layer : {"unix", kDBLayer}) {
        dbTimes t = dbRound(layer, rows);
        if (!t.err.empty()) {
          st.SkipWithError(t.err.c_str());
          return;
        }
        for (auto [op, secs] : {std::pair{"insert/", t.insert}, std::pair{"read/", t.read}}) {
          std::string name = op + layer;
          seconds[name] = seconds.count(name) ? std::min(seconds[name], secs) : secs;
        }
        st.counters["MB_read"] = t.mb;
      }
    }
  }
  st.counters["rows"] = static_cast<double>(rows);
  st.counters["insert_ratio"] = seconds[std::string("insert/") + kDBLayer] / seconds["insert/unix"];
  st.counters["read_ratio"] = seconds[std::string("read/") + kDBLayer] / seconds["read/unix"];
}

// Small commits: one short row per transaction, as a draft, a read cursor or a receipt is saved, with
// the store's synchronous=FULL and with NORMAL. Also counts the log frames each commit writes: the
// encrypted layer's files have no power-safe overwrite, so SQLite pads a synced commit to the block.
struct frameCount {
  int64_t frames = 0;
  int last = 0;
  static int hook(void* self, sqlite3* db, const char* name, int frames) {
    auto* c = static_cast<frameCount*>(self);
    c->frames += frames - c->last;
    c->last = frames;
    if (frames >= 1000) {  // SQLite's own automatic checkpoint, which a hook replaces
      sqlite3_wal_checkpoint(db, name);
      c->last = 0;
    }
    return SQLITE_OK;
  }
};

// One run of small commits on a new database; its time, and the log frames per commit.
std::pair<double, double> smallCommitRun(const std::string& layer, const char* sync) {
  constexpr int64_t kCommits = 2000;
  base::Bytes key(32, 9);
  std::string dir = benchDir();
  double secs = -1;
  frameCount count;
  {
    auto db = sqliteDB::Open(dir + "/small.db", key, layer);
    if (!db.ok()) return {-1, 0};
    db->script(std::string("PRAGMA synchronous=") + sync + ";" + kSchema).IgnoreError();
    sqlite3_wal_hook(db->handle(), &frameCount::hook, &count);
    std::mt19937 rng(3);
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < kCommits; i++) {
      std::string line = lineJSON(rng, static_cast<uint64_t>(i));
      base::Status s = db->tx([&] {
        return db->exec("INSERT INTO messages(room, id, t, line) VALUES(?, ?, ?, ?)",
                        {i % 20, i / 20 + 1, 1700000000000 + i * 1000, base::AsBytes(line)});
      });
      if (!s.ok()) return {-1, 0};
    }
    secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  std::filesystem::remove_all(dir);
  return {secs, double(count.frames) / kCommits};
}

// Both layers in turns, several rounds, each layer's best: the ratio compares the layers, not the
// machine's other load at the moment.
void smallCommits(benchmark::State& st, const char* sync) {
  constexpr int kRounds = 7;
  for (auto _ : st) {
    for (int round = 0; round < kRounds; round++) {
      for (const char* layer : {"unix", kDBLayer}) {
        auto [secs, perCommit] = smallCommitRun(layer, sync);
        if (secs < 0) {
          st.SkipWithError("small commits failed");
          return;
        }
        std::string name = std::string("commit_") + sync + "/" + layer;
        seconds[name] = seconds.count(name) ? std::min(seconds[name], secs) : secs;
        frames[name] = perCommit;
      }
    }
  }
  std::string p = std::string("commit_") + sync + "/unix", v = std::string("commit_") + sync + "/" + kDBLayer;
  st.counters["ratio"] = seconds[v] / seconds[p];
  st.counters["frames_per_commit"] = frames[v];
}

void BM_Commit_Full(benchmark::State& st) { smallCommits(st, "FULL"); }
void BM_Commit_Normal(benchmark::State& st) { smallCommits(st, "NORMAL"); }
BENCHMARK(BM_Commit_Full)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Commit_Normal)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::store

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using velmora::store::seconds;
  using velmora::store::frames;
  struct goal {
    const char* op;
    const char* what;
    double within;
  };
  for (const goal& g : {goal{"insert", "bulk insert", 1.2}, goal{"read", "cold paged read", 1.3},
                        goal{"commit_FULL", "small commits, synchronous=FULL", 2.0},
                        goal{"commit_NORMAL", "small commits, synchronous=NORMAL", 2.0}}) {
    std::string p = std::string(g.op) + "/unix", v = std::string(g.op) + "/velmora";
    if (seconds.count(p) && seconds.count(v) && seconds[p] > 0) {
      std::printf("%s: velmora %.3f s, plain %.3f s, ratio %.2fx (goal: within %.2fx)", g.what, seconds[v], seconds[p],
                  seconds[v] / seconds[p], g.within);
      if (frames.count(v)) std::printf("; log frames per commit %.2f against %.2f", frames[v], frames[p]);
      std::printf("\n");
    }
  }
  return 0;
}
