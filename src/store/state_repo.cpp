/*
 * Serves the Repo interface straight from the maps of a State held in memory. Outbox changes go
 * through stateOutbox::change, which edits, saves and rolls back on failure; the other setters
 * alter only memory and call no save. Lookups by id rest on a binary search, so each room's
 * history must stay in ascending id order, which State::addLine maintains. stateRepo and its
 * outbox refer to the same State, which must outlive both.
 */
#include "store/state_repo.h"

#include <algorithm>

#include "store/search_text.h"

namespace velmora::store {

// Whatever edit touches beyond the room's pending list isn't restored by itself: an edit that
// changes the room's History must come with withHistory true, and changes to other members would
// survive a failed save.
base::Status stateOutbox::change(uint64_t room, bool withHistory,
                                 const std::function<void(std::vector<OutboxRecord>&)>& edit) {
  auto it = st_.Pending.find(room);
  bool had = it != st_.Pending.end();
  std::vector<OutboxRecord> before = had ? it->second : std::vector<OutboxRecord>{};
  bool hadHistory = false;
  std::vector<store::Line> history;
  if (withHistory) {
    auto h = st_.History.find(room);
    hadHistory = h != st_.History.end();
    // The copy has to be taken before edit runs, because Accept adds its line to the live history
    // from inside edit.
    if (hadHistory) history = h->second;
  }

  std::vector<OutboxRecord> next = before;
  edit(next);
  // A room without records loses its map entry, so no empty list is left behind in Pending.
  if (next.empty()) st_.Pending.erase(room);
  else st_.Pending[room] = std::move(next);

  base::Status st = save_(st_);
  if (!st.ok()) {
    // Restores absence as well as content: a room that had no entry before gets erased, not left
    // with an empty list.
    if (had) st_.Pending[room] = std::move(before);
    else st_.Pending.erase(room);
    if (withHistory) {
      if (hadHistory) st_.History[room] = std::move(history);
      else st_.History.erase(room);
    }
  }
  return st;
}

static bool holds(const State& st, uint64_t room, const std::string& key) {
  auto it = st.Pending.find(room);
  if (it == st.Pending.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const OutboxRecord& r) { return r.Line.Key == key; });
}

static void removeKey(std::vector<OutboxRecord>& list, const std::string& key) {
  std::erase_if(list, [&](const OutboxRecord& r) { return r.Line.Key == key; });
}

base::Status stateOutbox::Accept(uint64_t room, const std::string& key, const store::Line& line) {
  // Checked before change, so an unknown key adds no history line and causes no save.
  if (!holds(st_, room, key)) return errNoSuchQueued;
  return change(room, true, [&](std::vector<OutboxRecord>& list) {
    // The result is ignored on purpose of order: if the line is already in the history, the queued
    // record must still go.
    st_.addLine(room, line);
    removeKey(list, key);
  });
}

base::Status stateOutbox::Delete(uint64_t room, const std::string& key) {
  if (!holds(st_, room, key)) return errNoSuchQueued;
  return change(room, false, [&](std::vector<OutboxRecord>& list) { removeKey(list, key); });
}

bool stateOutbox::Get(uint64_t room, const std::string& key, OutboxRecord& out) {
  auto it = st_.Pending.find(room);
  if (it != st_.Pending.end()) {
    for (const OutboxRecord& r : it->second) {
      if (r.Line.Key == key) {
        out = r;
        return true;
      }
    }
  }
  // On a miss the caller's record is reset, so nothing from an earlier call stays in it.
  out = OutboxRecord{};
  return false;
}

std::vector<OutboxRecord> stateOutbox::List(uint64_t room) {
  // Room 0 stands for all rooms; their lists are joined in ascending room id, each in its own
  // order.
  if (room != 0) {
    auto it = st_.Pending.find(room);
    return it == st_.Pending.end() ? std::vector<OutboxRecord>{} : it->second;
  }
  std::vector<OutboxRecord> all;
  for (const auto& [r, list] : st_.Pending) all.insert(all.end(), list.begin(), list.end());
  return all;
}

