// One SQLite connection of the message database in small RAII pieces: opening through a file layer
// with the database key and the fixed pragmas, a cache of prepared statements with bound values,
// single statements, queries, transactions, the integrity check and closing.
// Nothing here locks: the store that owns the connection serialises every use with its own lock.
#pragma once

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/bytes.h"
#include "base/result.h"

namespace velmora::store {

inline const base::Error errBadDBKey = base::Error::New("client: bad database key");
inline const base::Error errDBKeyMismatch =
    base::Error::New("client: the message database does not open with the vault's key");
inline const base::Error errDBDamaged = base::Error::New("client: message database is damaged");

// Rides on every error that comes from SQLite (find it with As<sqliteCode>()); the error's text
// is the engine's own.
struct sqliteCode {
  int primary = 0;
  int extended = 0;
};
base::Error sqliteError(sqlite3* db, int rc);
// SQLite's "file is not a database" (primary code 26), at any depth of wrapping.
bool isNotADatabase(const base::Error& err);
// What opening reports for an error after the key was given: a wrong key becomes
// "client: the message database does not open with the vault's key: <engine text>"; any other
// error stays as it is.
base::Error openFailure(const base::Error& err);

// The database URI: the absolute path with "/" separators, escaped as a URL path, after "file:",
// with the file layer as "?vfs=".
base::Result<std::string> dbURI(const std::string& path, const std::string& layer);
std::string fileURI(const std::string& absolutePath, const std::string& layer);

// A value bound to a statement parameter. It only views strings and bytes: they must outlive the
// call that binds them (SQLite copies them while binding).
class dbValue {
 public:
  enum class Kind { null, integer, text, blob };

  dbValue() = default;
  dbValue(std::nullptr_t) {}
  dbValue(bool v) : kind_(Kind::integer), i_(v ? 1 : 0) {}
  template <std::signed_integral T>
  dbValue(T v) : kind_(Kind::integer), i_(static_cast<int64_t>(v)) {}
  // uint64 IDs keep their 64 bits, read as signed.
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  dbValue(T v) : kind_(Kind::integer), i_(static_cast<int64_t>(static_cast<uint64_t>(v))) {}
  dbValue(std::string_view v) : kind_(Kind::text), s_(v) {}
  dbValue(const std::string& v) : kind_(Kind::text), s_(v) {}
  dbValue(const char* v) : kind_(Kind::text), s_(v) {}
  dbValue(base::BytesView v) : kind_(Kind::blob), s_(base::AsString(v)) {}
  dbValue(const base::Bytes& v) : kind_(Kind::blob), s_(base::AsString(v)) {}

  Kind kind() const { return kind_; }
  int64_t integer() const { return i_; }
  std::string_view str() const { return s_; }

 private:
  Kind kind_ = Kind::null;
  int64_t i_ = 0;
  std::string_view s_;
};

// Binds values to parameters 1, 2, ...; an empty byte string binds a zero-length BLOB, not NULL.
base::Status bind(sqlite3_stmt* st, std::span<const dbValue> values);

// Reading the columns of the current row.
class sqliteRow {
 public:
  explicit sqliteRow(sqlite3_stmt* st) : st_(st) {}
  bool IsNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  int64_t Int64(int col) const { return sqlite3_column_int64(st_, col); }
  uint64_t Uint64(int col) const { return static_cast<uint64_t>(sqlite3_column_int64(st_, col)); }
  bool Bool(int col) const { return sqlite3_column_int64(st_, col) != 0; }
  std::string Text(int col) const;
  // Valid until the statement steps again or is reset.
  base::BytesView BlobView(int col) const;
  base::Bytes Blob(int col) const;

 private:
  sqlite3_stmt* st_;
};

// An owned prepared statement, finalized when it goes away.
class sqliteStmt {
 public:
  sqliteStmt() = default;
  sqliteStmt(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  sqliteStmt(sqliteStmt&& o) noexcept;
  sqliteStmt& operator=(sqliteStmt&& o) noexcept;
  sqliteStmt(const sqliteStmt&) = delete;
  sqliteStmt& operator=(const sqliteStmt&) = delete;
  ~sqliteStmt();

  sqlite3_stmt* get() const { return st_; }
  base::Status Bind(std::span<const dbValue> values) { return bind(st_, values); }
  // True with a row to read, false when done.
  base::Result<bool> Step();
  sqliteRow Row() const { return sqliteRow(st_); }
  void Reset();

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

class sqliteDB {
 public:
  // Opens (creating when missing) the database at `path` through `layer`, gives it the 32-byte key
  // with PRAGMA hexkey, and sets exclusive locking, the write-ahead log, full sync, memory for
  // temporary data, secure deletion and foreign keys. A wrong key gives openFailure's error.
  static base::Result<sqliteDB> Open(const std::string& path, base::BytesView key, const std::string& layer);

  sqliteDB() = default;
  sqliteDB(sqliteDB&& o) noexcept;
  sqliteDB& operator=(sqliteDB&& o) noexcept;
  sqliteDB(const sqliteDB&) = delete;
  sqliteDB& operator=(const sqliteDB&) = delete;
  ~sqliteDB();

  bool closed() const { return db_ == nullptr; }
  sqlite3* handle() const { return db_; }

  // The cached statement for this exact text, with the values bound. Fails with errAccountClosed
  // once closed. The caller steps it to the end and resets it before it runs the same text again.
  base::Result<sqlite3_stmt*> stmt(std::string_view sql, std::span<const dbValue> values);
  // Runs one statement to its end.
  base::Status exec(std::string_view sql, std::span<const dbValue> values);
  base::Status exec(std::string_view sql, std::initializer_list<dbValue> values = {}) {
    return exec(sql, std::span<const dbValue>(values.begin(), values.size()));
  }
  // Calls `row` for each row; row functions only read columns (no other statement may run
  // meanwhile on a cached statement still stepping).
  base::Status query(std::string_view sql, std::span<const dbValue> values,
                     const std::function<void(const sqliteRow&)>& row);
  base::Status query(std::string_view sql, std::initializer_list<dbValue> values,
                     const std::function<void(const sqliteRow&)>& row) {
    return query(sql, std::span<const dbValue>(values.begin(), values.size()), row);
  }
  // BEGIN IMMEDIATE, the body, then COMMIT; any failure rolls back. Transactions do not nest.
  base::Status tx(const std::function<base::Status()>& body);
  // A text of several statements without values (schema creation).
  base::Status script(const std::string& sql);
  // A statement outside the cache, for one that must keep stepping while others run.
  base::Result<sqliteStmt> prepare(std::string_view sql);
  // PRAGMA integrity_check: nothing when its only row is "ok", else
  // "client: message database is damaged: <rows joined by "; ">".
  base::Status integrityCheck();

  int64_t changes() const { return db_ ? sqlite3_changes64(db_) : 0; }
  int64_t lastInsertRowID() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

  // Finalizes every cached statement and closes the connection; closing twice is harmless.
  base::Status Close();

 private:
  explicit sqliteDB(sqlite3* db) : db_(db) {}

  struct textHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqliteStmt, textHash, std::equal_to<>> stmts_;
};

}  // namespace velmora::store
