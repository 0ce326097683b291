/*
 * Turns a message line into its stored JSON and back. Writing adds keys in one fixed order and
 * leaves out flags that are false and optional parts that are absent; reading goes key by key and
 * stops at the first value that does not fit. Reactions and transcripts are converted here, while
 * attachments, forwards and link cards go through their own converters. A key added to the writer
 * needs its counterpart in the reader, or its value is lost on the next load.
 */
#include "store/line.h"

#include "store/json_fields.h"

namespace velmora::store {

base::OrderedJson LineJson(const Line& l) {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = l.ID;
  j["t"] = l.Time;
  j["from"] = l.From;
  // For a flag the written value is the constant true and the flag itself decides whether the key
  // appears, so "agent":false is never stored.
  PutIf(j, "agent", true, l.Agent);
  PutIf(j, "phone", true, l.Phone);
  PutIf(j, "own", true, l.Own);
  j["text"] = l.Text;
  if (l.File) j["file"] = AttachmentJson(*l.File);
  PutIf(j, "failed", true, l.Failed);
  PutIf(j, "reply", l.ReplyTo, l.ReplyTo != 0);
  PutIf(j, "status", l.Status, !l.Status.empty());
  PutIf(j, "key", l.Key, !l.Key.empty());
  PutIf(j, "edited", true, l.Edited);
  PutIf(j, "deleted", true, l.Deleted);
  PutIf(j, "hidden", true, l.Hidden);
  PutIf(j, "pinned", l.Pinned, l.Pinned != 0);
  if (!l.Reactions.empty()) {
    base::OrderedJson list = base::OrderedJson::array();
    for (const Reaction& r : l.Reactions) {
      base::OrderedJson rj = base::OrderedJson::object();
      rj["e"] = r.Emoji;
      // A reaction without reactors stores "by" as null, not as an empty array; the reader takes
      // null as an empty list.
      if (r.By.empty()) {
        rj["by"] = nullptr;
      } else {
        base::OrderedJson by = base::OrderedJson::array();
        for (const Reactor& who : r.By) {
          base::OrderedJson wj = base::OrderedJson::object();
          wj["n"] = who.Name;
          PutIf(wj, "a", true, who.Agent);
          by.push_back(std::move(wj));
        }
        rj["by"] = std::move(by);
      }
      list.push_back(std::move(rj));
    }
    j["reactions"] = std::move(list);
  }
  if (l.Forward) j["fwd"] = ForwardJson(*l.Forward);
  if (l.Transcript) {
    const store::Transcript& t = *l.Transcript;
    base::OrderedJson tj = base::OrderedJson::object();
    tj["text"] = t.Text;
    tj["by"] = t.By;
    PutIf(tj, "agent", true, t.Agent);
    PutIf(tj, "t", t.Time, t.Time != 0);
    PutIf(tj, "author", true, t.Author);
    PutIf(tj, "local", true, t.Local);
    PutIf(tj, "via", t.Via, !t.Via.empty());
    j["tr"] = std::move(tj);
  }
  // The card's thumbnail is dropped here, so a line read back has the link without it.
  if (l.Link) j["link"] = FileLinkJson(*l.Link);
  PutIf(j, "dev", l.Device, l.Device != 0);
  return j;
}

std::string EncodeLine(const Line& l) { return base::DumpJson(LineJson(l)); }

namespace {

// Appends to `out`, so the caller must pass an empty list or old reactions stay in front of the
// new ones.
base::Status readReactions(const base::Json& j, std::vector<Reaction>& out) {
  const base::Json* list = JsonMember(j, "reactions");
  if (!list) return base::Status::Ok();
  if (!list->is_array()) return JsonWrongKind("reactions");
  for (const base::Json& rj : *list) {
    Reaction r;
    // A null entry is kept as an empty reaction instead of being skipped, so the number of entries
    // stays the same. Null reactors below are treated alike.
    if (!rj.is_null()) {
      if (!rj.is_object()) return JsonWrongKind("reactions");
      VELMORA_TRY(ReadJson(rj, "e", r.Emoji));
      if (const base::Json* by = JsonMember(rj, "by")) {
        if (!by->is_array()) return JsonWrongKind("by");
        for (const base::Json& wj : *by) {
          Reactor who;
          if (!wj.is_null()) {
            if (!wj.is_object()) return JsonWrongKind("by");
            VELMORA_TRY(ReadJson(wj, "n", who.Name));
            VELMORA_TRY(ReadJson(wj, "a", who.Agent));
          }
          r.By.push_back(std::move(who));
        }
      }
    }
    out.push_back(std::move(r));
  }
  return base::Status::Ok();
}

}  // namespace

// Keys that are absent or null leave their fields as they were, so `l` should be freshly made. On
// an error the fields read before it stay set.
base::Status LineFromJson(const base::Json& j, Line& l) {
  if (!j.is_object()) return JsonWrongKind("line");
  VELMORA_TRY(ReadJson(j, "id", l.ID));
  VELMORA_TRY(ReadJson(j, "t", l.Time));
  VELMORA_TRY(ReadJson(j, "from", l.From));
  VELMORA_TRY(ReadJson(j, "agent", l.Agent));
  VELMORA_TRY(ReadJson(j, "phone", l.Phone));
  VELMORA_TRY(ReadJson(j, "own", l.Own));
  VELMORA_TRY(ReadJson(j, "text", l.Text));
  if (const base::Json* f = JsonMember(j, "file")) {
    // The attachment is created before it is read, so a failed read leaves it present but possibly
    // incomplete.
    l.File.emplace();
    VELMORA_TRY(AttachmentFromJson(*f, *l.File));
  }
  VELMORA_TRY(ReadJson(j, "failed", l.Failed));
  VELMORA_TRY(ReadJson(j, "reply", l.ReplyTo));
  VELMORA_TRY(ReadJson(j, "status", l.Status));
  VELMORA_TRY(ReadJson(j, "key", l.Key));
  VELMORA_TRY(ReadJson(j, "edited", l.Edited));
  VELMORA_TRY(ReadJson(j, "deleted", l.Deleted));
  VELMORA_TRY(ReadJson(j, "hidden", l.Hidden));
  VELMORA_TRY(ReadJson(j, "pinned", l.Pinned));
  VELMORA_TRY(readReactions(j, l.Reactions));
  if (const base::Json* f = JsonMember(j, "fwd")) {
    l.Forward.emplace();
    VELMORA_TRY(ForwardFromJson(*f, *l.Forward));
  }
  if (const base::Json* t = JsonMember(j, "tr")) {
    // A null "tr" was already taken as no transcript; any other non-object is an error, since the
    // reads below would silently find nothing in it.
    if (!t->is_object()) return JsonWrongKind("tr");
    l.Transcript.emplace();
    store::Transcript& tr = *l.Transcript;
    VELMORA_TRY(ReadJson(*t, "text", tr.Text));
    VELMORA_TRY(ReadJson(*t, "by", tr.By));
    VELMORA_TRY(ReadJson(*t, "agent", tr.Agent));
    VELMORA_TRY(ReadJson(*t, "t", tr.Time));
    VELMORA_TRY(ReadJson(*t, "author", tr.Author));
    VELMORA_TRY(ReadJson(*t, "local", tr.Local));
    VELMORA_TRY(ReadJson(*t, "via", tr.Via));
  }
  if (const base::Json* k = JsonMember(j, "link")) {
    l.Link.emplace();
    VELMORA_TRY(FileLinkFromJson(*k, *l.Link));
  }
  VELMORA_TRY(ReadJson(j, "dev", l.Device));
  return base::Status::Ok();
}

base::Result<Line> decodeLine(std::string_view text) {
  auto parsed = base::ParseJson(text);
  if (!parsed.ok()) return parsed.error();
  Line l;
  // On failure only the error is returned and the partly filled line is dropped.
  VELMORA_TRY(LineFromJson(*parsed, l));
  return l;
}

}  // namespace velmora::store
