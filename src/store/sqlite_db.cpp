#include "store/sqlite_db.h"

#include <sodium.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "base/format.h"
#include "store/account.h"
#include "store/vfs.h"

namespace velmora::store {

base::Error sqliteError(sqlite3* db, int rc) {
  int extended = db ? sqlite3_extended_errcode(db) : rc;
  // The handle remembers its latest error, which may belong to another call, so its extended code
  // counts only if the low byte agrees. With rc 19, a stored 787 (3 * 256 + 19) is kept, while a
  // stored 0 is replaced by rc.
  if ((extended & 0xff) != (rc & 0xff)) extended = rc;
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return base::Error::WithDetail(std::move(text), sqliteCode{rc & 0xff, extended});
}

bool isNotADatabase(const base::Error& err) {
  const sqliteCode* c = err.As<sqliteCode>();
  return c && c->primary == SQLITE_NOTADB;
}

base::Error openFailure(const base::Error& err) {
  // Both errors are wrapped, so a caller can test for errDBKeyMismatch and still find the
  // sqliteCode.
  if (isNotADatabase(err)) return base::Errorf("%w: %w", errDBKeyMismatch, err);
  return err;
}

std::string fileURI(const std::string& absolutePath, const std::string& layer) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(absolutePath.size() + 16);
  for (char ch : absolutePath) {
    // Unsigned, because a negative char from a UTF-8 byte would make c >> 4 a negative index into
    // kHex. Escaping goes byte by byte: 0xD0 becomes %D0.
    unsigned char c = static_cast<unsigned char>(ch == '\\' ? '/' : ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      escaped.push_back(static_cast<char>(c));
    } else {
      escaped.push_back('%');
      escaped.push_back(kHex[c >> 4]);
      escaped.push_back(kHex[c & 15]);
    }
  }
  if (!escaped.empty() && escaped[0] == '/') escaped.insert(0, "//");
  return "file:" + escaped + "?vfs=" + layer;
}

base::Result<std::string> dbURI(const std::string& path, const std::string& layer) {
  std::error_code ec;
  // A relative path is resolved against the current directory; the file need not exist yet.
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return base::Errorf("client: %q: %s", path, ec.message());
  return fileURI(abs.string(), layer);
}

