/*
 * Turns stored lines into views for a message row and writes those views as JSON. views indexes a
 * page of lines by ID and runs lineView on each, which copies the plain fields, asks the callbacks
 * in LineContext for what the line alone can't tell, and uses fileView and clip for attachments
 * and quotes. The ToJson methods nest the same way, from line down to file, quote and reaction,
 * and JsonList gathers the results in order. Nothing is kept between calls.
 */
#include "desktop/line_views.h"

#include "client/safe_name.h"

#include <algorithm>

#include "desktop/utf8.h"
#include "media/kinds.h"
#include "store/mention.h"

namespace velmora::desktop {

namespace {
// fileView drops both sides when either exceeds this; exactly 30000 still passes.
constexpr uint64_t kMaxSide = 30000;
constexpr size_t kWaveBars = 48;
constexpr size_t kQuoteChars = 200;
}  // namespace

// Zero, empty and false values are left out, so a reader must take a missing key as that default.
// Only id, name, size and kind are written whatever they hold.
base::OrderedJson FileView::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["name"] = Name;
  j["size"] = Size;
  j["kind"] = Kind;
  if (!Mime.empty()) j["mime"] = Mime;
  if (Width) j["width"] = Width;
  if (Height) j["height"] = Height;
  if (Duration) j["duration"] = Duration;
  if (Cached) j["cached"] = true;
  if (!URL.empty()) j["url"] = URL;
  if (Voice) j["voice"] = true;
  if (!Wave.empty()) j["wave"] = Wave;
  if (NoTranscribe) j["noTranscribe"] = true;
  return j;
}

base::OrderedJson Quote::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["from"] = From;
  j["text"] = Text;
  if (File) j["file"] = File->ToJson();
  if (Missing) j["missing"] = true;
  if (Deleted) j["deleted"] = true;
  return j;
}

base::OrderedJson ReactionView::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["emoji"] = Emoji;
  j["count"] = Count;
  j["mine"] = Mine;
  j["users"] = Users;
  if (!Agents.empty()) j["agents"] = Agents;
  return j;
}

// Only id, t, from and text are written unconditionally; a reader must treat any other missing key
// as false, zero, empty or none.
base::OrderedJson LineView::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["t"] = T;
  j["from"] = From;
  if (Agent) j["agent"] = true;
  if (Phone) j["phone"] = true;
  if (Own) j["own"] = true;
  j["text"] = Text;
  if (File) j["file"] = File->ToJson();
  if (Link) j["link"] = *Link;
  if (Failed) j["failed"] = true;
  if (ReplyTo) j["replyTo"] = ReplyTo;
  if (Quote) j["quote"] = Quote->ToJson();
  if (!Status.empty()) j["status"] = Status;
  if (!Key.empty()) j["key"] = Key;
  if (Mention) j["mention"] = true;
  if (!Note.empty()) j["note"] = Note;
  if (SafeRetry) j["safeRetry"] = true;
  if (Edited) j["edited"] = true;
  if (Deleted) j["deleted"] = true;
  if (Pinned) j["pinned"] = true;
  if (!Reactions.empty()) {
    base::OrderedJson list = base::OrderedJson::array();
    for (const auto& r : Reactions) list.push_back(r.ToJson());
    j["reactions"] = std::move(list);
  }
  if (Forward) {
    base::OrderedJson f = base::OrderedJson::object();
    f["from"] = Forward->From;
    if (Forward->Agent) f["agent"] = true;
    j["forward"] = std::move(f);
  }
  if (CanEdit) j["canEdit"] = true;
  if (CanDelete) j["canDelete"] = true;
  if (Transcript) {
    base::OrderedJson t = base::OrderedJson::object();
    t["text"] = Transcript->Text;
    t["by"] = Transcript->By;
    if (Transcript->Agent) t["agent"] = true;
    if (Transcript->Author) t["author"] = true;
    if (Transcript->Local) t["local"] = true;
    if (!Transcript->Via.empty()) t["via"] = Transcript->Via;
    j["transcript"] = std::move(t);
  }
  return j;
}

base::Json JsonList(const std::vector<LineView>& v) {
  base::Json out = base::Json::array();
  for (const auto& l : v) out.push_back(base::Json(l.ToJson()));
  return out;
}

// Lengths are counted in decoded characters, not bytes, so a multi-byte character is never cut in
// half. Text that fits n after the spaces are folded comes back whole; otherwise the first n - 1
// characters are kept and the ellipsis takes the last place. With n = 5, "hello  world" folds to
// 11 characters and gives "hell…".
std::string clip(std::string_view text, size_t n) {
  // Runs of white space become one space; both ends are trimmed.
  std::string joined;
  size_t runes = 0;
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    size_t len;
    char32_t r = decodeRune(text, i, len);
    std::string_view raw = text.substr(i, len);
    i += len;
    if (isSpaceRune(r)) {
      // White space only marks a gap, written when the next visible character arrives. Leading
      // space sets no gap as joined is still empty, and a trailing gap is never written.
      gap = !joined.empty();
      continue;
    }
    if (gap) {
      joined.push_back(' ');
      ++runes;
      gap = false;
    }
    joined.append(raw);
    ++runes;
  }
  if (runes <= n) return joined;
  std::string out;
  size_t taken = 0;
  // Written as taken + 1 < n because n is unsigned: n - 1 would wrap round at n = 0.
  for (size_t i = 0; i < joined.size() && taken + 1 < n;) {
    size_t len;
    decodeRune(joined, i, len);
    out.append(joined, i, len);
    i += len;
    ++taken;
  }
  return out + "\u2026";
}

