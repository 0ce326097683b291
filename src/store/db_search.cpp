// Search on the database store: the search index names candidates newest first, and each candidate
// is loaded and checked against the whole query. User text reaches the full-text engine only as a
// bound parameter, made of quoted phrases, so no query word can change the query's syntax.
#include "store/account.h"
#include "store/db_repo.h"
#include "store/search_text.h"

namespace velmora::store {
namespace {

// A word as a quoted phrase of the full-text query language.
std::string ftsTerm(std::string_view word) {
  std::string t = "\"";
  for (char c : word) {
    if (c == '"') t += '"';
    t += c;
  }
  t += '"';
  return t;
}

// Owned copies of the candidate query's arguments, so the views bound from them stay valid.
struct ownedArg {
  enum { kInt, kText } kind;
  int64_t i = 0;
  std::string s;
  dbValue view() const { return kind == kInt ? dbValue(i) : dbValue(std::string_view(s)); }
};

}  // namespace

base::Result<FindResult> dbRepo::Find(const SearchQuery& q) {
  FindResult r;
  std::vector<std::string> words = queryWords(q.Text);
  if (q.Limit <= 0 || (words.empty() && q.From.empty() && q.Since == 0 && q.Until == 0 && q.Kind.empty())) {
    return r;
  }
  std::vector<std::string> terms;
  bool shortWords = false;
  for (const std::string& w : words) {
    if (runeCount(w) >= kMinIndexedWord) terms.push_back(ftsTerm(w));
    else shortWords = true;
  }

  std::lock_guard lock(mu_);
  if (db_.closed()) return errAccountClosed;
  if (!terms.empty() && q.Room != 0) {
    int64_t n = 0;
    VELMORA_TRY(query("SELECT count(*) FROM search WHERE room=?", {q.Room}, [&](const sqliteRow& s) { n = s.Int64(0); }));
    if (n <= smallRoomLines) terms.clear();  // a small room is quicker to scan
  }

  std::string sql;
  std::string order;
  std::vector<std::string> conds;
  std::vector<ownedArg> args;
  if (!terms.empty()) {
    sql = "SELECT s.rid FROM search_fts f CROSS JOIN search s ON s.sid=f.rowid";
    order = "f.rowid";
    conds.push_back("search_fts MATCH ?");
    std::string match;
    for (size_t i = 0; i < terms.size(); ++i) match += (i ? " AND " : "") + terms[i];
    args.push_back({ownedArg::kText, 0, match});
  } else {
    sql = "SELECT s.rid FROM search s";
    order = "s.sid";
    conds.push_back("s.hidden=0");
  }
  auto shifted = [](int64_t t) { return int64_t(uint64_t(t) << 20); };
  if (q.Since > 0) {
    conds.push_back(order + ">=?");
    args.push_back({ownedArg::kInt, shifted(q.Since), {}});
  }
  if (q.Until > 0) {
    conds.push_back(order + "<?");
    args.push_back({ownedArg::kInt, shifted(q.Until), {}});
  }
  if (q.Room != 0) {
    conds.push_back("s.room=?");
    args.push_back({ownedArg::kInt, int64_t(q.Room), {}});
  }
  if (!q.From.empty()) {
    conds.push_back("s.author=?");
    args.push_back({ownedArg::kText, 0, q.From});
  }
  if (q.Kind == "link") conds.push_back("s.links>0");
  else if (q.Kind == "media") conds.push_back("s.kind IN ('image','video')");
  else if (q.Kind == "voice") conds.push_back("s.kind IN ('voice','audio','video')");
  else if (q.Kind == "attachment") conds.push_back("s.kind NOT IN ('','voice')");
  else if (!q.Kind.empty()) {
    conds.push_back("s.kind=?");
    args.push_back({ownedArg::kText, 0, q.Kind});
  }
  sql += " WHERE ";
  for (size_t i = 0; i < conds.size(); ++i) sql += (i ? " AND " : "") + conds[i];
  sql += " ORDER BY " + order + " DESC";

  // Prepared for this search alone: it keeps stepping while each candidate's line is read.
  VELMORA_ASSIGN_OR_RETURN(sqliteStmt cand, db_.prepare(sql));
  std::vector<dbValue> bound;
  for (const ownedArg& a : args) bound.push_back(a.view());
  VELMORA_TRY(cand.Bind(bound));

  base::TimePoint start = clock_->Now();
  while (true) {
    if (shortWords && clock_->Now() - start > shortWordBudget) {
      r.Cut = true;
      break;
    }
    base::Result<bool> row = cand.Step();
    if (!row.ok()) return row.error();
    if (!*row) break;
    int64_t rid = cand.Row().Int64(0);
    uint64_t room = 0;
    std::string json;
    bool found = false;
    VELMORA_TRY(query("SELECT room, line FROM messages WHERE rid=?", {rid}, [&](const sqliteRow& s) {
      room = s.Uint64(0);
      json = s.Text(1);
      found = true;
    }));
    if (!found) continue;
    VELMORA_ASSIGN_OR_RETURN(store::Line l, decodeLine(json));
    if (!matchQuery(l, q, words)) continue;
    r.Hits.push_back(Found{room, std::move(l)});
    if (r.Hits.size() >= size_t(q.Limit)) break;
  }
  return r;
}

}  // namespace velmora::store