base::Status bind(sqlite3_stmt* st, std::span<const dbValue> values) {
  int i = 0;
  for (const dbValue& v : values) {
    i++;
    int rc = SQLITE_OK;
    switch (v.kind()) {
      case dbValue::Kind::null:
        rc = sqlite3_bind_null(st, i);
        break;
      case dbValue::Kind::integer:
        rc = sqlite3_bind_int64(st, i, v.integer());
        break;
      case dbValue::Kind::text:
        // An empty view may hold a null pointer, which SQLite would bind as NULL, so "" stands in
        // and the value stays an empty TEXT.
        rc = sqlite3_bind_text64(st, i, v.str().data() ? v.str().data() : "", v.str().size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
      case dbValue::Kind::blob:
        // A null pointer would bind NULL; an empty byte string is a BLOB of length zero.
        rc = v.str().empty() ? sqlite3_bind_zeroblob(st, i, 0)
                             : sqlite3_bind_blob64(st, i, v.str().data(), v.str().size(), SQLITE_TRANSIENT);
        break;
    }
    // Stops at the first failure with the earlier parameters already bound; stmt clears them for
    // cached statements.
    if (rc != SQLITE_OK) return sqliteError(sqlite3_db_handle(st), rc);
  }
  return base::Status::Ok();
}

std::string sqliteRow::Text(int col) const {
  // The order matters: sqlite3_column_text may convert the value, and the byte count must be that
  // of the converted text. The integer -7 gives "-7" and 2. NULL reads as an empty string, so only
  // IsNull tells the two apart.
  const unsigned char* p = sqlite3_column_text(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

base::BytesView sqliteRow::BlobView(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  // SQLite returns a null pointer for a zero-length BLOB as well as for NULL; both give an empty
  // view.
  if (!p || n <= 0) return {};
  return base::BytesView(static_cast<const uint8_t*>(p), static_cast<size_t>(n));
}

base::Bytes sqliteRow::Blob(int col) const {
  base::BytesView v = BlobView(col);
  return base::Bytes(v.begin(), v.end());
}

sqliteStmt::sqliteStmt(sqliteStmt&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), st_(std::exchange(o.st_, nullptr)) {}

sqliteStmt& sqliteStmt::operator=(sqliteStmt&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(st_);
    db_ = std::exchange(o.db_, nullptr);
    st_ = std::exchange(o.st_, nullptr);
  }
  return *this;
}

// Finalizing a null statement does nothing, which is why moves leave null behind in the source.
sqliteStmt::~sqliteStmt() { sqlite3_finalize(st_); }

base::Result<bool> sqliteStmt::Step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqliteError(db_, rc);
}

void sqliteStmt::Reset() {
  // The result is dropped because it only repeats the error of the last step. A reset keeps the
  // bound values, hence the separate clearing.
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

sqliteDB::sqliteDB(sqliteDB&& o) noexcept : db_(std::exchange(o.db_, nullptr)), stmts_(std::move(o.stmts_)) {}

sqliteDB& sqliteDB::operator=(sqliteDB&& o) noexcept {
  if (this != &o) {
    // The old connection goes first, together with its own cached statements, before the new pair
    // moves in.
    Close().IgnoreError();
    db_ = std::exchange(o.db_, nullptr);
    stmts_ = std::move(o.stmts_);
  }
  return *this;
}

sqliteDB::~sqliteDB() { Close().IgnoreError(); }

base::Result<sqliteDB> sqliteDB::Open(const std::string& path, base::BytesView key, const std::string& layer) {
  // The URI names the layer, and SQLite refuses a vfs it does not know, so registration comes
  // before opening.
  VELMORA_TRY(registerDB());
  // Checked before SQLite is called, so a key of the wrong length creates no file.
  if (key.size() != 32) return errBadDBKey;
  VELMORA_ASSIGN_OR_RETURN(std::string uri, dbURI(path, layer));
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle. It holds the error text, so it is read first
    // and closed afterwards.
    base::Error err = sqliteError(raw, rc);
    sqlite3_close_v2(raw);
    return err;
  }
  sqliteDB db(raw);
  sqlite3_extended_result_codes(raw, 1);

  // The key exists in the clear only in this text, which is wiped as soon as SQLite has run it.
  static constexpr std::string_view kPragmas =
      "';PRAGMA locking_mode=EXCLUSIVE;PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;"
      "PRAGMA temp_store=MEMORY;PRAGMA secure_delete=ON;PRAGMA foreign_keys=ON;";
  std::string text = "PRAGMA hexkey='";
  text.reserve(text.size() + 64 + kPragmas.size() + 1);
  static constexpr char kHex[] = "0123456789abcdef";
  for (uint8_t b : key) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  text.append(kPragmas);
  base::Status st = db.script(text);
  sodium_memzero(text.data(), text.size());
  if (!st.ok()) return openFailure(st.error());
  return db;
}

base::Result<sqlite3_stmt*> sqliteDB::stmt(std::string_view sql, std::span<const dbValue> values) {
  if (!db_) return errAccountClosed;
  // The key is the exact text, and entries stay until Close. Values belong in parameters: written
  // into the text, each new value would add another statement.
  auto it = stmts_.find(sql);
  if (it == stmts_.end()) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                                nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      return sqliteError(db_, rc);
    }
    it = stmts_.emplace(std::string(sql), sqliteStmt(db_, raw)).first;
  }
  sqlite3_stmt* st = it->second.get();
  // Clears what was bound before the failure, so the cached statement holds no stale values at its
  // next use.
  if (auto b = bind(st, values); !b.ok()) {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return b.error();
  }
  return st;
}

