/*
 * Turns the engine's records into ordered JSON and reads the two stored kinds, offers and
 * downloads, back; peers and events are only written. Each reader takes the same keys its writer
 * puts out, so a key renamed on one side must be renamed on the other or stored rows lose that
 * field. The readers fill the caller's object in place and stop at the first field that fails, so
 * after an error the object may be partly filled.
 */
#include "xfer/records.h"

#include "store/json_fields.h"

namespace velmora::xfer {

using store::PutIf;
using store::ReadJson;

namespace {

base::OrderedJson bytesText(const base::Bytes& b) { return base::Base64(b); }

base::OrderedJson servedJson(const Served& s) {
  base::OrderedJson j = base::OrderedJson::object();
  j["user"] = s.User;
  j["done"] = s.Done;
  PutIf(j, "finished", s.Finished, s.Finished != 0);
  return j;
}

}  // namespace

// The default covers offerBroken and also numbers outside offerState: OfferFromJson does not check
// the range, so a row with state 9 loads and reads "broken" here.
const char* offerStateText(int state) {
  switch (state) {
    case offerServing: return "serving";
    case offerStopped: return "stopped";
    case offerExpired: return "expired";
    default: return "broken";
  }
}

base::OrderedJson OfferJson(const Offer& o) {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = o.ID;
  j["room"] = o.Room;
  PutIf(j, "line", o.Line, o.Line != 0);
  j["src"] = o.Src;
  j["name"] = o.Name;
  PutIf(j, "mime", o.Mime, !o.Mime.empty());
  j["size"] = o.Size;
  j["mtime"] = o.Mtime;
  j["hash"] = bytesText(o.Hash);
  j["key"] = bytesText(o.Key);
  j["created"] = o.Created;
  j["expires"] = o.Expires;
  j["state"] = o.State;
  if (!o.Served.empty()) {
    base::OrderedJson s = base::OrderedJson::object();
    // The map orders device ids as text, not as numbers: "10" is written before "9".
    for (const auto& [dev, entry] : o.Served) base::AddNewMember(s, dev, servedJson(entry));
    j["served"] = std::move(s);
  }
  return j;
}

base::OrderedJson GetJson(const Get& g) {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = g.ID;
  j["room"] = g.Room;
  j["line"] = g.Line;
  j["seeder"] = g.Seeder;
  j["link"] = store::FileLinkJson(g.Link);
  j["dest"] = g.Dest;
  j["part"] = g.Part;
  j["next"] = g.Next;
  // Left out before the first checkpoint and again after a finished download, where receive clears
  // the state but keeps "next" at the chunk count.
  PutIf(j, "sha", bytesText(g.Sha), !g.Sha.empty());
  j["state"] = g.State;
  PutIf(j, "error", g.Error, !g.Error.empty());
  PutIf(j, "final", g.Final, !g.Final.empty());
  j["updated"] = g.Updated;
  return j;
}

base::OrderedJson PeerJson(const Peer& p) {
  base::OrderedJson j = base::OrderedJson::object();
  j["user"] = p.User;
  j["done"] = p.Done;
  PutIf(j, "bps", p.Bps, p.Bps != 0);
  PutIf(j, "path", p.Path, !p.Path.empty());
  // A flag here, so the key appears only as true; in a stored offer "finished" is a time in Unix
  // ms.
  PutIf(j, "finished", p.Finished, p.Finished);
  return j;
}

base::OrderedJson EventJson(const Event& e) {
  base::OrderedJson j = base::OrderedJson::object();
  j["offer"] = e.Offer;
  j["room"] = e.Room;
  PutIf(j, "line", e.Line, e.Line != 0);
  j["role"] = e.Role;
  // Text such as "serving" or "running", where the stored rows keep the state as a number.
  j["state"] = e.State;
  j["done"] = e.Done;
  j["total"] = e.Total;
  PutIf(j, "bps", e.Bps, e.Bps != 0);
  PutIf(j, "path", e.Path, !e.Path.empty());
  PutIf(j, "slow", e.Slow, e.Slow);
  if (!e.Peers.empty()) {
    base::OrderedJson peers = base::OrderedJson::array();
    for (const Peer& p : e.Peers) peers.push_back(PeerJson(p));
    j["peers"] = std::move(peers);
  }
  PutIf(j, "error", e.Error, !e.Error.empty());
  PutIf(j, "final", e.Final, !e.Final.empty());
  PutIf(j, "retry", e.Retry, e.Retry != 0);
  return j;
}

base::Status OfferFromJson(const base::Json& j, Offer& o) {
  if (!j.is_object()) return base::Error::New("xfer: an offer row is not an object");
  int64_t state = 0;
  VELMORA_TRY(ReadJson(j, "id", o.ID));
  VELMORA_TRY(ReadJson(j, "room", o.Room));
  VELMORA_TRY(ReadJson(j, "line", o.Line));
  VELMORA_TRY(ReadJson(j, "src", o.Src));
  VELMORA_TRY(ReadJson(j, "name", o.Name));
  VELMORA_TRY(ReadJson(j, "mime", o.Mime));
  VELMORA_TRY(ReadJson(j, "size", o.Size));
  VELMORA_TRY(ReadJson(j, "mtime", o.Mtime));
  VELMORA_TRY(ReadJson(j, "hash", o.Hash));
  VELMORA_TRY(ReadJson(j, "key", o.Key));
  VELMORA_TRY(ReadJson(j, "created", o.Created));
  VELMORA_TRY(ReadJson(j, "expires", o.Expires));
  VELMORA_TRY(ReadJson(j, "state", state));
  o.State = int(state);
  // Cleared first, so a reused object does not keep the devices of an earlier row when this one
  // has no "served" key.
  o.Served.clear();
  if (const base::Json* s = store::JsonMember(j, "served")) {
    if (!s->is_object()) return store::JsonWrongKind("served");
    for (const auto& [dev, v] : s->items()) {
      if (!v.is_object()) return store::JsonWrongKind("served");
      Served entry;
      VELMORA_TRY(ReadJson(v, "user", entry.User));
      VELMORA_TRY(ReadJson(v, "done", entry.Done));
      VELMORA_TRY(ReadJson(v, "finished", entry.Finished));
      // Reached only once all three fields are read; if a later device fails, the ones before it
      // stay in the map.
      o.Served[dev] = std::move(entry);
    }
  }
  return base::Status::Ok();
}

base::Status GetFromJson(const base::Json& j, Get& g) {
  if (!j.is_object()) return base::Error::New("xfer: a download row is not an object");
  int64_t state = 0;
  VELMORA_TRY(ReadJson(j, "id", g.ID));
  VELMORA_TRY(ReadJson(j, "room", g.Room));
  VELMORA_TRY(ReadJson(j, "line", g.Line));
  VELMORA_TRY(ReadJson(j, "seeder", g.Seeder));
  // Reset so that a row without "link" does not keep the card the object held before.
  g.Link = {};
  if (const base::Json* l = store::JsonMember(j, "link")) VELMORA_TRY(store::FileLinkFromJson(*l, g.Link));
  VELMORA_TRY(ReadJson(j, "dest", g.Dest));
  VELMORA_TRY(ReadJson(j, "part", g.Part));
  // Not checked against "sha" here; receive does that before resuming. With next at 32 the
  // restored hash must have counted 32 * 245,760 = 7,864,320 bytes, otherwise the file starts
  // again from chunk 0.
  VELMORA_TRY(ReadJson(j, "next", g.Next));
  VELMORA_TRY(ReadJson(j, "sha", g.Sha));
  VELMORA_TRY(ReadJson(j, "state", state));
  g.State = int(state);
  VELMORA_TRY(ReadJson(j, "error", g.Error));
  VELMORA_TRY(ReadJson(j, "final", g.Final));
  VELMORA_TRY(ReadJson(j, "updated", g.Updated));
  return base::Status::Ok();
}

}  // namespace velmora::xfer
