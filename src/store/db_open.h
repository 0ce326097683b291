// What an account needs of the message database: a store that can also check its own integrity,
// opened at a path under the account's database key (the page-encryption layer is "velmora").
#pragma once

#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "store/repo.h"

namespace velmora::store {

inline const base::Error errNewerDatabase =
    base::Error::New("client: the message database is from a newer version of Velmora");

class DBStore : public Repo {
 public:
  // SQLite's integrity check of the whole file.
  virtual base::Status check() = 0;
};

// The store keeps unread counts with the mentions of `login`, the account's own.
base::Result<std::unique_ptr<DBStore>> openDB(const std::string& path, base::BytesView key,
                                              const std::string& login = "");
// A new, empty database that lives in memory only, gone when the store closes: the history of an
// account whose database file must be left as it was found.
base::Result<std::unique_ptr<DBStore>> openMemoryDB(base::BytesView key, const std::string& login = "");

}  // namespace velmora::store
