// Change events of stored lines: storing an event, folding a line anew from the line as first
// stored and its accepted events, and the expiry of old lines with their events.
#include "base/json.h"
#include "store/db_repo.h"
#include "store/mutations.h"

namespace velmora::store {
namespace {

// The attributes of an event without a column of their own, each left out when zero.
std::string eventMeta(const Mutation& m) {
  // An event with nothing to keep here is stored as {}. The key names must stay the ones readMeta
  // looks for, since recompute reads stored bodies back at each fold.
  base::OrderedJson j = base::OrderedJson::object();
  if (m.Admin) j["admin"] = true;
  if (m.Agent) j["agent"] = true;
  if (m.Time != 0) j["t"] = m.Time;
  if (!m.Via.empty()) j["via"] = m.Via;
  return base::DumpJson(j);
}

// Reads what it can; a body that isn't the expected JSON leaves the attributes zero.
void readMeta(std::string_view body, Mutation& m) {
  // Every attribute is checked for its type by itself, so a wrong type, such as "t" given as a
  // string, leaves that one unset and the others are still read.
  if (body.empty()) return;
  base::Result<base::Json> j = base::ParseJson(body);
  if (!j.ok() || !j->is_object()) return;
  if (auto it = j->find("admin"); it != j->end() && it->is_boolean()) m.Admin = it->get<bool>();
  if (auto it = j->find("agent"); it != j->end() && it->is_boolean()) m.Agent = it->get<bool>();
  if (auto it = j->find("t"); it != j->end() && it->is_number_integer()) m.Time = it->get<int64_t>();
  if (auto it = j->find("via"); it != j->end() && it->is_string()) m.Via = it->get<std::string>();
}

// These numbers are stored in events.state. ApplyMutation's INSERT and recompute's SELECT spell
// them as literal 0 and 1, so a change here has to reach both statements and the rows already
// written.
constexpr int64_t kWaiting = 0, kApplied = 1, kRejected = 2;

}  // namespace

// Stores the event as waiting, lets recompute judge and fold it, then reads the verdict back from
// its row. One transaction covers it all, so an error on the way leaves neither the event nor a
// half-made fold behind.
base::Result<MutationResult> dbRepo::ApplyMutation(const Mutation& m) {
  if (m.ID.empty() || m.Target == 0 || m.Kind.empty()) return errIncompleteMutation;
  std::lock_guard lock(mu_);
  MutationResult result = MutationResult::kNone;
  VELMORA_TRY(tx([&]() -> base::Status {
    bool dup = false;
    // The event id alone decides: a second event with a known id is a duplicate even if its text
    // differs, and neither the stored event nor the line changes.
    VELMORA_TRY(query("SELECT 1 FROM events WHERE eid=?", {m.ID}, [&](const sqliteRow&) { dup = true; }));
    if (dup) {
      result = MutationResult::MutationDuplicate;
      return base::Status::Ok();
    }
    std::string body = eventMeta(m);
    VELMORA_TRY(exec("INSERT INTO events(eid, room, target, kind, author, seq, text, body, state)"
                     " VALUES(?,?,?,?,?,?,?,?,0)",
                     {m.ID, m.Room, m.Target, m.Kind, m.Author, m.Seq, m.Text, blobOf(body)}));
    VELMORA_TRY(recompute(m.Room, m.Target));
    int64_t state = kWaiting;
    // recompute reports success or failure, not a verdict. The state is still 0 here if the target
    // line isn't stored yet.
    VELMORA_TRY(query("SELECT state FROM events WHERE eid=?", {m.ID}, [&](const sqliteRow& s) { state = s.Int64(0); }));
    result = state == kApplied    ? MutationResult::MutationApplied
             : state == kRejected ? MutationResult::MutationRejected
                                  : MutationResult::MutationWaiting;
    return base::Status::Ok();
  }));
  return result;
}

// Folds from orig, never from the current line, so an event isn't applied on top of its own
// earlier result. It takes no lock and opens no transaction itself; ApplyMutation calls it holding
// mu_ and inside tx.
base::Status dbRepo::recompute(uint64_t room, uint64_t id) {
  int64_t rid = 0;
  std::string orig, current;
  bool found = false;
  VELMORA_TRY(query("SELECT rid, orig, line FROM messages WHERE room=? AND id=?", {room, id}, [&](const sqliteRow& s) {
    rid = s.Int64(0);
    orig = s.Text(1);
    current = s.Text(2);
    found = true;
  }));
  if (!found) return base::Status::Ok();  // its events keep waiting for it
  VELMORA_ASSIGN_OR_RETURN(store::Line base, decodeLine(orig));

  struct stored {
    Mutation m;
    int64_t state;
  };
  std::vector<stored> evs;
  // Refused events (state 2) are left out, so they take no part in later folds. The rows come in
  // no promised order.
  VELMORA_TRY(query("SELECT eid, kind, author, seq, text, body, state FROM events"
                    " WHERE room=? AND target=? AND state IN (0, 1)",
                    {room, id}, [&](const sqliteRow& s) {
                      stored e;
                      e.m.ID = s.Text(0);
                      e.m.Room = room;
                      e.m.Target = id;
                      e.m.Kind = s.Text(1);
                      e.m.Author = s.Text(2);
                      e.m.Seq = s.Uint64(3);
                      e.m.Text = s.Text(4);
                      readMeta(textOf(s, 5), e.m);
                      e.state = s.Int64(6);
                      evs.push_back(std::move(e));
                    }));
  if (evs.empty()) return base::Status::Ok();

  // Each event is judged once, against the line as first stored, and keeps its verdict.
  std::vector<Mutation> kept;
  for (stored& e : evs) {
    if (e.state == kWaiting) {
      bool allowed = mayMutate(base, e.m);
      // The verdict is stored in the same transaction as the fold that uses it, so the two can't
      // disagree after a failure.
      VELMORA_TRY(exec("UPDATE events SET state=? WHERE eid=?", {allowed ? kApplied : kRejected, e.m.ID}));
      if (!allowed) continue;
    }
    kept.push_back(std::move(e.m));
  }
  // If the only event was just refused, kept is empty and the line is folded from orig alone.
  store::Line folded = applyMutations(kept, base);
  std::string json = EncodeLine(folded);
  VELMORA_TRY(exec("UPDATE messages SET line=? WHERE rid=?", {blobOf(json), rid}));
  // The counters need the line before and after the fold, which is why its old JSON was read along
  // with orig.
  VELMORA_TRY(countChanged(room, id, current, json));
  return reindex(rid, room, folded);
}

// Removes the lines of one room whose time is strictly below `before`, and returns their ids in
// rising order.
base::Result<std::vector<uint64_t>> dbRepo::Expire(uint64_t room, int64_t before) {
  std::lock_guard lock(mu_);
  std::vector<uint64_t> ids;
  VELMORA_TRY(tx([&]() -> base::Status {
    ids.clear();
    struct row {
      int64_t rid;
      uint64_t id;
      std::string line;
    };
    // The rows are collected first, so no SELECT is still running over messages while its rows are
    // deleted.
    std::vector<row> rows;
    VELMORA_TRY(query("SELECT rid, id, line FROM messages WHERE room=? AND t<? ORDER BY id", {room, before},
                      [&](const sqliteRow& s) { rows.push_back({s.Int64(0), s.Uint64(1), s.Text(2)}); }));
    for (const auto& [rid, id, line] : rows) {
      VELMORA_TRY(countRemoved(room, id, line));
      VELMORA_TRY(unindex(rid));
      VELMORA_TRY(exec("DELETE FROM messages WHERE rid=?", {rid}));
      // Events go whatever their state, or they would stay behind with no line to fold into.
      VELMORA_TRY(exec("DELETE FROM events WHERE room=? AND target=?", {room, id}));
      ids.push_back(id);
    }
    return base::Status::Ok();
  }));
  if (!ids.empty()) checkpoint();
  return ids;
}

}  // namespace velmora::store
