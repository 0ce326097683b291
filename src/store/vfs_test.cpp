#include "store/vfs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "base/bytes.h"
#include "store/adiantum.h"
#include "support/temp_dir.h"

namespace velmora::store {
namespace {

using base::Bytes;

const Bytes kKey(32, 0x42);
const std::string kHexKey = "4242424242424242424242424242424242424242424242424242424242424242";
constexpr std::string_view kMarker = "nobody-may-read-this-message";
constexpr const char* kStorePragmas =
    "PRAGMA locking_mode=EXCLUSIVE;PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;"
    "PRAGMA temp_store=MEMORY;PRAGMA secure_delete=ON;PRAGMA foreign_keys=ON;";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A bare connection on a layer, with the last failure's text and primary code.
struct conn {
  sqlite3* db = nullptr;
  std::string err;
  int code = SQLITE_OK;

  conn(const std::string& path, const std::string& layer = kDBLayer) {
    EXPECT_TRUE(registerDB().ok());
    std::string uri = "file://" + std::filesystem::absolute(path).string() + "?vfs=" + layer;
    EXPECT_EQ(sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr),
              SQLITE_OK);
  }
  ~conn() { sqlite3_close(db); }
  conn(const conn&) = delete;
  conn& operator=(const conn&) = delete;

  // Opens as the message store does: the key, then its pragmas.
  static std::unique_ptr<conn> store(const std::string& path, const std::string& hexKey = kHexKey,
                                     const std::string& layer = kDBLayer) {
    auto c = std::make_unique<conn>(path, layer);
    c->run("PRAGMA hexkey='" + hexKey + "';" + kStorePragmas);
    return c;
  }

  // Runs every statement of the text; the first column of each row.
  std::vector<std::string> run(const std::string& sql) {
    err.clear();
    code = SQLITE_OK;
    std::vector<std::string> rows;
    const char* tail = sql.c_str();
    while (*tail) {
      sqlite3_stmt* st = nullptr;
      int rc = sqlite3_prepare_v2(db, tail, -1, &st, &tail);
      if (rc == SQLITE_OK && st) {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
          const unsigned char* t = sqlite3_column_text(st, 0);
          rows.push_back(t ? reinterpret_cast<const char*>(t) : "");
        }
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
      }
      if (rc != SQLITE_OK) {
        err = sqlite3_errmsg(db);
        code = rc & 0xff;
      }
      sqlite3_finalize(st);
      if (rc != SQLITE_OK || !st) break;
    }
    return rows;
  }
  bool ok(const std::string& sql) {
    run(sql);
    EXPECT_EQ(err, "") << sql.substr(0, 80);
    return err.empty();
  }
  bool insert(int64_t id, const std::string& body) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO t(id, body) VALUES(?, ?)", -1, &st, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_int64(st, 1, id);
    sqlite3_bind_text(st, 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
  }
};

void fill(conn& c, int rows) {
  std::string sql = "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, body TEXT NOT NULL);BEGIN IMMEDIATE;";
  for (int i = 0; i < rows; i++) {
    sql += "INSERT INTO t(body) VALUES('" + std::string(kMarker) + " " + std::to_string(i) + std::string(300, 'x') + "');";
  }
  c.ok(sql + "COMMIT;");
}

TEST(VfsTest, FilesHoldNoPlaintext) {
  testsupport::TempDir dir;
  std::string path = dir / "a.db";
  auto c = conn::store(path);
  fill(*c, 200);
  // While open, the committed rows sit in the log; after closing, in the main file.
  std::string wal = slurp(path + "-wal");
  EXPECT_GT(wal.size(), 15 * kDBBlock);
  EXPECT_EQ(wal.size() % kDBBlock, 0u);
  for (const std::string& bytes : {slurp(path), wal}) {
    EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(bytes.find(kMarker), std::string::npos);
    EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos);
  }
  c.reset();
  std::string main = slurp(path);
  EXPECT_GT(main.size(), 15 * kDBBlock);
  EXPECT_EQ(main.size() % kDBBlock, 0u);
  EXPECT_EQ(main.find("SQLite format 3"), std::string::npos);
  EXPECT_EQ(main.find(kMarker), std::string::npos);

  // The same rows through SQLite's own layer are plain to see: the search above would find them.
  std::string plain = dir / "plain.db";
  auto p = conn::store(plain, kHexKey, "unix");
  fill(*p, 10);
  p.reset();
  EXPECT_NE(slurp(plain).find("SQLite format 3"), std::string::npos);
  EXPECT_NE(slurp(plain).find(kMarker), std::string::npos);
}

