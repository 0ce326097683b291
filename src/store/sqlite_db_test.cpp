#include "store/sqlite_db.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/account.h"
#include "store/vfs.h"
#include "support/temp_dir.h"

namespace velmora::store {
namespace {

using base::Bytes;

// Open accepts keys of exactly 32 bytes.
const Bytes kKey(32, 0x11);

// On failure it records the error and returns a closed connection, so the test goes on and its
// later calls report errAccountClosed instead of using a missing handle.
sqliteDB mustOpen(const std::string& path, const Bytes& key = kKey) {
  auto db = sqliteDB::Open(path, key, kDBLayer);
  EXPECT_TRUE(db.ok()) << db.error().Text();
  return db.ok() ? std::move(db).value() : sqliteDB();
}

TEST(SqliteDBTest, URIs) {
  // The cases cover a drive path, which gets no slashes in front, a rooted path, the characters a
  // URI would misread, the marks that stay as they are, and quotes with a two-byte UTF-8 letter.
  struct Case {
    std::string path, want;
  } cases[] = {
      {"C:\\Users\\user\\.velmora\\state.db", "file:C:/Users/user/.velmora/state.db?vfs=velmora"},
      {"/home/u/.velmora/state.db", "file:///home/u/.velmora/state.db?vfs=velmora"},
      {"/a b/c?d#e%.db", "file:///a%20b/c%3Fd%23e%25.db?vfs=velmora"},
      {"/k/-_.~$&+,/:;=@", "file:///k/-_.~$&+,/:;=@?vfs=velmora"},
      {"/u/\xd0\xaf\"'<>.db", "file:///u/%D0%AF%22%27%3C%3E.db?vfs=velmora"},
  };
  for (const Case& c : cases) EXPECT_EQ(fileURI(c.path, kDBLayer), c.want) << c.path;

  // Only text is built here and nothing is opened, so "unix" is simply carried into the URI.
  auto rel = dbURI("state.db", "unix");
  ASSERT_TRUE(rel.ok());
  EXPECT_EQ(rel->rfind("file:///", 0), 0u) << *rel;
  EXPECT_EQ(*rel, fileURI((std::filesystem::current_path() / "state.db").string(), "unix"));
}

TEST(SqliteDBTest, OpensWithPragmasAndRejectsBadKeys) {
  testsupport::TempDir dir;
  std::string path = dir / "a.db";
  auto bad = sqliteDB::Open(path, Bytes(16, 1), kDBLayer);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Is(errBadDBKey));
  EXPECT_EQ(bad.error().Text(), "client: bad database key");
  // The key's length is checked before SQLite opens the file, so nothing was created.
  EXPECT_FALSE(std::filesystem::exists(path));

  {
    sqliteDB db = mustOpen(path);
    std::vector<std::string> got;
    for (const char* p : {"PRAGMA locking_mode", "PRAGMA journal_mode", "PRAGMA synchronous", "PRAGMA temp_store",
                          "PRAGMA secure_delete", "PRAGMA foreign_keys"}) {
      ASSERT_TRUE(db.query(p, {}, [&](const sqliteRow& r) { got.push_back(r.Text(0)); }).ok());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"exclusive", "wal", "2", "2", "1", "1"}));
    ASSERT_TRUE(db.exec("CREATE TABLE t(x)").ok());
  }
  auto wrong = sqliteDB::Open(path, Bytes(32, 2), kDBLayer);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Text(), "client: the message database does not open with the vault's key: file is not a database");
  // The joined error answers to both of its parts: the mismatch and, below, the engine's code.
  EXPECT_TRUE(wrong.error().Is(errDBKeyMismatch));
  EXPECT_TRUE(isNotADatabase(wrong.error()));
  // The right key still finds the table, so the failed attempt did the file no harm.
  EXPECT_TRUE(mustOpen(path).exec("SELECT * FROM t").ok());
}

