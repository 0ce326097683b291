/*
 * Looks up one key at a time in a stored JSON object and converts its value with a strict type
 * check. An absent or null value, or a parent that is not an object, counts as success and leaves
 * the output untouched, so the zero value comes from the caller passing a fresh one.
 */
#include "store/json_fields.h"

#include "base/format.h"

namespace velmora::store {

base::Status JsonWrongKind(std::string_view key) {
  return base::Errorf("client: stored JSON holds a value of the wrong kind for %q", std::string(key));
}

// The result points into `obj` and is good only while `obj` lives unchanged.
const base::Json* JsonMember(const base::Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

base::Status ReadJson(const base::Json& obj, std::string_view key, uint64_t& out) {
  const base::Json* v = JsonMember(obj, key);
  if (!v) return base::Status::Ok();
  // A non-negative number may be held as unsigned or signed, so both are accepted; -1 and 5.0 are
  // refused.
  if (v->is_number_unsigned()) {
    out = v->get<uint64_t>();
  } else if (v->is_number_integer() && v->get<int64_t>() >= 0) {
    out = uint64_t(v->get<int64_t>());
  } else {
    return JsonWrongKind(key);
  }
  return base::Status::Ok();
}

base::Status ReadJson(const base::Json& obj, std::string_view key, int64_t& out) {
  const base::Json* v = JsonMember(obj, key);
  if (!v) return base::Status::Ok();
  // An unsigned value above INT64_MAX, such as 9223372036854775808, would turn negative in the
  // conversion, so it is refused.
  if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX))) {
    out = v->get<int64_t>();
    return base::Status::Ok();
  }
  return JsonWrongKind(key);
}

base::Status ReadJson(const base::Json& obj, std::string_view key, bool& out) {
  const base::Json* v = JsonMember(obj, key);
  if (!v) return base::Status::Ok();
  if (!v->is_boolean()) return JsonWrongKind(key);
  out = v->get<bool>();
  return base::Status::Ok();
}

base::Status ReadJson(const base::Json& obj, std::string_view key, std::string& out) {
  const base::Json* v = JsonMember(obj, key);
  if (!v) return base::Status::Ok();
  if (!v->is_string()) return JsonWrongKind(key);
  out = v->get<std::string>();
  return base::Status::Ok();
}

base::Status ReadJson(const base::Json& obj, std::string_view key, base::Bytes& out) {
  const base::Json* v = JsonMember(obj, key);
  if (!v) return base::Status::Ok();
  if (!v->is_string()) return JsonWrongKind(key);
  auto b = base::FromBase64(v->get_ref<const std::string&>());
  // Bad base64 is reported like a wrong type, and `out` keeps its old value.
  if (!b.ok()) return JsonWrongKind(key);
  out = std::move(*b);
  return base::Status::Ok();
}

}  // namespace velmora::store