base::Status sqliteDB::exec(std::string_view sql, std::span<const dbValue> values) {
  VELMORA_ASSIGN_OR_RETURN(sqlite3_stmt * st, stmt(sql, values));
  base::Status result;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) result = sqliteError(db_, rc);
  rc = sqlite3_reset(st);
  // After a failed step, reset returns the same error again, so its result counts only when
  // stepping went well.
  if (result.ok() && rc != SQLITE_OK) result = sqliteError(db_, rc);
  sqlite3_clear_bindings(st);
  return result;
}

base::Status sqliteDB::query(std::string_view sql, std::span<const dbValue> values,
                             const std::function<void(const sqliteRow&)>& row) {
  VELMORA_ASSIGN_OR_RETURN(sqlite3_stmt * st, stmt(sql, values));
  base::Status result;
  int rc;
  // One row object serves the whole loop and reads whichever row the statement stands on. If a
  // later step fails, the rows already handed to the callback are not taken back.
  sqliteRow r(st);
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(r);
  if (rc != SQLITE_DONE) result = sqliteError(db_, rc);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return result;
}

base::Status sqliteDB::tx(const std::function<base::Status()>& body) {
  if (!db_) return errAccountClosed;
  // IMMEDIATE takes the write lock now, so a conflict shows before the body has run. A failed
  // BEGIN returns here, past the rollback below; a nested call therefore leaves the outer
  // transaction open.
  VELMORA_TRY(exec("BEGIN IMMEDIATE"));
  base::Status st = body();
  if (st.ok()) {
    // A failed COMMIT can leave the transaction open, as with a violated deferred foreign key, so
    // it falls through to the rollback. The caller gets the first error, not the rollback's.
    st = exec("COMMIT");
    if (st.ok()) return st;
  }
  // Some failures end the transaction themselves; roll back only what is still open.
  if (db_ && !sqlite3_get_autocommit(db_)) exec("ROLLBACK").IgnoreError();
  return st;
}

base::Status sqliteDB::script(const std::string& sql) {
  if (!db_) return errAccountClosed;
  // Stops at the first failing statement; outside a transaction the ones before it stay done.
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return sqliteError(db_, rc);
  return base::Status::Ok();
}

// The caller owns the statement and must let it go before Close, which otherwise returns an error.
base::Result<sqliteStmt> sqliteDB::prepare(std::string_view sql) {
  if (!db_) return errAccountClosed;
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return sqliteError(db_, rc);
  }
  return sqliteStmt(db_, raw);
}

base::Status sqliteDB::integrityCheck() {
  std::vector<std::string> rows;
  // If the check itself can't run to its end, SQLite's own error comes back instead of
  // errDBDamaged.
  VELMORA_TRY(query("PRAGMA integrity_check", {}, [&](const sqliteRow& r) { rows.push_back(r.Text(0)); }));
  if (rows.size() == 1 && rows[0] == "ok") return base::Status::Ok();
  std::string joined;
  for (const std::string& r : rows) {
    if (!joined.empty()) joined += "; ";
    joined += r;
  }
  return base::Errorf("%w: %s", errDBDamaged, joined);
}

base::Status sqliteDB::Close() {
  if (!db_) return base::Status::Ok();
  // sqlite3_close refuses while statements are alive, so the cached ones are finalized first. db_
  // is cleared before the attempt: even if closing fails, this object counts as closed.
  stmts_.clear();
  sqlite3* db = std::exchange(db_, nullptr);
  int rc = sqlite3_close(db);
  if (rc == SQLITE_OK) return base::Status::Ok();
  base::Error err = sqliteError(db, rc);
  // Statements prepared outside the cache still live: the handle goes once they are finalized.
  sqlite3_close_v2(db);
  return err;
}

}  // namespace velmora::store