TEST(VfsTest, OpensOnlyWithItsKey) {
  testsupport::TempDir dir;
  std::string path = dir / "a.db";
  {
    auto c = conn::store(path);
    fill(*c, 50);
    // Leave rows in the log, as a crash would, to see that a wrong key does not lose them.
    sqlite3_db_config(c->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    fill(*c, 50);
  }
  ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
  std::string walBefore = slurp(path + "-wal");
  std::string mainBefore = slurp(path);

  for (int attempt = 0; attempt < 2; attempt++) {
    auto wrong = conn::store(path, std::string(64, 'c'));
    EXPECT_EQ(wrong->err, "file is not a database");
    EXPECT_EQ(wrong->code, SQLITE_NOTADB);
    EXPECT_TRUE(wrong->run("SELECT count(*) FROM t").empty());
    EXPECT_EQ(wrong->code, SQLITE_NOTADB);
    // A store that failed to open might still try to write before it closes: nothing lands.
    wrong->run("INSERT INTO t(body) VALUES('x')");
    EXPECT_NE(wrong->err, "");
  }
  EXPECT_EQ(slurp(path + "-wal"), walBefore);
  EXPECT_EQ(slurp(path), mainBefore);

  auto c = conn::store(path);
  EXPECT_EQ(c->err, "");
  EXPECT_EQ(c->run("SELECT count(*) FROM t"), std::vector<std::string>{"100"});
  EXPECT_EQ(c->run("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST(VfsTest, HexkeyPragma) {
  testsupport::TempDir dir;
  conn c(dir / "a.db");
  EXPECT_EQ(c.run("PRAGMA hexkey='" + kHexKey + "'"), std::vector<std::string>{"ok"});
  EXPECT_EQ(c.err, "");
  // The same key again is fine; another one is not, and no answer ever repeats a key.
  EXPECT_EQ(c.run("PRAGMA hexkey='" + kHexKey + "'"), std::vector<std::string>{"ok"});
  c.run("PRAGMA hexkey='" + std::string(64, '7') + "'");
  EXPECT_EQ(c.err, "client: the database key is already set");

  conn fresh(dir / "b.db");
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(62, 'a') + "zz", std::string()}) {
    fresh.run("PRAGMA hexkey='" + bad + "'");
    EXPECT_EQ(fresh.err, "client: hexkey needs 64 hex digits") << bad;
  }
  fresh.run("PRAGMA hexkey");
  EXPECT_EQ(fresh.err, "client: hexkey needs 64 hex digits");
  // Without a key nothing is written.
  fresh.run("CREATE TABLE t(x)");
  EXPECT_NE(fresh.err, "");
  EXPECT_EQ(std::filesystem::file_size(dir / "b.db"), 0u);
}

TEST(VfsTest, ReportsBlocksWithoutMapping) {
  testsupport::TempDir dir;
  auto c = conn::store(dir / "a.db");
  fill(*c, 5);
  sqlite3_file* f = nullptr;
  ASSERT_EQ(sqlite3_file_control(c->db, "main", SQLITE_FCNTL_FILE_POINTER, &f), SQLITE_OK);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pMethods->xSectorSize(f), 4096);
  EXPECT_EQ(f->pMethods->xDeviceCharacteristics(f), 0);
  EXPECT_LT(f->pMethods->iVersion, 3);  // no xFetch: pages are never memory-mapped
  EXPECT_EQ(c->run("PRAGMA mmap_size=268435456;PRAGMA mmap_size"), (std::vector<std::string>{"0", "0"}));
}

