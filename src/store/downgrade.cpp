// The way back from the database to a format-1 state file. Only what format 1 can hold survives:
// the newest lines of each room, the outbox, drafts and read cursors; receipts, link records, change
// events and the search index are lost.
#include <algorithm>

#include "store/account.h"
#include "store/db_repo.h"

namespace velmora::store {

base::Result<int64_t> Account::Downgrade() {
  auto* db = dynamic_cast<dbRepo*>(db_);
  if (db == nullptr) return errOldFormat;
  store::State copy = *st_;
  copy.History.clear();
  copy.Pending.clear();
  copy.Drafts.clear();
  copy.Read.clear();
  copy.Format = 0;
  copy.DBKey.clear();
  copy.ReadInit = true;

  int64_t dropped = 0;
  VELMORA_ASSIGN_OR_RETURN(std::vector<uint64_t> rooms, db->rooms());
  for (uint64_t room : rooms) {
    VELMORA_ASSIGN_OR_RETURN(std::vector<store::Line> lines, db->Last(room, 0));
    std::erase_if(lines, [](const store::Line& l) { return l.Deleted; });
    if (lines.size() > kHistoryCap) {
      dropped += int64_t(lines.size() - kHistoryCap);
      lines.erase(lines.begin(), lines.end() - kHistoryCap);
    }
    for (store::Line& l : lines) l.Edited = false;
    if (!lines.empty()) copy.History[room] = std::move(lines);
  }

  // The outbox read reports its failure through the store's hook.
  base::Status listErr;
  db->setOnErr([&](const base::Error& e) {
    if (listErr.ok()) listErr = e;
  });
  std::vector<OutboxRecord> queued = db->List(0);
  db->setOnErr(nullptr);
  VELMORA_TRY(listErr);
  for (OutboxRecord& rec : queued) copy.Pending[rec.Room].push_back(std::move(rec));
  VELMORA_ASSIGN_OR_RETURN(copy.Drafts, db->Drafts());
  VELMORA_ASSIGN_OR_RETURN(copy.Read, db->cursors());

  Vault v = vault_;
  v.setFormat(1);
  VELMORA_TRY(v.Save(copy));

  repo_->Close().IgnoreError();
  removeDB(base(path_) + ".db").IgnoreError();
  release();
  return dropped;
}

}  // namespace velmora::store
