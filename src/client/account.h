// `Account`: one opened account — its lock, its vault, the in-memory State shared with the session,
// and its message store (the database in format 2; the State itself when a move to the database
// failed). Closing is final; a later open builds a new Account.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "client/account_files.h"
#include "client/db_open.h"
#include "client/repo.h"
#include "client/state.h"
#include "client/vault.h"

namespace velmora::client {

inline const base::Error errAccountClosed = base::Error::New("client: the account is closed");
inline const base::Error errAccountExists = base::Error::New("client: an account already exists here");

class Account {
 public:
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  client::State& State() { return *st_; }
  std::shared_ptr<client::State> SharedState() { return st_; }
  client::Repo* Repo() { return repo_.get(); }
  std::shared_ptr<client::Repo> SharedRepo() { return repo_; }
  const std::string& Path() const { return path_; }
  int Format() const { return db_ ? 2 : 1; }
  // Text for the user when the account runs on its state file because the move to the database failed.
  const std::string& Warning() const { return warning_; }

  base::Status Save(const client::State& st);
  base::Status Rekey(base::BytesView passphrase);
  base::Status Check();
  base::Status Close();
  base::Status Erase();

  friend base::Result<std::unique_ptr<Account>> CreateAccount(const std::string& path, base::BytesView passphrase,
                                                              client::State st);
  friend base::Result<std::unique_ptr<Account>> openAccount(const std::string& path, base::BytesView passphrase);

 private:
  Account(std::string path, LockFile lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  void release();

  std::mutex mu_;
  bool closed_ = false;
  std::string path_;
  LockFile lock_;
  Vault vault_;
  std::shared_ptr<client::State> st_ = std::make_shared<client::State>();
  std::shared_ptr<client::Repo> repo_;
  DBStore* db_ = nullptr;  // repo_ when it is the database
  std::string warning_;
};

base::Result<std::unique_ptr<Account>> CreateAccount(const std::string& path, base::BytesView passphrase,
                                                     client::State st);
base::Result<std::unique_ptr<Account>> openAccount(const std::string& path, base::BytesView passphrase);

}  // namespace velmora::client