// Pages smaller than a block, a rollback journal and temporary files: every write is partial,
// and each kind of file goes through the layer.
TEST(VfsTest, PartialBlocksJournalAndTemporaryFiles) {
  testsupport::TempDir dir;
  std::string path = dir / "small.db";
  std::string expectSum = std::to_string(300 * kMarker.size() + 299 * 300 / 2);
  {
    conn c(path);
    ASSERT_TRUE(c.ok("PRAGMA hexkey='" + kHexKey + "';PRAGMA page_size=1024;PRAGMA journal_mode=DELETE;"
                     "PRAGMA cache_size=10;PRAGMA temp_store=FILE;"
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"));
    std::string sql = "BEGIN;";
    for (int i = 0; i < 300; i++) sql += "INSERT INTO t(body) VALUES('" + std::string(kMarker) + std::string(i, 'y') + "');";
    ASSERT_TRUE(c.ok(sql + "COMMIT;"));
    // A transaction larger than the cache spills pages while its journal lives; then it's undone.
    ASSERT_TRUE(c.ok("BEGIN;UPDATE t SET body=upper(body);DELETE FROM t WHERE id%2=0;"));
    std::string journal = slurp(path + "-journal");
    EXPECT_GT(journal.size(), 0u);
    EXPECT_EQ(journal.size() % kDBBlock, 0u);
    EXPECT_EQ(journal.find(kMarker), std::string::npos);
    ASSERT_TRUE(c.ok("ROLLBACK"));
    // A sort too large for the cache goes through temporary files.
    EXPECT_EQ(c.run("SELECT count(*) FROM (SELECT body FROM t ORDER BY body DESC, id)"), std::vector<std::string>{"300"});
    EXPECT_EQ(c.run("SELECT sum(length(body)) FROM t WHERE body LIKE 'nobody%'"), std::vector<std::string>{expectSum});
    EXPECT_EQ(c.run("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
  std::string bytes = slurp(path);
  EXPECT_EQ(bytes.size() % kDBBlock, 0u);
  EXPECT_EQ(bytes.find(kMarker), std::string::npos);
  conn again(path);
  again.run("PRAGMA hexkey='" + kHexKey + "'");
  EXPECT_EQ(again.run("SELECT sum(length(body)) FROM t"), std::vector<std::string>{expectSum});
  EXPECT_EQ(again.run("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// A writer killed at random moments in a stream of commits: each reopening finds a sound file
// holding every row whose commit the writer had reported. With synchronous=NORMAL no sync follows
// a commit, so the commit must be in the file when SQLite's write returns.
class KilledWriter : public testing::TestWithParam<const char*> {};

TEST_P(KilledWriter, LosesNoCommittedRow) {
  // A killed process leaves the kernel's page cache behind, so memory-backed storage loses nothing
  // that a disk would keep, and commits don't wait for one.
  std::string root = std::filesystem::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = root + "/vfs-crash-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  struct removeAfter {
    std::string dir;
    ~removeAfter() { std::filesystem::remove_all(dir); }
  } cleanup{tmpl};
  std::string path = tmpl + "/crash.db";
  std::mt19937 rng(20240611);
  std::set<int64_t> committed;
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; round++) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int reportAfter = std::uniform_int_distribution<int>(1, 30)(rng);
    int spinMicros = std::uniform_int_distribution<int>(0, 3000)(rng);
    unsigned childSeed = rng();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      std::mt19937 crng(childSeed);
      auto c = conn::store(path);
      c->run(GetParam());
      if (!c->err.empty()) _exit(2);
      c->run("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, body TEXT NOT NULL)");
      auto max = c->run("SELECT coalesce(max(id), 0) FROM t");
      if (!c->err.empty() || max.size() != 1) _exit(3);
      int64_t next = std::stoll(max[0]) + 1;
      for (int commits = 0;; commits++) {
        c->run("BEGIN IMMEDIATE");
        int rows = std::uniform_int_distribution<int>(1, 6)(crng);
        for (int i = 0; i < rows; i++) {
          std::string body(std::uniform_int_distribution<size_t>(20, 3000)(crng), static_cast<char>('a' + next % 26));
          if (!c->insert(next++, body)) _exit(4);
        }
        c->run("COMMIT");
        if (!c->err.empty()) _exit(5);
        int64_t last = next - 1;
        if (write(fds[1], &last, sizeof last) != sizeof last) _exit(6);
        if (commits % 10 == 9) {
          c->run("PRAGMA wal_checkpoint(TRUNCATE)");
          if (!c->err.empty()) _exit(7);
        }
      }
    }
    close(fds[1]);
    auto readID = [&](int64_t* id) { return read(fds[0], id, sizeof *id) == static_cast<ssize_t>(sizeof *id); };
    int64_t id = 0;
    for (int i = 0; i < reportAfter && readID(&id); i++) committed.insert(id);
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicros);
    while (std::chrono::steady_clock::now() < until) {
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with " << WEXITSTATUS(status);
    while (readID(&id)) committed.insert(id);
    close(fds[0]);

    auto c = conn::store(path);
    ASSERT_EQ(c->err, "");
    EXPECT_EQ(c->run("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    std::set<int64_t> stored;
    for (const std::string& row : c->run("SELECT id FROM t")) stored.insert(std::stoll(row));
    EXPECT_EQ(c->run("SELECT count(*) FROM t WHERE substr(body, 1, 1) != char(97 + id % 26)"),
              std::vector<std::string>{"0"});
    for (int64_t want : committed) ASSERT_TRUE(stored.count(want)) << "row " << want << " lost";
  }
  EXPECT_GT(committed.size(), static_cast<size_t>(kRounds));
}

INSTANTIATE_TEST_SUITE_P(VfsTest, KilledWriter,
                         testing::Values("PRAGMA synchronous=FULL", "PRAGMA synchronous=NORMAL"));

// The files are nothing but Adiantum blocks under the key, each with its byte offset as an 8-byte
// little-endian tweak: decrypted block by block outside the layer, the main file and its log
// (written in frames that straddle blocks) are a sound database for SQLite's own layer.
TEST(VfsTest, FilesAreBlocksUnderTheirOffsets) {
  testsupport::TempDir dir;
  std::string path = dir / "enc.db";
  auto c = conn::store(path);
  fill(*c, 120);
  ASSERT_TRUE(c->ok("UPDATE t SET body = body || 'changed' WHERE id % 5 = 0;DELETE FROM t WHERE id % 7 = 0;"));
  auto cipher = Adiantum::New(kKey);
  ASSERT_TRUE(cipher.ok());
  auto decryptFile = [&](const std::string& from, const std::string& to) {
    std::string bytes = slurp(from);
    ASSERT_EQ(bytes.size() % kDBBlock, 0u);
    for (size_t off = 0; off < bytes.size(); off += kDBBlock) {
      std::span<uint8_t> block(reinterpret_cast<uint8_t*>(bytes.data() + off), kDBBlock);
      if (std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; })) continue;
      uint8_t tweak[8];
      for (int i = 0; i < 8; i++) tweak[i] = static_cast<uint8_t>(static_cast<uint64_t>(off) >> (8 * i));
      ASSERT_TRUE(cipher->Decrypt(block, base::BytesView(tweak, 8)).ok());
    }
    std::ofstream(to, std::ios::binary) << bytes;
  };
  std::string plain = dir / "plain.db";
  decryptFile(path, plain);
  decryptFile(path + "-wal", plain + "-wal");
  EXPECT_EQ(slurp(plain).rfind("SQLite format 3", 0), 0u);
  const std::string summary = "SELECT count(*) || ':' || sum(length(body)) || ':' || sum(body LIKE '%changed') FROM t";
  std::vector<std::string> want = c->run(summary);
  ASSERT_EQ(want.size(), 1u);
  c.reset();  // the encrypted database is checkpointed and closed; the copies stay as they were

  conn p(plain, "unix");
  EXPECT_EQ(p.run(summary), want);
  EXPECT_EQ(p.run("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// Two connections on one database take turns changing the same rows, with the log restarted in
// between, so each one's log writes land on blocks that the other wrote last: every read and
// every partial block must show the other's bytes, never a remembered older plaintext.
TEST(VfsTest, ConnectionsSeeEachOthersBlocks) {
  testsupport::TempDir dir;
  std::string path = dir / "shared.db";
  // Both give their key first: a connection still without one keeps the others from deleting
  // the database's journal.
  conn a(path), b(path);
  ASSERT_TRUE(a.ok("PRAGMA hexkey='" + kHexKey + "'"));
  ASSERT_TRUE(b.ok("PRAGMA hexkey='" + kHexKey + "'"));
  const std::string open = "PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;";
  ASSERT_TRUE(a.ok(open + "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT NOT NULL);"));
  ASSERT_TRUE(b.ok(open));
  ASSERT_TRUE(a.ok("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                   "INSERT INTO t(id, body) SELECT i, 'start' FROM n"));
  for (int round = 0; round < 30; round++) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    conn& writer = round % 2 ? b : a;
    conn& reader = round % 2 ? a : b;
    std::string body = std::string(kMarker) + " " + std::to_string(round) + std::string(200 + round * 37, 'z');
    ASSERT_TRUE(writer.ok("UPDATE t SET body='" + body + "' WHERE id % 3 = " + std::to_string(round % 3)));
    int changed = 0;
    for (int id = 1; id <= 40; id++) changed += id % 3 == round % 3;
    EXPECT_EQ(reader.run("SELECT count(*) FROM t WHERE body='" + body + "'"),
              std::vector<std::string>{std::to_string(changed)});
    if (round % 4 == 3) {
      // The next writer starts the log again from its first frame, over blocks both have written.
      ASSERT_TRUE(reader.ok("PRAGMA wal_checkpoint(RESTART)"));
    }
    if (round % 7 == 6) {
      ASSERT_TRUE(writer.ok("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
  }
  EXPECT_EQ(a.run("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(b.run("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(a.run("SELECT group_concat(length(body)) FROM t WHERE id <= 3"),
            b.run("SELECT group_concat(length(body)) FROM t WHERE id <= 3"));
}

// The log's file handles of two connections, driven directly: what one writes in pieces (a frame
// header, then its page) is read back whole by itself and, once synced, by the other; the other's
// changes to the same block are seen and kept by the first one's partial writes; holes past the
// end read as zeros; truncation cuts exactly.
TEST(VfsTest, LogHandlesShareEveryByte) {
  testsupport::TempDir dir;
  std::string path = dir / "raw.db";
  conn a(path), b(path);
  ASSERT_TRUE(a.ok("PRAGMA hexkey='" + kHexKey + "'"));
  ASSERT_TRUE(b.ok("PRAGMA hexkey='" + kHexKey + "'"));
  ASSERT_TRUE(a.ok("PRAGMA journal_mode=WAL;CREATE TABLE t(x);INSERT INTO t VALUES(1);"));
  ASSERT_TRUE(b.ok("PRAGMA journal_mode=WAL;SELECT * FROM t;"));
  auto logOf = [](conn& c) {
    sqlite3_file* f = nullptr;
    EXPECT_EQ(sqlite3_file_control(c.db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &f), SQLITE_OK);
    return f;
  };
  sqlite3_file* wa = logOf(a);
  sqlite3_file* wb = logOf(b);
  ASSERT_TRUE(wa && wa->pMethods && wb && wb->pMethods);
  auto write = [](sqlite3_file* f, const Bytes& data, int64_t off) {
    return f->pMethods->xWrite(f, data.data(), static_cast<int>(data.size()), off);
  };
  auto read = [](sqlite3_file* f, size_t n, int64_t off, int* rc = nullptr) {
    Bytes out(n, 0xee);
    int r = f->pMethods->xRead(f, out.data(), static_cast<int>(n), off);
    if (rc) *rc = r;
    return out;
  };
  auto pattern = [](size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    return b;
  };
  sqlite3_int64 size = 0;
  ASSERT_EQ(wa->pMethods->xFileSize(wa, &size), SQLITE_OK);
  const int64_t base = (size / kDBBlock + 2) * kDBBlock + 4000;  // a frame that straddles blocks

  // A frame that does not commit (zero in bytes 4 to 7), written as SQLite does: header, then page.
  Bytes header = pattern(24, 1);
  std::fill(header.begin() + 4, header.begin() + 8, 0);
  Bytes page = pattern(4096, 2);
  ASSERT_EQ(write(wa, header, base), SQLITE_OK);
  ASSERT_EQ(write(wa, page, base + 24), SQLITE_OK);
  Bytes frame = header;
  base::Append(frame, page);
  ASSERT_EQ(wa->pMethods->xSync(wa, SQLITE_SYNC_NORMAL), SQLITE_OK);
  EXPECT_EQ(read(wb, frame.size(), base), frame);
  EXPECT_EQ(read(wa, frame.size(), base), frame);
  // The same once more with the size asked instead of a sync.
  ASSERT_EQ(write(wa, header, base), SQLITE_OK);
  ASSERT_EQ(write(wa, page, base + 24), SQLITE_OK);
  ASSERT_EQ(wa->pMethods->xFileSize(wa, &size), SQLITE_OK);
  EXPECT_EQ(read(wb, frame.size(), base), frame);
  EXPECT_EQ(size % kDBBlock, 0);
  EXPECT_GE(size, base + static_cast<int64_t>(frame.size()));

  // The other handle changes the middle of the page; the first sees it, and its own partial write
  // into the same block keeps it.
  Bytes theirs = pattern(100, 3);
  ASSERT_EQ(write(wb, theirs, base + 1000), SQLITE_OK);
  ASSERT_EQ(wb->pMethods->xSync(wb, SQLITE_SYNC_NORMAL), SQLITE_OK);
  std::copy(theirs.begin(), theirs.end(), frame.begin() + 1000);
  EXPECT_EQ(read(wa, frame.size(), base), frame);
  Bytes mine = pattern(50, 4);
  ASSERT_EQ(write(wa, mine, base + 1200), SQLITE_OK);
  std::copy(mine.begin(), mine.end(), frame.begin() + 1200);
  ASSERT_EQ(wa->pMethods->xSync(wa, SQLITE_SYNC_NORMAL), SQLITE_OK);
  EXPECT_EQ(read(wb, frame.size(), base), frame);
  EXPECT_EQ(read(wa, frame.size(), base), frame);

  // A commit frame continuing right after it, then a write far past the end: the hole is zeros.
  Bytes commitHeader = pattern(24, 5);
  commitHeader[7] = 1;
  Bytes commitPage = pattern(4096, 6);
  int64_t next = base + static_cast<int64_t>(frame.size());
  ASSERT_EQ(write(wa, commitHeader, next), SQLITE_OK);
  ASSERT_EQ(write(wa, commitPage, next + 24), SQLITE_OK);
  base::Append(frame, commitHeader);
  base::Append(frame, commitPage);
  EXPECT_EQ(read(wb, frame.size(), base), frame);  // a commit frame is in the file at once
  int64_t far = base + 20 * static_cast<int64_t>(kDBBlock) + 77;
  Bytes farBytes = pattern(300, 7);
  ASSERT_EQ(write(wa, farBytes, far), SQLITE_OK);
  ASSERT_EQ(wa->pMethods->xSync(wa, SQLITE_SYNC_NORMAL), SQLITE_OK);
  int64_t holeFrom = base + static_cast<int64_t>(frame.size());
  EXPECT_EQ(read(wb, static_cast<size_t>(far - holeFrom), holeFrom), Bytes(static_cast<size_t>(far - holeFrom), 0));
  EXPECT_EQ(read(wb, farBytes.size(), far), farBytes);

  // Cut inside the straddling frame: what lies before stays, what lies after reads as zeros, and a
  // write past the new end leaves zeros between.
  int64_t cut = base + 2000;
  ASSERT_EQ(wa->pMethods->xTruncate(wa, cut), SQLITE_OK);
  EXPECT_EQ(read(wb, 2000, base), Bytes(frame.begin(), frame.begin() + 2000));
  int rc = SQLITE_OK;
  EXPECT_EQ(read(wb, 500, cut, &rc), Bytes(500, 0));
  Bytes after = pattern(40, 8);
  ASSERT_EQ(write(wb, after, cut + 5000), SQLITE_OK);
  ASSERT_EQ(wb->pMethods->xSync(wb, SQLITE_SYNC_NORMAL), SQLITE_OK);
  EXPECT_EQ(read(wa, 5000, cut), Bytes(5000, 0));
  EXPECT_EQ(read(wa, after.size(), cut + 5000), after);
  EXPECT_EQ(read(wa, 2000, base), Bytes(frame.begin(), frame.begin() + 2000));

  // Nothing of it is in the clear.
  std::string raw = slurp(path + "-wal");
  EXPECT_EQ(raw.find(base::AsString(Bytes(page.begin() + 100, page.begin() + 140))), std::string::npos);
  EXPECT_EQ(raw.find(base::AsString(Bytes(farBytes.begin(), farBytes.begin() + 40))), std::string::npos);
}

// A database of 100 rows whose last 50 are only in the log, as a crash leaves it.
void rowsInTheLog(const std::string& path) {
  auto c = conn::store(path);
  fill(*c, 50);
  c->ok("PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_db_config(c->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  fill(*c, 50);
}

void overwrite(const std::string& path, const std::string& bytes, std::streamoff at) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(at);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string randomText(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& ch : s) ch = static_cast<char>(rng());
  return s;
}

// What a power cut during a checkpoint can leave: the main file's first block zeroed or torn, with
// the log intact. Recovery rewrites it from the log.
TEST(VfsTest, AFirstBlockLostInACheckpointIsRecoveredFromTheLog) {
  for (bool torn : {false, true}) {
    SCOPED_TRACE(torn ? "torn" : "zeroed");
    testsupport::TempDir dir;
    std::string path = dir / "a.db";
    rowsInTheLog(path);
    overwrite(path, torn ? randomText(kDBBlock / 2) : std::string(kDBBlock, '\0'), 0);
    {
      auto c = conn::store(path);
      EXPECT_EQ(c->err, "");
      EXPECT_EQ(c->run("SELECT count(*) FROM t"), std::vector<std::string>{"100"});
      EXPECT_EQ(c->run("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
    // Closing checkpointed the log into the main file: it opens alone now.
    EXPECT_FALSE(std::filesystem::exists(path + "-wal") && std::filesystem::file_size(path + "-wal") > 0);
    auto again = conn::store(path);
    EXPECT_EQ(again->err, "");
    EXPECT_EQ(again->run("SELECT count(*) FROM t"), std::vector<std::string>{"100"});
    // The log's header under another key decides nothing.
    if (!torn) {
      rowsInTheLog(dir / "b.db");
      overwrite(dir / "b.db", std::string(kDBBlock, '\0'), 0);
      auto wrong = conn::store(dir / "b.db", std::string(64, 'c'));
      EXPECT_EQ(wrong->code, SQLITE_NOTADB);
    }
  }
}

// A log whose length is not a whole number of blocks (a torn last write) reads up to its end: a
// torn last frame is passed over, every commit before it is kept.
TEST(VfsTest, ALogCutInsideABlockOpens) {
  struct Case {
    const char* name;
    bool cut;  // cut into the last block, else bytes appended after it
  } cases[] = {{"appended", false}, {"cut", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    std::string path = dir / "a.db";
    rowsInTheLog(path);
    std::string wal = path + "-wal";
    auto size = std::filesystem::file_size(wal);
    if (c.cut) {
      std::filesystem::resize_file(wal, size - 1000);
    } else {
      overwrite(wal, randomText(1000), static_cast<std::streamoff>(size));
    }
    ASSERT_NE(std::filesystem::file_size(wal) % kDBBlock, 0u);
    auto db = conn::store(path);
    EXPECT_EQ(db->err, "");
    EXPECT_EQ(db->run("SELECT count(*) FROM t"), std::vector<std::string>{"100"});
    EXPECT_EQ(db->run("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
}

// An empty main file beside a log is no new database: nothing is written or deleted.
TEST(VfsTest, AnEmptyMainFileBesideALogIsLeftAsFound) {
  testsupport::TempDir dir;
  std::string path = dir / "a.db";
  rowsInTheLog(path);
  std::filesystem::resize_file(path, 0);
  std::string walBefore = slurp(path + "-wal");
  ASSERT_FALSE(walBefore.empty());
  {
    auto c = conn::store(path);
    EXPECT_NE(c->err, "");
    c->run("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, body TEXT NOT NULL)");
    c->run("INSERT INTO t(body) VALUES('x')");
    EXPECT_NE(c->err, "");
  }
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_EQ(slurp(path + "-wal"), walBefore);
}

// A power cut in the middle of a write can leave the block being written torn: its new ciphertext up
// to some byte, the old one after it, which decrypts to noise as a whole. Writes of one operation go
// to the file in order, so what came before that block is in and what comes after is not. Whatever
// block is torn, at whatever byte, recovery keeps every commit that finished before, and the one in
// flight wholly or not at all: the layer never rewrites a block holding committed bytes without
// SQLite having padded the commit before it, and a checkpoint's torn page is still in the log.
TEST(VfsTest, ATornBlockLosesNoFinishedCommit) {
  testsupport::TempDir dir;
  std::string path = dir / "live.db";
  auto c = conn::store(path);
  ASSERT_TRUE(c->ok("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT NOT NULL)"));
  std::mt19937 rng(20261227);
  int64_t next = 1;
  auto commit = [&] {
    c->ok("BEGIN IMMEDIATE");
    int rows = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int i = 0; i < rows; i++, next++) {
      std::string body(std::uniform_int_distribution<size_t>(10, 5000)(rng), static_cast<char>('a' + next % 26));
      ASSERT_TRUE(c->insert(next, body));
    }
    c->ok("COMMIT");
  };
  int torn = 0;
  for (int round = 0; round < 60; round++) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    bool checkpoint = round % 5 == 4;
    int64_t before = next - 1;
    std::string mainA = slurp(path), logA = slurp(path + "-wal");
    if (checkpoint) {
      c->ok("PRAGMA wal_checkpoint(PASSIVE)");
    } else {
      commit();
    }
    int64_t after = next - 1;
    std::string mainB = slurp(path), logB = slurp(path + "-wal");
    // The blocks that changed, in file order, in the log (a commit) and in the main file (a
    // checkpoint, which may also follow a commit that filled the log: the log is complete then).
    struct tear {
      bool inMain;
      size_t block;
    };
    std::vector<tear> changed;
    for (bool inMain : {false, true}) {
      const std::string& a = inMain ? mainA : logA;
      const std::string& b = inMain ? mainB : logB;
      for (size_t off = 0; off < b.size(); off += kDBBlock) {
        if (off >= a.size() || a.compare(off, kDBBlock, b, off, kDBBlock) != 0) changed.push_back({inMain, off / kDBBlock});
      }
    }
    if (changed.empty()) continue;
    // The first changed block (where a commit continues the block of the one before) and any other.
    tear picks[] = {changed.front(), changed[std::uniform_int_distribution<size_t>(0, changed.size() - 1)(rng)]};
    for (const tear& t : picks) {
      const std::string& a = t.inMain ? mainA : logA;
      const std::string& b = t.inMain ? mainB : logB;
      size_t cut = std::uniform_int_distribution<size_t>(1, kDBBlock - 1)(rng);
      size_t at = t.block * kDBBlock;
      std::string out = b.substr(0, at + cut);
      if (at + cut < a.size()) out += a.substr(at + cut, std::min(a.size(), at + kDBBlock) - (at + cut));
      if (at + kDBBlock < a.size()) out += a.substr(at + kDBBlock);
      std::string copy = dir / ("torn" + std::to_string(torn++) + ".db");
      std::ofstream(copy, std::ios::binary) << (t.inMain ? out : mainA);
      std::ofstream(copy + "-wal", std::ios::binary) << (t.inMain ? logB : out);
      SCOPED_TRACE(testing::Message() << (t.inMain ? "main file" : "log") << " block " << t.block << " cut at " << cut);
      auto r = conn::store(copy);
      ASSERT_EQ(r->err, "");
      EXPECT_EQ(r->run("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
      auto got = r->run("SELECT count(*) FROM t");
      ASSERT_EQ(got.size(), 1u);
      int64_t count = std::stoll(got[0]);
      EXPECT_TRUE(count == before || count == after) << count << " rows, not " << before << " or " << after;
      EXPECT_EQ(r->run("SELECT count(*) FROM t WHERE substr(body, 1, 1) != char(97 + id % 26) OR id > " +
                       std::to_string(count)),
                std::vector<std::string>{"0"});
    }
  }
  EXPECT_GT(torn, 60);
}

TEST(VfsTest, RegistersOnce) {
  ASSERT_TRUE(registerDB().ok());
  sqlite3_vfs* v = sqlite3_vfs_find(kDBLayer);
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(registerDB().ok());
  EXPECT_EQ(sqlite3_vfs_find(kDBLayer), v);
  EXPECT_NE(sqlite3_vfs_find(nullptr), v);  // SQLite's own layer stays the default
}

}  // namespace
}  // namespace velmora::store
