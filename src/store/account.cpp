#include "store/account.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/random.h"
#include "store/migrate.h"
#include "store/state_repo.h"

namespace velmora::store {
namespace {

constexpr uint64_t kZeroCap = 0x4000000;  // 64 MiB

bool emptyBesideLog(const std::string& db) {
  std::error_code ec, walEc;
  uintmax_t size = std::filesystem::file_size(db, ec);
  uintmax_t wal = std::filesystem::file_size(db + "-wal", walEc);
  return !ec && size == 0 && !walEc && wal > 0;
}

}  // namespace

Account::~Account() { release(); }

void Account::release() {
  std::lock_guard lock(mu_);
  closed_ = true;
  lock_.Close();
}

base::Status Account::Save(const store::State& st) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return errAccountClosed;
  }
  return vault_.Save(st);
}

base::Status Account::Rekey(base::BytesView passphrase) {
  // The new key is taken only once the vault under it is on disk: a failed write must leave the old
  // passphrase in force, or the next ordinary save would lock the user out with one they were told
  // was not saved.
  Vault next = vault_;
  VELMORA_TRY(next.Rekey(passphrase));
  VELMORA_TRY(next.Save(*st_));
  vault_ = next;
  return base::Status::Ok();
}

base::Status Account::Check() {
  if (db_) return db_->check();
  return base::Status::Ok();
}

base::Status Account::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  base::Status st;
  if (repo_) st = repo_->Close();
  release();
  return st;
}

base::Status Account::Erase() {
  base::Status vaultErr = vault_.Erase();
  if (repo_) repo_->Close().IgnoreError();
  std::string b = base(path_);
  std::string db = b + ".db", dbTmp = b + ".db.tmp";
  for (const std::string& p : {db, db + "-wal", db + "-shm", db + "-journal", dbTmp, dbTmp + "-wal",
                               dbTmp + "-shm", dbTmp + "-journal"}) {
    zeroFile(p, kZeroCap);
  }
  base::Status dbErr = removeDB(db);
  removeDB(dbTmp).IgnoreError();
  std::string backup = b + ".v1.bak";
  if (fileExists(backup)) {
    zeroFile(backup);
    ::unlink(backup.c_str());
  }
  release();
  ::unlink((b + ".lock").c_str());
  return vaultErr.ok() ? dbErr : vaultErr;
}

base::Result<std::unique_ptr<Account>> CreateAccount(const std::string& path, base::BytesView passphrase,
                                                     store::State st) {
  VELMORA_ASSIGN_OR_RETURN(LockFile lock, acquire(path));
  std::unique_ptr<Account> a(new Account(path, std::move(lock)));
  if (fileExists(path)) return errAccountExists;  // the destructor releases the lock
  std::string db = base(path) + ".db";
  removeDB(db).IgnoreError();
  st.init();
  st.DBKey = base::RandomBytes(32);
  st.Format = 2;
  VELMORA_ASSIGN_OR_RETURN(std::unique_ptr<DBStore> store, openDB(db, st.DBKey, st.Username));
  VELMORA_ASSIGN_OR_RETURN(Vault v, NewVault(path, passphrase));
  v.setFormat(2);
  if (base::Status saved = v.Save(st); !saved.ok()) {
    store->Close().IgnoreError();
    removeDB(db).IgnoreError();
    return saved.error();
  }
  a->vault_ = std::move(v);
  *a->st_ = std::move(st);
  a->db_ = store.get();
  a->repo_ = std::move(store);
  return a;
}

base::Result<std::unique_ptr<Account>> openAccount(const std::string& path, base::BytesView passphrase) {
  VELMORA_ASSIGN_OR_RETURN(LockFile lock, acquire(path));
  std::unique_ptr<Account> a(new Account(path, std::move(lock)));
  VELMORA_ASSIGN_OR_RETURN(base::Bytes bytes, readFile(path));
  VELMORA_ASSIGN_OR_RETURN(auto opened, openVault(path, bytes, passphrase));
  a->vault_ = std::move(opened.first);
  *a->st_ = std::move(opened.second);
  std::string b = base(path);
  removeDB(b + ".db.tmp").IgnoreError();
  if (a->st_->Format > 1) {
    // The database layer makes a missing file anew and empty; the user must hear of the loss.
    bool missing = !fileExists(b + ".db");
    // An empty main file beside a log is a damaged database, not a new one: both stay as found for
    // whoever can mend them, and this run's history starts empty in memory.
    bool damaged = !missing && emptyBesideLog(b + ".db");
    VELMORA_ASSIGN_OR_RETURN(std::unique_ptr<DBStore> store,
                             damaged ? openMemoryDB(a->st_->DBKey, a->st_->Username)
                                     : openDB(b + ".db", a->st_->DBKey, a->st_->Username));
    if (missing || damaged) a->warning_ = std::string(kHistoryFileMissing);
    std::string backup = b + ".v1.bak";
    if (!damaged && fileExists(backup)) {
      if (base::Status ok = store->check(); !ok.ok()) {
        store->Close().IgnoreError();
        return ok.error();
      }
      zeroFile(backup);
      ::unlink(backup.c_str());
    }
    a->db_ = store.get();
    a->repo_ = std::move(store);
    return a;
  }
  // Format 1: move into a new database. A failed move leaves the account working on its state file,
  // and the next open tries again; once the State has become format 2 there is no way back to it.
  removeDB(b + ".db").IgnoreError();
  base::Status moved = a->migrate(bytes);
  if (moved.ok()) return a;
  if (moved.Is(errSimulatedCrash) || a->st_->Format > 1) return moved.error();
  Account* raw = a.get();
  a->repo_ = newStateRepo(*a->st_, [raw](const store::State& s) { return raw->vault_.Save(s); });
  a->warning_ = "Перенос истории в новое хранилище не удался, повторим при следующем входе: " + moved.error().Text();
  return a;
}

}  // namespace velmora::store