base::Status stateOutbox::Put(const OutboxRecord& rec) {
  return change(rec.Room, false, [&](std::vector<OutboxRecord>& list) {
    for (OutboxRecord& r : list) {
      if (r.Line.Key == rec.Line.Key) {
        // Replacing in place keeps the record's position in the queue; only a new key goes to the
        // end.
        r = rec;
        return;
      }
    }
    list.push_back(rec);
  });
}

stateRepo::stateRepo(State& st, SaveFunc save) : st_(st), outbox_(st, std::move(save)) { st_.init(); }

std::unique_ptr<Repo> newStateRepo(State& st, SaveFunc save) {
  return std::make_unique<stateRepo>(st, std::move(save));
}

std::pair<size_t, bool> stateRepo::index(uint64_t room, uint64_t id) const {
  auto it = st_.History.find(room);
  if (it == st_.History.end()) return {0, false};
  const auto& lines = it->second;
  // With ids 3, 5, 9, asking for 5 gives {1, true}, 6 gives {2, false} and 10 gives {3, false},
  // which is past the end.
  auto pos = std::lower_bound(lines.begin(), lines.end(), id,
                              [](const store::Line& l, uint64_t want) { return l.ID < want; });
  size_t p = size_t(pos - lines.begin());
  return {p, pos != lines.end() && pos->ID == id};
}

static const std::vector<store::Line>& historyOf(const State& st, uint64_t room) {
  // A static empty list lets a reference be returned for an unknown room without inserting an
  // entry into History.
  static const std::vector<store::Line> none;
  auto it = st.History.find(room);
  return it == st.History.end() ? none : it->second;
}

base::Result<bool> stateRepo::AddLine(uint64_t room, const store::Line& line) { return st_.addLine(room, line); }

base::Result<FoundFile> stateRepo::Line(uint64_t room, uint64_t id) {
  auto [p, found] = index(room, id);
  if (!found) return FoundFile{};
  return FoundFile{room, historyOf(st_, room)[p], true};
}

base::Result<std::vector<store::Line>> stateRepo::Last(uint64_t room, int64_t n) {
  const auto& lines = historyOf(st_, room);
  // An n of zero or less, or one not below the size, returns the whole history.
  if (n > 0 && size_t(n) < lines.size()) return std::vector<store::Line>(lines.end() - n, lines.end());
  return lines;
}

base::Result<std::vector<store::Line>> stateRepo::Before(uint64_t room, uint64_t id, int64_t n) {
  const auto& lines = historyOf(st_, room);
  auto [p, found] = index(room, id);
  int64_t start = int64_t(p) - std::max<int64_t>(n, 0);
  if (start < 0) start = 0;
  return std::vector<store::Line>(lines.begin() + start, lines.begin() + int64_t(p));
}

base::Result<std::vector<store::Line>> stateRepo::After(uint64_t room, uint64_t id, int64_t n) {
  const auto& lines = historyOf(st_, room);
  auto [p, found] = index(room, id);
  // Steps past the line itself. When the id is missing, p already points at the first higher one:
  // with ids 3, 5, 9, both After 5 and After 6 start at 9.
  if (found) ++p;
  size_t end = lines.size();
  if (n > 0 && p + size_t(n) < lines.size()) end = p + size_t(n);
  return std::vector<store::Line>(lines.begin() + int64_t(p), lines.begin() + int64_t(end));
}

base::Result<UnreadCounts> stateRepo::CountUnread(uint64_t room, uint64_t after, int64_t notBefore,
                                                  const TextTest& mention) {
  const auto& lines = historyOf(st_, room);
  auto [p, found] = index(room, after);
  if (found) ++p;
  UnreadCounts out;
  // Ascending ids: the first line counted is the lowest.
  for (size_t i = p; i < lines.size(); ++i) {
    const store::Line& l = lines[i];
    if (l.Hidden || l.Own || l.Deleted || l.Time < notBefore) continue;
    if (out.Count++ == 0) out.First = l.ID;
    // Without an Accepts function Mentions stays 0, while Count and First are still filled.
    if (mention.Accepts && mention.Accepts(l.Text)) ++out.Mentions;
  }
  return out;
}

