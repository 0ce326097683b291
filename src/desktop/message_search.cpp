// Message search over one or every room, the search index's progress, and deleting a room's local
// history. Hits past their room's retention are dropped before they become line views.
#include "desktop/message_search.h"

#include <algorithm>

#include "desktop/app.h"
#include "desktop/send.h"
#include "store/retention.h"

namespace velmora::desktop {

namespace {

// normalSearch accepts a kind only by an exact match with this list: "image" passes, "photo" and
// "Image" are refused.
constexpr std::array<std::string_view, 9> kKinds = {"",     "attachment", "media", "image", "video",
                                                    "audio", "file",      "link",  "voice"};
// Compared with the text's size in bytes, so Cyrillic, at two bytes a letter in UTF-8, reaches it
// after 500 letters.
constexpr size_t kMaxQuery = 1000;
constexpr int64_t kDefaultLimit = 50;
constexpr int64_t kMaxLimit = 500;

// A missing or null key leaves `out` at its default. The error names the key, and `out` is written
// only once the type has been checked.
template <class T>
base::Status field(const base::Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return base::Status::Ok();
  bool fits = false;
  if constexpr (std::is_same_v<T, std::string>) {
    fits = it->is_string();
  } else if constexpr (std::is_unsigned_v<T>) {
    // A number that is not negative may still be held as a signed integer, so both forms pass; a
    // negative one is refused before it could wrap into a huge unsigned value.
    fits = it->is_number_unsigned() || (it->is_number_integer() && it->template get<int64_t>() >= 0);
  } else {
    fits = it->is_number_integer();
  }
  if (!fits) return base::Error::New(std::string("поиск: неверное поле ") + key);
  out = it->template get<T>();
  return base::Status::Ok();
}

}  // namespace

base::Result<SearchRequest> ParseSearchRequest(const base::Json& j) {
  SearchRequest q;
  if (j.is_null()) return q;
  if (!j.is_object()) return base::Error::New("поиск: ожидался объект запроса");
  VELMORA_TRY(field(j, "room", q.Room));
  VELMORA_TRY(field(j, "text", q.Text));
  VELMORA_TRY(field(j, "from", q.From));
  VELMORA_TRY(field(j, "since", q.Since));
  VELMORA_TRY(field(j, "until", q.Until));
  VELMORA_TRY(field(j, "kind", q.Kind));
  VELMORA_TRY(field(j, "limit", q.Limit));
  return q;
}

base::OrderedJson SearchHit::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["room"] = Room;
  j["line"] = Line.ToJson();
  return j;
}

base::OrderedJson IndexProgressJson(const store::IndexProgress& p) {
  base::OrderedJson j = base::OrderedJson::object();
  j["building"] = p.Building;
  j["done"] = p.Done;
  j["total"] = p.Total;
  return j;
}

base::OrderedJson SearchResults::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  // Set before the loop, so a search without hits still gives the page an empty array.
  j["hits"] = base::OrderedJson::array();
  for (const auto& h : Hits) j["hits"].push_back(h.ToJson());
  j["cut"] = Cut;
  j["index"] = IndexProgressJson(Index);
  return j;
}

// The first failed check decides the error: a request with both a wrong kind and a negative Since
// is told about the kind.
base::Result<SearchRequest> normalSearch(SearchRequest q) {
  if (std::find(kKinds.begin(), kKinds.end(), q.Kind) == kKinds.end()) {
    return base::Error::New("неизвестный тип вложения");
  }
  // An Until of 0 is exempt from the order check: Since 5 passes with Until 0 but not with Until
  // 5.
  if (q.Since < 0 || q.Until < 0 || (q.Until != 0 && q.Until <= q.Since)) return base::Error::New("неверный период");
  if (q.Text.size() > kMaxQuery) return base::Error::New("слишком длинный запрос");
  q.From = trimSpace(q.From);
  // Trimming has to come first, or the "@" of "  @bob " would not be at the front. One "@" is
  // removed, so "@@bob" becomes "@bob".
  if (q.From.starts_with('@')) q.From.erase(0, 1);
  // A limit out of range falls back to the default, not to the nearest bound: 501 becomes 50, not
  // 500.
  if (q.Limit < 1 || q.Limit > kMaxLimit) q.Limit = kDefaultLimit;
  return q;
}

// Locks c.mu itself, so a caller must not hold it. A failed read is logged and gives an empty
// progress, so a search can still return its hits.
store::IndexProgress App::indexProgress(client::Client& c) {
  std::lock_guard l(c.mu);
  auto p = c.Repo().IndexProgress();
  if (!p.ok()) {
    c.warnLocked("reading the search index state failed: " + p.error().Text());
    return {};
  }
  return *p;
}

base::Result<SearchResults> App::SearchMessages(const SearchRequest& req) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  VELMORA_ASSIGN_OR_RETURN(SearchRequest q, normalSearch(req));
  // Read once, so the retention cut and the line views judge every hit by the same moment.
  int64_t now = clock_.NowMs();
  store::FindResult found;
  {
    std::lock_guard l(c->mu);
    auto r = c->Repo().Find(q);
    if (!r.ok()) {
      // A failed search is only logged: `found` stays empty and the page gets a result without
      // hits, not an error.
      c->warnLocked("searching messages failed: " + r.error().Text());
    } else {
      found = std::move(r).value();
    }
    const auto& keep = c->State().Retention;
    // Done under the lock because `keep` refers to the client's own state. A line exactly at the
    // cutoff stays, and a room without a cutoff keeps all its hits.
    std::erase_if(found.Hits, [&](const store::Found& f) {
      auto before = store::ExpiredBefore(keep, f.Room, now);
      return before && f.Line.Time < *before;
    });
  }
  SearchResults out;
  out.Cut = found.Cut;
  out.Index = indexProgress(*c);
  HistoryReads h{*c, now};
  for (const auto& f : found.Hits) {
    out.Hits.push_back(SearchHit{f.Room, lineView(lineContext(h, f.Room), nullptr, f.Line)});
  }
  return out;
}

base::Result<store::IndexProgress> App::SearchIndex() {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  return indexProgress(*c);
}

base::Status App::ClearHistory(uint64_t room) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  {
    std::lock_guard l(c->mu);
    // On failure nothing is persisted and no event goes out, so the page keeps showing the room as
    // it was.
    if (base::Status st = c->Repo().ClearRoom(room); !st.ok()) {
      return base::Error::New("не удалось очистить историю: " + st.error().Text());
    }
    c->persistLocked();
  }
  // Sent after the lock is released, and "cleared" before the room's own update, the order the
  // page sees them in.
  emit("cleared", base::Json{{"room", room}});
  emitRoom(*c, room);
  return base::Status::Ok();
}

}  // namespace velmora::desktop
