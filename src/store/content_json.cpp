#include "store/content.h"
#include "store/json_fields.h"

namespace velmora::store {

base::OrderedJson AttachmentJson(const Attachment& a) {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = a.ID;
  j["name"] = a.Name;
  j["size"] = a.Size;
  j["hash"] = BytesJson(a.Hash);
  j["key"] = BytesJson(a.Key);
  PutIf(j, "mime", a.Mime, !a.Mime.empty());
  PutIf(j, "w", a.Width, a.Width != 0);
  PutIf(j, "h", a.Height, a.Height != 0);
  PutIf(j, "dur", a.Duration, a.Duration != 0);
  PutIf(j, "voice", a.Voice, a.Voice);
  if (!a.Wave.empty()) j["wave"] = base::Base64(a.Wave);
  PutIf(j, "notr", a.NoTranscribe, a.NoTranscribe);
  return j;
}

base::Status AttachmentFromJson(const base::Json& j, Attachment& a) {
  if (!j.is_object()) return JsonWrongKind("file");
  VELMORA_TRY(ReadJson(j, "id", a.ID));
  VELMORA_TRY(ReadJson(j, "name", a.Name));
  VELMORA_TRY(ReadJson(j, "size", a.Size));
  VELMORA_TRY(ReadJson(j, "hash", a.Hash));
  VELMORA_TRY(ReadJson(j, "key", a.Key));
  VELMORA_TRY(ReadJson(j, "mime", a.Mime));
  VELMORA_TRY(ReadJson(j, "w", a.Width));
  VELMORA_TRY(ReadJson(j, "h", a.Height));
  VELMORA_TRY(ReadJson(j, "dur", a.Duration));
  VELMORA_TRY(ReadJson(j, "voice", a.Voice));
  VELMORA_TRY(ReadJson(j, "wave", a.Wave));
  VELMORA_TRY(ReadJson(j, "notr", a.NoTranscribe));
  return base::Status::Ok();
}

base::OrderedJson ForwardJson(const Forward& f) {
  base::OrderedJson j = base::OrderedJson::object();
  j["from"] = f.From;
  PutIf(j, "agent", f.Agent, f.Agent);
  PutIf(j, "t", f.Time, f.Time != 0);
  return j;
}

base::Status ForwardFromJson(const base::Json& j, Forward& f) {
  if (!j.is_object()) return JsonWrongKind("fwd");
  VELMORA_TRY(ReadJson(j, "from", f.From));
  VELMORA_TRY(ReadJson(j, "agent", f.Agent));
  VELMORA_TRY(ReadJson(j, "t", f.Time));
  return base::Status::Ok();
}

}  // namespace velmora::store