base::Result<FoundFile> stateRepo::FindFile(uint64_t id) {
  for (const auto& [room, lines] : st_.History) {
    auto [p, found] = index(room, id);
    // A line with this id but no File doesn't end the search; the next room is tried.
    if (found && lines[p].File) return FoundFile{room, lines[p], true};
  }
  return FoundFile{};
}

base::Result<std::vector<uint64_t>> stateRepo::Expire(uint64_t room, int64_t before) {
  auto it = st_.History.find(room);
  std::vector<uint64_t> ids;
  if (it == st_.History.end()) return ids;
  auto& lines = it->second;
  size_t k = 0;
  while (k < lines.size() && lines[k].Time < before) ids.push_back(lines[k++].ID);
  if (k == 0) return ids;
  lines = std::vector<store::Line>(lines.begin() + int64_t(k), lines.end());
  return ids;
}

base::Status stateRepo::ClearRoom(uint64_t room) {
  // Only the history goes; the room's pending records, draft and read cursor stay.
  st_.History.erase(room);
  return base::Status::Ok();
}

base::Result<uint64_t> stateRepo::ReadCursor(uint64_t room) {
  auto it = st_.Read.find(room);
  return it == st_.Read.end() ? uint64_t(0) : it->second;
}

base::Status stateRepo::SetReadCursor(uint64_t room, uint64_t id) {
  // Stored as given, so a lower id moves the cursor back.
  st_.Read[room] = id;
  return base::Status::Ok();
}

base::Result<store::Draft> stateRepo::Draft(uint64_t room) {
  auto it = st_.Drafts.find(room);
  return it == st_.Drafts.end() ? store::Draft{} : it->second;
}

base::Result<std::map<uint64_t, store::Draft>> stateRepo::Drafts() { return st_.Drafts; }

base::Status stateRepo::SetDraft(uint64_t room, const store::Draft& d) {
  if (d.Empty()) st_.Drafts.erase(room);
  else st_.Drafts[room] = d;
  return base::Status::Ok();
}

base::Status stateRepo::Enqueue(const OutboxRecord& rec, bool clearDraft) {
  std::optional<store::Draft> draft;
  if (auto it = st_.Drafts.find(rec.Room); clearDraft && it != st_.Drafts.end()) {
    // Taken out before Put so that the one save inside Put writes the queued record and the
    // draft's removal together. If that save fails, change restores the list and the draft is put
    // back below.
    draft = std::move(it->second);
    st_.Drafts.erase(it);
  }
  base::Status st = outbox_.Put(rec);
  if (!st.ok() && draft) st_.Drafts[rec.Room] = std::move(*draft);
  return st;
}

base::Result<MutationResult> stateRepo::ApplyMutation(const Mutation&) { return errNotSupported; }

base::Result<FindResult> stateRepo::Find(const SearchQuery& q) {
  FindResult r;
  std::vector<std::string> words = queryWords(q.Text);
  // A room alone is not a criterion: with Room set and nothing else to match, the result is empty.
  if (q.Limit <= 0 || (words.empty() && q.From.empty() && q.Since == 0 && q.Until == 0 && q.Kind.empty())) {
    return r;
  }
  for (const auto& [room, lines] : st_.History) {
    if (q.Room != 0 && room != q.Room) continue;
    for (const store::Line& l : lines) {
      if (matchQuery(l, q, words)) r.Hits.push_back(Found{room, l});
    }
  }
  // Sorting comes before the cut, so Limit keeps the first hits in sorted order across all rooms
  // searched, not the first ones met.
  sortFound(r.Hits);
  if (r.Hits.size() > size_t(q.Limit)) r.Hits.resize(size_t(q.Limit));
  return r;
}

}  // namespace velmora::store
