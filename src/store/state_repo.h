// The state-file store: everything kept inside the account's State (the older single-file format).
// It has no lock of its own — every call comes under the client's lock, which guards the State —
// and its outbox operations save the state file themselves, undoing their change when saving fails.
#pragma once

#include <functional>
#include <memory>

#include "store/repo.h"
#include "store/state.h"

namespace velmora::store {

using SaveFunc = std::function<base::Status(const State&)>;

// The outbox kept in the State's "pending" map, each room's records in the order first put.
class stateOutbox : public Outbox {
 public:
  stateOutbox(State& st, SaveFunc save) : st_(st), save_(std::move(save)) {}

  base::Status Accept(uint64_t room, const std::string& key, const store::Line& line) override;
  base::Status Delete(uint64_t room, const std::string& key) override;
  bool Get(uint64_t room, const std::string& key, OutboxRecord& out) override;
  std::vector<OutboxRecord> List(uint64_t room) override;
  base::Status Put(const OutboxRecord& rec) override;

 protected:
  State& st_;
  SaveFunc save_;

 private:
  // Applies `edit` to a copy of the room's list and saves; on a failed save the list (and, with
  // `withHistory`, the room's history) is put back as it was.
  base::Status change(uint64_t room, bool withHistory, const std::function<void(std::vector<OutboxRecord>&)>& edit);
};

class stateRepo final : public Repo {
 public:
  stateRepo(State& st, SaveFunc save);

  base::Status Accept(uint64_t room, const std::string& key, const store::Line& line) override {
    return outbox_.Accept(room, key, line);
  }
  base::Status Delete(uint64_t room, const std::string& key) override { return outbox_.Delete(room, key); }
  bool Get(uint64_t room, const std::string& key, OutboxRecord& out) override { return outbox_.Get(room, key, out); }
  std::vector<OutboxRecord> List(uint64_t room) override { return outbox_.List(room); }
  base::Status Put(const OutboxRecord& rec) override { return outbox_.Put(rec); }

  base::Result<bool> AddLine(uint64_t room, const store::Line& line) override;
  base::Result<std::vector<store::Line>> After(uint64_t room, uint64_t id, int64_t n) override;
  base::Result<MutationResult> ApplyMutation(const Mutation& m) override;
  base::Result<std::vector<store::Line>> Before(uint64_t room, uint64_t id, int64_t n) override;
  base::Status ClearRoom(uint64_t room) override;
  base::Status Close() override { return base::Status::Ok(); }
  base::Result<store::Draft> Draft(uint64_t room) override;
  base::Result<std::map<uint64_t, store::Draft>> Drafts() override;
  base::Status Enqueue(const OutboxRecord& rec, bool clearDraft) override;
  base::Result<std::vector<uint64_t>> Expire(uint64_t room, int64_t before) override;
  base::Result<FindResult> Find(const SearchQuery& q) override;
  base::Result<FoundFile> FindFile(uint64_t id) override;
  base::Result<store::IndexProgress> IndexProgress() override { return store::IndexProgress{}; }
  base::Result<std::vector<store::Line>> Last(uint64_t room, int64_t n) override;
  base::Result<FoundFile> Line(uint64_t room, uint64_t id) override;
  base::Result<std::vector<store::Line>> Pinned(uint64_t) override { return std::vector<store::Line>{}; }
  base::Result<uint64_t> ReadCursor(uint64_t room) override;
  base::Result<std::vector<Receipt>> Receipts(uint64_t) override { return errNotSupported; }
  base::Status SetDraft(uint64_t room, const store::Draft& d) override;
  base::Status SetReadCursor(uint64_t room, uint64_t id) override;
  base::Result<bool> SetReceipt(uint64_t, const Receipt&) override { return errNotSupported; }
  base::Result<UnreadCounts> CountUnread(uint64_t room, uint64_t after, int64_t notBefore,
                                         const TextTest& mention) override;

 private:
  // The first position in the room's history whose id is not below `id`, and whether it is `id`.
  std::pair<size_t, bool> index(uint64_t room, uint64_t id) const;

  State& st_;
  stateOutbox outbox_;
};

std::unique_ptr<Repo> newStateRepo(State& st, SaveFunc save);

}  // namespace velmora::store
