// `Repo`: the one storage interface of an opened account's messages and per-room data — lines,
// change events, read cursors, receipts, drafts, the outbox and search — implemented by the message
// database and, for accounts still in the older format, by the state file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "store/line.h"
#include "store/outbox_record.h"
#include "store/state_records.h"

namespace velmora::store {

// The store lacks the feature; not a failure of the store.
inline const base::Error errNotSupported = base::Error::New("client: not supported by this storage format");
inline const base::Error errNoSuchQueued = base::Error::New("client: no such queued message");

// One change event of a stored line, as the messaging layer builds it.
struct Mutation {
  std::string ID;
  uint64_t Room = 0;
  uint64_t Target = 0;
  std::string Kind;
  std::string Author;
  uint64_t Seq = 0;
  std::string Text;
  bool Admin = false;
  bool Agent = false;
  int64_t Time = 0;
  std::string Via;
  bool operator==(const Mutation&) const = default;
};

enum class MutationResult : int {
  kNone = 0,
  MutationApplied = 1,
  MutationWaiting = 2,
  MutationDuplicate = 3,
  MutationRejected = 4,
};

// One member's read receipt in a room.
struct Receipt {
  std::string Name;
  uint64_t UpTo = 0;
  int64_t Time = 0;
  bool Agent = false;
  bool operator==(const Receipt&) const = default;
};

struct SearchQuery {
  uint64_t Room = 0;
  std::string Text;
  std::string From;
  int64_t Since = 0;
  int64_t Until = 0;
  std::string Kind;
  int64_t Limit = 0;
};

struct Found {
  uint64_t Room = 0;
  store::Line Line;
};

struct FindResult {
  std::vector<Found> Hits;
  bool Cut = false;
};

struct IndexProgress {
  bool Building = false;
  int64_t Done = 0;
  int64_t Total = 0;
  bool operator==(const IndexProgress&) const = default;
};

// A test of line texts with a cheap first sieve: a store may leave out every text that lacks
// `Needle` (ASCII letters compared without case), so each text `Accepts` takes must contain it;
// `Accepts` itself must answer rightly for any text. No `Accepts`: no text is taken.
struct TextTest {
  std::string Needle;
  std::function<bool(std::string_view text)> Accepts;
  // Set by MentionTest (store/mention.h): `Accepts` is the mention rule for this login, so a store
  // that keeps mention counts for it may answer from them. Empty for any other test.
  std::string Login;
};

// The unread lines of a room as the store counts them, with the lowest id among them (0: none).
struct UnreadCounts {
  int64_t Count = 0;
  int64_t Mentions = 0;
  uint64_t First = 0;
  bool operator==(const UnreadCounts&) const = default;
};

// The outbox part of the store.
class Outbox {
 public:
  virtual ~Outbox() = default;
  virtual base::Status Accept(uint64_t room, const std::string& key, const store::Line& line) = 0;
  virtual base::Status Delete(uint64_t room, const std::string& key) = 0;
  // Reports no error: a failed read goes to the store's error hook and reads as not found.
  virtual bool Get(uint64_t room, const std::string& key, OutboxRecord& out) = 0;
  virtual std::vector<OutboxRecord> List(uint64_t room) = 0;
  virtual base::Status Put(const OutboxRecord& rec) = 0;
};

struct FoundFile {
  uint64_t Room = 0;
  store::Line Line;
  bool Found = false;
};

class Repo : public Outbox {
 public:
  virtual base::Result<bool> AddLine(uint64_t room, const store::Line& line) = 0;
  virtual base::Result<std::vector<store::Line>> After(uint64_t room, uint64_t id, int64_t n) = 0;
  virtual base::Result<MutationResult> ApplyMutation(const Mutation& m) = 0;
  virtual base::Result<std::vector<store::Line>> Before(uint64_t room, uint64_t id, int64_t n) = 0;
  virtual base::Status ClearRoom(uint64_t room) = 0;
  virtual base::Status Close() = 0;
  virtual base::Result<store::Draft> Draft(uint64_t room) = 0;
  virtual base::Result<std::map<uint64_t, store::Draft>> Drafts() = 0;
  // Queues a new record; with clearDraft (the composer's own draft being sent) the room's draft is
  // deleted in the same step, so that a crash cannot leave both the message and its draft to send again.
  virtual base::Status Enqueue(const OutboxRecord& rec, bool clearDraft = false) = 0;
  virtual base::Result<std::vector<uint64_t>> Expire(uint64_t room, int64_t before) = 0;
  virtual base::Result<FindResult> Find(const SearchQuery& q) = 0;
  virtual base::Result<FoundFile> FindFile(uint64_t id) = 0;
  virtual base::Result<store::IndexProgress> IndexProgress() = 0;
  virtual base::Result<std::vector<store::Line>> Last(uint64_t room, int64_t n) = 0;
  // Found is false (and no error) when the room holds no line with that id.
  virtual base::Result<FoundFile> Line(uint64_t room, uint64_t id) = 0;
  virtual base::Result<std::vector<store::Line>> Pinned(uint64_t room) = 0;
  virtual base::Result<uint64_t> ReadCursor(uint64_t room) = 0;
  virtual base::Result<std::vector<Receipt>> Receipts(uint64_t room) = 0;
  // The lines of one room (every room for 0) that `Find` gives for a text alone.
  virtual base::Result<std::vector<store::Line>> Search(uint64_t room, const std::string& text, int64_t limit) {
    VELMORA_ASSIGN_OR_RETURN(FindResult r, Find(SearchQuery{.Room = room, .Text = text, .Limit = limit}));
    std::vector<store::Line> out;
    for (Found& h : r.Hits) out.push_back(std::move(h.Line));
    return out;
  }
  virtual base::Status SetDraft(uint64_t room, const store::Draft& d) = 0;
  virtual base::Status SetReadCursor(uint64_t room, uint64_t id) = 0;
  virtual base::Result<bool> SetReceipt(uint64_t room, const Receipt& r) = 0;

  // Counts the room's lines with ids above `after` that are not hidden, not own, not deleted and
  // not older than `notBefore` (ms), and how many of them `mention` takes. The stores answer
  // without building the lines (the database store from counts it keeps, when `after` is the room's
  // read cursor and `mention` is empty or the account's own MentionTest); this plain form, for
  // other stores, reads them all.
  virtual base::Result<UnreadCounts> CountUnread(uint64_t room, uint64_t after, int64_t notBefore,
                                                 const TextTest& mention) {
    VELMORA_ASSIGN_OR_RETURN(std::vector<store::Line> lines, After(room, after, 0));
    UnreadCounts out;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (it->Hidden || it->Own || it->Deleted || it->Time < notBefore) continue;
      ++out.Count;
      if (mention.Accepts && mention.Accepts(it->Text)) ++out.Mentions;
      out.First = it->ID;
    }
    return out;
  }
};

}  // namespace velmora::store
