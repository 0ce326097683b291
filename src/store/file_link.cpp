#include "store/file_link.h"

#include "store/json_fields.h"

namespace velmora::store {

bool FileLink::Valid() const {
  return Offer.size() == 16 && Hash.size() == 32 && Key.size() == 32 && Size >= 1 && Size <= kMaxLinkSize &&
         Expires > 0;
}

base::OrderedJson FileLinkJson(const FileLink& l) {
  base::OrderedJson j = base::OrderedJson::object();
  j["offer"] = BytesJson(l.Offer);
  j["name"] = l.Name;
  j["size"] = l.Size;
  j["hash"] = BytesJson(l.Hash);
  j["key"] = BytesJson(l.Key);
  PutIf(j, "mime", l.Mime, !l.Mime.empty());
  PutIf(j, "w", l.Width, l.Width != 0);
  PutIf(j, "h", l.Height, l.Height != 0);
  PutIf(j, "dur", l.Duration, l.Duration != 0);
  j["exp"] = l.Expires;
  return j;
}

base::Status FileLinkFromJson(const base::Json& j, FileLink& l) {
  if (!j.is_object()) return JsonWrongKind("link");
  VELMORA_TRY(ReadJson(j, "offer", l.Offer));
  VELMORA_TRY(ReadJson(j, "name", l.Name));
  VELMORA_TRY(ReadJson(j, "size", l.Size));
  VELMORA_TRY(ReadJson(j, "hash", l.Hash));
  VELMORA_TRY(ReadJson(j, "key", l.Key));
  VELMORA_TRY(ReadJson(j, "mime", l.Mime));
  VELMORA_TRY(ReadJson(j, "w", l.Width));
  VELMORA_TRY(ReadJson(j, "h", l.Height));
  VELMORA_TRY(ReadJson(j, "dur", l.Duration));
  VELMORA_TRY(ReadJson(j, "exp", l.Expires));
  return base::Status::Ok();
}

}  // namespace velmora::store
