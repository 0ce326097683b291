// Stored JSON records declared once as key tables, in the stored key order:
//
//   struct Edge {
//     std::string Name, Addr, Region, Source;
//     static constexpr auto jsonFields() {
//       return std::tuple{J("name", &Edge::Name), J("addr", &Edge::Addr), J("region", &Edge::Region, kOmit), ...};
//     }
//     bool operator==(const Edge&) const = default;
//   };
//
// Writing follows the stored rules: keys in table order; kOmit keys are left out when false, 0, "",
// an empty list or map, or an absent or empty record; byte strings are standard base64, an empty one
// written as null; maps are objects whose keys (integer keys as decimal text) are sorted as text;
// an empty list is null and an empty map is {}. Reading ignores unknown keys, reads null or a missing
// key as the zero value, and refuses a value of the wrong kind.
#pragma once

#include <algorithm>
#include <array>
#include <limits>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"
#include "base/result.h"
#include "store/json_fields.h"

namespace velmora::store {

enum JsonRule { kAlways, kOmit };

template <class R, class M>
struct JsonFieldDef {
  const char* key;
  M R::*member;
  JsonRule rule;
};

template <class R, class M>
constexpr JsonFieldDef<R, M> J(const char* key, M R::*member, JsonRule rule = kAlways) {
  return JsonFieldDef<R, M>{key, member, rule};
}

template <class T>
concept JsonRecord = requires { T::jsonFields(); };

// Types with a hand-written stored form (Line, OutboxRecord, ...) provide these two functions, found
// by argument-dependent lookup.
template <class T>
concept CustomStoredJson = requires(const T& t, const base::Json& j, T& out) {
  { StoredJsonOf(t) } -> std::convertible_to<base::OrderedJson>;
  { StoredJsonInto(j, out) } -> std::convertible_to<base::Status>;
};

// Plain JSON to ordered JSON, member order as it comes.
base::OrderedJson ToOrdered(const base::Json& j);

namespace jsondetail {

template <class T>
struct isVector : std::false_type {};
template <class T, class A>
struct isVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct isMap : std::false_type {};
template <class K, class V, class C, class A>
struct isMap<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {};
template <class T>
struct isByteArray : std::false_type {};
template <size_t N>
struct isByteArray<std::array<uint8_t, N>> : std::true_type {};

template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_same_v<T, base::Bytes> || isVector<T>::value || isMap<T>::value ||
                std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (isOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else {
    return v == T{};
  }
}

template <class K>
std::string keyText(const K& k) {
  if constexpr (std::is_same_v<K, std::string>) return k;
  else return std::to_string(k);
}

template <class K>
bool parseKey(const std::string& s, K& out) {
  if constexpr (std::is_same_v<K, std::string>) {
    out = s;
    return true;
  } else {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
  }
}

}  // namespace jsondetail

template <class T>
base::OrderedJson ToStoredJson(const T& v);
template <class T>
base::Status FromStoredJson(const base::Json& j, T& v, const char* key);

template <JsonRecord R>
base::OrderedJson RecordJson(const R& r) {
  base::OrderedJson out = base::OrderedJson::object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& v = r.*(f.member);
              if (f.rule == kOmit && jsondetail::isEmpty(v)) return;
              out[f.key] = ToStoredJson(v);
            }(),
            ...);
      },
      R::jsonFields());
  return out;
}

template <JsonRecord R>
base::Status RecordFromJson(const base::Json& j, R& r) {
  if (!j.is_object()) return JsonWrongKind("record");
  base::Status st;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (!st.ok()) return;
              auto it = j.find(f.key);
              if (it == j.end() || it->is_null()) return;
              st = FromStoredJson(*it, r.*(f.member), f.key);
            }(),
            ...);
      },
      R::jsonFields());
  return st;
}

