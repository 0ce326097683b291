#include "store/outbox_record.h"

#include "store/json_fields.h"

namespace velmora::store {

base::OrderedJson OutboxRecordJson(const OutboxRecord& r) {
  base::OrderedJson j = base::OrderedJson::object();
  PutIf(j, "room", r.Room, r.Room != 0);
  base::OrderedJson line = LineJson(r.Line);
  for (auto& [k, v] : line.items()) j[k] = std::move(v);
  if (!r.ClientID.empty()) j["cid"] = base::Base64(r.ClientID);
  if (!r.Body.empty()) j["body"] = base::Base64(r.Body);
  PutIf(j, "epoch", r.Epoch, r.Epoch != 0);
  PutIf(j, "first_sent", r.FirstSent, r.FirstSent != 0);
  PutIf(j, "tries", r.Tries, r.Tries != 0);
  PutIf(j, "note", r.Note, !r.Note.empty());
  if (!r.Thumb.empty()) j["thumb"] = base::Base64(r.Thumb);
  return j;
}

base::Status OutboxRecordFromJson(const base::Json& j, OutboxRecord& r) {
  if (!j.is_object()) return JsonWrongKind("pending");
  VELMORA_TRY(ReadJson(j, "room", r.Room));
  VELMORA_TRY(LineFromJson(j, r.Line));
  VELMORA_TRY(ReadJson(j, "cid", r.ClientID));
  VELMORA_TRY(ReadJson(j, "body", r.Body));
  VELMORA_TRY(ReadJson(j, "epoch", r.Epoch));
  VELMORA_TRY(ReadJson(j, "first_sent", r.FirstSent));
  VELMORA_TRY(ReadJson(j, "tries", r.Tries));
  VELMORA_TRY(ReadJson(j, "note", r.Note));
  VELMORA_TRY(ReadJson(j, "thumb", r.Thumb));
  return base::Status::Ok();
}

}  // namespace velmora::store