// Every kind of value goes in as the table says and comes back the same.
TEST(SqliteDBTest, BindsEveryKind) {
  testsupport::TempDir dir;
  sqliteDB db = mustOpen(dir / "a.db");
  ASSERT_TRUE(db.exec("CREATE TABLE v(n INTEGER PRIMARY KEY, x)").ok());
  // Above the signed range: the same 64 bits read as signed give -9223372036854775803, which is
  // the text expected below.
  const uint64_t big = (uint64_t{1} << 63) + 5;
  const Bytes blob = {0, 1, 2, 0xff};
  const Bytes empty;
  const std::string cyrillic = "текст";
  // A dbValue only views its data, so the byte strings and the Cyrillic text are named variables
  // that outlive this table; string literals last anyway.
  struct Case {
    dbValue v;
    std::string type, text;
  } cases[] = {
      {nullptr, "null", ""},
      {int64_t{-7}, "integer", "-7"},
      {42, "integer", "42"},
      {big, "integer", std::to_string(static_cast<int64_t>(big))},
      {true, "integer", "1"},
      {false, "integer", "0"},
      {blob, "blob", std::string("\0\1\2\xff", 4)},
      {empty, "blob", ""},
      {cyrillic, "text", "текст"},
      {"", "text", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(db.exec("INSERT INTO v(n, x) VALUES(?, ?)", {n, c.v}).ok());
    std::string type, text;
    uint64_t back = 0;
    ASSERT_TRUE(db.query("SELECT typeof(x), x FROM v WHERE n = ?", {n}, [&](const sqliteRow& r) {
                    type = r.Text(0);
                    text = c.type == "blob" ? std::string(base::AsString(r.BlobView(1))) : r.Text(1);
                    // Read for every kind but compared only for integers, as the number SQLite
                    // makes of a text or BLOB says nothing here.
                    back = r.Uint64(1);
                  }).ok());
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(text, c.text);
    if (c.v.kind() == dbValue::Kind::integer) {
      EXPECT_EQ(back, static_cast<uint64_t>(c.v.integer()));
    }
    n++;
  }
  uint64_t got = 0;
  // Equality works for large unsigned values because the stored and the bound value turn into the
  // same signed number. Comparing by size would follow the signed order instead.
  ASSERT_TRUE(db.query("SELECT x FROM v WHERE x = ?", {big}, [&](const sqliteRow& r) { got = r.Uint64(0); }).ok());
  EXPECT_EQ(got, big);
}

TEST(SqliteDBTest, StatementsTransactionsAndClose) {
  testsupport::TempDir dir;
  sqliteDB db = mustOpen(dir / "a.db");
  ASSERT_TRUE(db.script("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT NOT NULL);CREATE TABLE u(x);").ok());

  // A statement that fails to prepare is not cached: it fails the same way each time.
  for (int i = 0; i < 2; i++) {
    base::Status st = db.exec("INSERT INTO nowhere VALUES(1)");
    EXPECT_EQ(st.Text(), "no such table: nowhere");
    ASSERT_NE(st.As<sqliteCode>(), nullptr);
    EXPECT_EQ(st.As<sqliteCode>()->primary, SQLITE_ERROR);
  }
  ASSERT_TRUE(db.exec("INSERT INTO t(v) VALUES(?)", {"a"}).ok());
  // The two failed inserts above used up no row id.
  EXPECT_EQ(db.lastInsertRowID(), 1);
  EXPECT_EQ(db.changes(), 1);

  // A failing body leaves nothing behind; so does a failing statement inside it.
  base::Error boom = base::Error::New("boom");
  // The insert succeeds and only the body's own error makes tx roll back, so "b" must be gone.
  EXPECT_TRUE(db.tx([&]() -> base::Status {
                  VELMORA_TRY(db.exec("INSERT INTO t(v) VALUES(?)", {"b"}));
                  return boom;
                }).Is(boom));
  // Here the second statement fails, and the first insert, "c", has to go with it.
  base::Status notNull = db.tx([&]() -> base::Status {
    VELMORA_TRY(db.exec("INSERT INTO t(v) VALUES(?)", {"c"}));
    return db.exec("INSERT INTO t(v) VALUES(?)", {nullptr});
  });
  EXPECT_EQ(notNull.Text(), "NOT NULL constraint failed: t.v");
  ASSERT_TRUE(db.tx([&]() -> base::Status {
                  VELMORA_TRY(db.exec("INSERT INTO t(v) VALUES(?)", {"d"}));
                  // Transactions do not nest.
                  EXPECT_FALSE(db.tx([] { return base::Status::Ok(); }).ok());
                  // The refused inner call returned before its rollback, so "d" is still pending
                  // and commits together with "e".
                  return db.exec("INSERT INTO t(v) VALUES(?)", {"e"});
                }).ok());
  std::vector<std::string> vs;
  ASSERT_TRUE(db.query("SELECT v FROM t ORDER BY id", {}, [&](const sqliteRow& r) { vs.push_back(r.Text(0)); }).ok());
  EXPECT_EQ(vs, (std::vector<std::string>{"a", "d", "e"}));

  // A statement outside the cache keeps stepping while cached ones run.
  auto outer = db.prepare("SELECT v FROM t ORDER BY id");
  ASSERT_TRUE(outer.ok());
  int rows = 0;
  while (true) {
    auto more = outer->Step();
    ASSERT_TRUE(more.ok());
    if (!*more) break;
    // The temporary string lives until the end of the whole expression, long enough for the value
    // to be bound and the insert to run.
    ASSERT_TRUE(db.exec("INSERT INTO u(x) VALUES(?)", {outer->Row().Text(0)}).ok());
    rows++;
  }
  EXPECT_EQ(rows, 3);
  *outer = sqliteStmt();

  EXPECT_TRUE(db.integrityCheck().ok());
  // Closing succeeds because the statement from prepare was finalized just before; one still alive
  // would make Close return an error.
  EXPECT_TRUE(db.Close().ok());
  EXPECT_TRUE(db.closed());
  EXPECT_TRUE(db.exec("SELECT 1").Is(errAccountClosed));
  EXPECT_TRUE(db.query("SELECT 1", {}, [](const sqliteRow&) {}).Is(errAccountClosed));
  EXPECT_TRUE(db.tx([] { return base::Status::Ok(); }).Is(errAccountClosed));
  EXPECT_EQ(db.exec("SELECT 1").Text(), "client: the account is closed");
  // A second Close finds no handle and reports success.
  EXPECT_TRUE(db.Close().ok());
}

// An index that disagrees with its table: the check lists each finding.
TEST(SqliteDBTest, IntegrityCheckReportsDamage) {
  testsupport::TempDir dir;
  std::string path = dir / "a.db";
  {
    sqliteDB db = mustOpen(path);
    // The last update rewrites only the stored definition of the index, not its entries. The index
    // still holds '1' and '2' from column a while its definition now names column b, so the check
    // looks for 'x' and 'y' and misses both rows.
    ASSERT_TRUE(db.script("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT);CREATE INDEX t_a ON t(a);"
                          "INSERT INTO t(a, b) VALUES('1', 'x'), ('2', 'y');"
                          "PRAGMA writable_schema=ON;"
                          "UPDATE sqlite_schema SET sql='CREATE INDEX t_a ON t(b)' WHERE name='t_a';")
                    .ok());
  }
  // A new connection is needed because the first one had already parsed the old definition.
  sqliteDB db = mustOpen(path);
  base::Status st = db.integrityCheck();
  EXPECT_TRUE(st.Is(errDBDamaged)) << st.Text();
  EXPECT_EQ(st.Text(),
            "client: message database is damaged: row 1 missing from index t_a; row 2 missing from index t_a");
}

// One spoilt byte spoils its whole block, which SQLite finds corrupt.
TEST(SqliteDBTest, IntegrityCheckFailsOnSpoiltBlock) {
  testsupport::TempDir dir;
  std::string path = dir / "a.db";
  {
    sqliteDB db = mustOpen(path);
    ASSERT_TRUE(db.script("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT NOT NULL);").ok());
    ASSERT_TRUE(db.tx([&]() -> base::Status {
                    // Enough rows to fill well over eight blocks, in one transaction so that the
                    // disk is not synced for each insert. The largest value, 1999 * 7919 =
                    // 15830081, fits an int.
                    for (int i = 0; i < 2000; i++) VELMORA_TRY(db.exec("INSERT INTO t(v) VALUES(?)", {std::to_string(i * 7919)}));
                    return base::Status::Ok();
                  }).ok());
  }
  // Measured after the scope has closed the connection, when the rows have reached the main file.
  auto size = std::filesystem::file_size(path);
  ASSERT_GT(size, 8 * kDBBlock);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // Dividing first rounds down to a whole block: with 21 blocks, 21 / 2 gives block 10, and the
    // byte lies 100 bytes into it. More than eight blocks put the target at index 4 or later, so
    // the first block stays intact and the database still opens with its key.
    f.seekp(static_cast<std::streamoff>(size / kDBBlock / 2 * kDBBlock + 100));
    f.put('\x5a');
  }
  sqliteDB db = mustOpen(path);
  base::Status st = db.integrityCheck();
  ASSERT_FALSE(st.ok());
  const sqliteCode* code = st.As<sqliteCode>();
  // Either outcome counts: the check may finish and list findings, or stop with SQLite's own
  // corruption error.
  EXPECT_TRUE(st.Is(errDBDamaged) || (code && code->primary == SQLITE_CORRUPT)) << st.Text();
}

}  // namespace
}  // namespace velmora::store