template <class T>
base::OrderedJson ToStoredJson(const T& v) {
  using namespace jsondetail;
  if constexpr (CustomStoredJson<T>) {
    return StoredJsonOf(v);
  } else if constexpr (JsonRecord<T>) {
    return RecordJson(v);
  } else if constexpr (std::is_same_v<T, base::Bytes>) {
    return BytesJson(v);
  } else if constexpr (isByteArray<T>::value) {
    base::OrderedJson a = base::OrderedJson::array();
    for (uint8_t b : v) a.push_back(b);
    return a;
  } else if constexpr (std::is_same_v<T, double>) {
    if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) < 1e15) return static_cast<int64_t>(v);
    return v;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (isOptional<T>::value) {
    if (!v) return nullptr;
    return ToStoredJson(*v);
  } else if constexpr (isVector<T>::value) {
    if (v.empty()) return nullptr;
    base::OrderedJson a = base::OrderedJson::array();
    for (const auto& x : v) a.push_back(ToStoredJson(x));
    return a;
  } else if constexpr (isMap<T>::value) {
    std::vector<std::pair<std::string, const typename T::mapped_type*>> entries;
    entries.reserve(v.size());
    for (const auto& [k, x] : v) entries.emplace_back(keyText(k), &x);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The keys are distinct and already in order: appended in one pass, a save stays linear.
    base::OrderedJson o = base::OrderedJson::object();
    o.get_ref<base::OrderedJson::object_t&>().reserve(entries.size());
    for (auto& [k, x] : entries) base::AddNewMember(o, std::move(k), ToStoredJson(*x));
    return o;
  } else {
    // Records of other packages carry their own nlohmann conversion.
    base::OrderedJson o = v;
    return o;
  }
}

template <class T>
base::Status FromStoredJson(const base::Json& j, T& v, const char* key) {
  using namespace jsondetail;
  if (j.is_null()) return base::Status::Ok();
  if constexpr (CustomStoredJson<T>) {
    return StoredJsonInto(j, v);
  } else if constexpr (JsonRecord<T>) {
    if (!j.is_object()) return JsonWrongKind(key);
    return RecordFromJson(j, v);
  } else if constexpr (isByteArray<T>::value) {
    if (!j.is_array() || j.size() != v.size()) return JsonWrongKind(key);
    for (size_t k = 0; k < v.size(); ++k) {
      if (!j[k].is_number_unsigned() || j[k].template get<uint64_t>() > 255) return JsonWrongKind(key);
      v[k] = uint8_t(j[k].template get<uint64_t>());
    }
    return base::Status::Ok();
  } else if constexpr (std::is_same_v<T, double>) {
    if (!j.is_number()) return JsonWrongKind(key);
    v = j.template get<double>();
    return base::Status::Ok();
  } else if constexpr (std::is_same_v<T, base::Bytes> || std::is_same_v<T, std::string> ||
                       std::is_same_v<T, bool> || std::is_same_v<T, uint64_t> || std::is_same_v<T, int64_t>) {
    base::Json wrap = base::Json::object();
    wrap[key] = j;
    return ReadJson(wrap, key, v);
  } else if constexpr (std::is_integral_v<T>) {
    int64_t x = 0;
    base::Json wrap = base::Json::object();
    wrap[key] = j;
    VELMORA_TRY(ReadJson(wrap, key, x));
    if (x < int64_t(std::numeric_limits<T>::min()) ||
        (x > 0 && uint64_t(x) > uint64_t(std::numeric_limits<T>::max()))) {
      return JsonWrongKind(key);
    }
    v = static_cast<T>(x);
    return base::Status::Ok();
  } else if constexpr (isOptional<T>::value) {
    v.emplace();
    return FromStoredJson(j, *v, key);
  } else if constexpr (isVector<T>::value) {
    if (!j.is_array()) return JsonWrongKind(key);
    for (const auto& x : j) {
      typename T::value_type e{};
      VELMORA_TRY(FromStoredJson(x, e, key));
      v.push_back(std::move(e));
    }
    return base::Status::Ok();
  } else if constexpr (isMap<T>::value) {
    if (!j.is_object()) return JsonWrongKind(key);
    for (auto it = j.begin(); it != j.end(); ++it) {
      typename T::key_type k{};
      if (!parseKey(it.key(), k)) return JsonWrongKind(key);
      typename T::mapped_type e{};
      VELMORA_TRY(FromStoredJson(it.value(), e, key));
      v[k] = std::move(e);
    }
    return base::Status::Ok();
  } else {
    try {
      v = j.template get<T>();
    } catch (const std::exception&) {
      return JsonWrongKind(key);
    }
    return base::Status::Ok();
  }
}

}  // namespace velmora::store