bool Mentions(std::string_view text, std::string_view login) { return store::Mentions(text, login); }

std::string mentionNeedle(std::string_view login) { return store::mentionNeedle(login); }

FileView fileView(const store::Attachment& a) {
  FileView f;
  f.ID = a.ID;
  f.Name = client::SafeName(a.Name);
  f.Size = a.Size;
  // The kind is judged from the cleaned name, the same one the row shows, together with the
  // claimed type.
  media::Detected d = media::Claimed(f.Name, a.Mime);
  f.Kind = d.Kind;
  f.Mime = d.Type;
  if (f.Kind != media::kKindFile) {
    f.Duration = a.Duration;
    // The sides are taken as a pair or not at all, so a view never has one side kept and the other
    // dropped for size.
    if (a.Width <= kMaxSide && a.Height <= kMaxSide) {
      f.Width = a.Width;
      f.Height = a.Height;
    }
  }
  if (a.Voice && f.Kind == media::kKindAudio) {
    f.Voice = true;
    f.NoTranscribe = a.NoTranscribe;
    // A longer wave is cut to its first 48 bars, not resampled.
    size_t n = std::min(a.Wave.size(), kWaveBars);
    for (size_t i = 0; i < n; ++i) f.Wave.push_back(int(a.Wave[i]));
  }
  return f;
}

LineView lineView(const LineContext& cx, const std::map<uint64_t, const store::Line*>* table,
                  const store::Line& line) {
  LineView v;
  v.ID = line.ID;
  v.T = line.Time;
  v.From = line.From;
  v.Agent = line.Agent;
  v.Phone = line.Phone;
  v.Own = line.Own;
  v.Text = line.Text;
  v.Failed = line.Failed;
  v.ReplyTo = line.ReplyTo;
  v.Status = line.Status;
  v.Key = line.Key;
  if (line.Transcript) {
    const auto& t = *line.Transcript;
    v.Transcript = TranscriptView{t.Text, t.By, t.Agent, t.Author, t.Local, t.Via};
  }
  if (line.File) {
    v.File = fileView(*line.File);
    // The media address is built from the line ID, so a line with ID 0 gets none. An unset Cached
    // callback counts as not cached.
    if (line.ID != 0 && v.File->Kind != media::kKindFile && cx.Cached && cx.Cached(*line.File)) {
      v.File->Cached = true;
      v.File->URL = "/velmora-media/" + std::to_string(line.ID);
    }
  }
  // A card stands for the whole line: its text is only the fallback for apps that lack cards.
  if (line.Link && cx.Link) {
    if ((v.Link = cx.Link(line))) v.Text.clear();
  }
  if (line.Own && v.Status.empty()) v.Status = std::string(store::kStatusSent);
  if (line.ID == 0 && !line.Key.empty() && cx.Pending) {
    if (auto p = cx.Pending(line.Key)) {
      v.Note = p->first;
      v.SafeRetry = p->second;
    }
  }
  // This reads line.Text, not v.Text, because a link card may have emptied the latter above.
  if (!line.Own) v.Mention = Mentions(line.Text, cx.Login);
  v.Edited = line.Edited;
  v.Deleted = line.Deleted;
  v.Pinned = line.Pinned != 0;
  if (line.Forward) v.Forward = ForwardView{line.Forward->From, line.Forward->Agent};
  for (const auto& r : line.Reactions) {
    ReactionView rv;
    rv.Emoji = r.Emoji;
    rv.Count = int(r.By.size());
    for (const auto& by : r.By) {
      rv.Users.push_back(by.Name);
      if (by.Agent) rv.Agents.push_back(by.Name);
      if (by.Name == cx.Login) rv.Mine = true;
    }
    v.Reactions.push_back(std::move(rv));
  }
  // With ID 0, a deleted line or no Allowed callback, both rights stay false.
  if (line.ID != 0 && !line.Deleted && cx.Allowed) {
    v.CanEdit = cx.Allowed(line, "edit");
    v.CanDelete = cx.Allowed(line, "delete");
  }
  if (line.ReplyTo != 0) {
    desktop::Quote q;
    q.ID = line.ReplyTo;
    // The quote starts as missing and is sent even if no look-up finds the line, so the row still
    // knows which ID was answered.
    q.Missing = true;
    std::optional<store::Line> found;
    if (table) {
      if (auto it = table->find(line.ReplyTo); it != table->end()) found = *it->second;
    }
    if (!found && cx.Lookup) found = cx.Lookup(line.ReplyTo);
    if (found) {
      q.Missing = false;
      q.From = found->From;
      q.Text = clip(found->Text, kQuoteChars);
      q.Deleted = found->Deleted;
      // The quoted file comes straight from fileView, so it carries no cached flag or URL.
      if (found->File) q.File = fileView(*found->File);
    }
    v.Quote = std::move(q);
  }
  return v;
}

std::vector<LineView> views(const LineContext& cx, const std::vector<store::Line>& lines) {
  // The table is filled before any view is built, so a reply finds its target wherever it stands
  // on the page. It points into lines, which must stay unchanged until the loop ends. Lines with
  // ID 0 are skipped since they can't be told apart by ID.
  std::map<uint64_t, const store::Line*> table;
  for (const auto& l : lines) {
    if (l.ID != 0) table.emplace(l.ID, &l);
  }
  std::vector<LineView> out;
  out.reserve(lines.size());
  for (const auto& l : lines) out.push_back(lineView(cx, &table, l));
  return out;
}

}  // namespace velmora::desktop
