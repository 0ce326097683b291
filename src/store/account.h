// `Account`: one opened account — its lock, its vault, the in-memory State shared with the session,
// and its message store (the database in format 2; the State itself when a move to the database
// failed). Closing is final; a later open builds a new Account.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "store/account_files.h"
#include "store/db_open.h"
#include "store/index_gate.h"
#include "store/repo.h"
#include "store/state.h"
#include "store/vault.h"

namespace velmora::store {

inline const base::Error errAccountClosed = base::Error::New("client: the account is closed");
inline const base::Error errAccountExists = base::Error::New("client: an account already exists here");
// The warning of a database account whose history file was gone at opening (a new, empty one is made).
inline constexpr std::string_view kHistoryFileMissing =
    "Файл истории сообщений не найден, открыта пустая история";
inline const base::Error errOldFormat = base::Error::New("client: the account already uses the old format");

class Account {
 public:
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  store::State& State() { return *st_; }
  std::shared_ptr<store::State> SharedState() { return st_; }
  store::Repo* Repo() { return repo_.get(); }
  std::shared_ptr<store::Repo> SharedRepo() { return repo_; }
  const std::string& Path() const { return path_; }
  int Format() const { return db_ ? 2 : 1; }
  // Text for the user: the account runs on its state file because the move to the database failed,
  // or its history file was missing and the history starts empty.
  const std::string& Warning() const { return warning_; }

  base::Status Save(const store::State& st);
  base::Status Rekey(base::BytesView passphrase);
  base::Status Check();
  base::Status Close();
  base::Status Erase();

  // Drops the search index and indexes every line again in the caller's thread, calling `progress`
  // (may be empty) after each step; errNotSupported on the state-file store.
  base::Status Reindex(const std::function<void(const store::IndexProgress&)>& progress);
  // Rewrites a database account as a format-1 state file (the newest 2000 lines of each room) and
  // closes it; returns how many lines did not fit.
  base::Result<int64_t> Downgrade();

  friend base::Result<std::unique_ptr<Account>> CreateAccount(const std::string& path, base::BytesView passphrase,
                                                              store::State st);
  friend base::Result<std::unique_ptr<Account>> openAccount(const std::string& path, base::BytesView passphrase);
  friend base::Result<std::unique_ptr<Account>> OpenAccountGated(const std::string& path, base::BytesView passphrase,
                                                                 std::shared_ptr<IndexGate> gate);

 private:
  Account(std::string path, LockFile lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  void release();
  // The move of a format-1 account into the database; `old` is the state file as read.
  base::Status migrate(base::BytesView old);
  void removeBackup();

  std::mutex mu_;
  bool closed_ = false;
  std::string path_;
  LockFile lock_;
  Vault vault_;
  std::shared_ptr<store::State> st_ = std::make_shared<store::State>();
  std::shared_ptr<store::Repo> repo_;
  DBStore* db_ = nullptr;  // repo_ when it is the database
  std::string warning_;
};

base::Result<std::unique_ptr<Account>> CreateAccount(const std::string& path, base::BytesView passphrase,
                                                     store::State st);
base::Result<std::unique_ptr<Account>> openAccount(const std::string& path, base::BytesView passphrase);
// The program's open: openAccount, then the host's gate (may be null) for the search backfill, which
// starts when lines wait for it.
base::Result<std::unique_ptr<Account>> OpenAccountGated(const std::string& path, base::BytesView passphrase,
                                                        std::shared_ptr<IndexGate> gate);

}  // namespace velmora::store
