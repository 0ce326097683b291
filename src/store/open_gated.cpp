// Opening an account for the program, with the host's gate over the search backfill, and the full
// rebuild of the search index.
#include "store/account.h"
#include "store/db_repo.h"

namespace velmora::store {

base::Result<std::unique_ptr<Account>> OpenAccountGated(const std::string& path, base::BytesView passphrase,
                                                        std::shared_ptr<IndexGate> gate) {
  VELMORA_ASSIGN_OR_RETURN(std::unique_ptr<Account> a, openAccount(path, passphrase));
  if (auto* db = dynamic_cast<dbRepo*>(a->db_)) {
    db->setGate(std::move(gate));
    db->startIndexing();
  }
  return a;
}

base::Status Account::Reindex(const std::function<void(const store::IndexProgress&)>& progress) {
  auto* db = dynamic_cast<dbRepo*>(db_);
  if (db == nullptr) return errNotSupported;
  VELMORA_TRY(db->rebuildIndex());
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(bool more, db->indexStep(indexBatchLines));
    base::Result<store::IndexProgress> p = db->IndexProgress();
    if (p.ok() && progress) progress(*p);
    if (!more) return base::Status::Ok();
  }
}

}  // namespace velmora::store
