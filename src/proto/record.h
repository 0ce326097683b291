// Records declared once as field tables. A record lists its fields with their numbers in
// `static constexpr auto fields()`, adds VELMORA_RECORD(Name), and gets MarshalTo and Unmarshal
// derived from the member types, following the codec's rules for every record:
//
//   struct Hello {
//     std::string Client;
//     uint64_t Caps = 0;
//     static constexpr auto fields() { return std::tuple{F(1, &Hello::Client), F(2, &Hello::Caps)}; }
//     VELMORA_RECORD(Hello)
//   };
//
// Member types: unsigned integers (kind 0), signed integers (two's complement, kind 0), bool,
// std::string, base::Bytes (empty reads as absent), a nested record embedded in its parent (a second
// occurrence merges into the first), std::optional<record> (absent, or replaced by each occurrence),
// and std::vector of any of these (one field per element; F(n, &R::list, cap) ignores elements past cap).
// Unknown fields are skipped unless the record names a member with Unknown(&R::member): they are kept
// there as raw bytes and written back after the known fields.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "proto/codec.h"

namespace velmora::proto {

template <class R, class M>
struct FieldDef {
  uint64_t num;
  M R::*member;
  size_t cap;  // 0: no cap
};

template <class R, class M>
constexpr FieldDef<R, M> F(uint64_t num, M R::*member, size_t cap = 0) {
  return FieldDef<R, M>{num, member, cap};
}

template <class R>
struct UnknownDef {
  base::Bytes R::*member;
};
template <class R>
constexpr UnknownDef<R> Unknown(base::Bytes R::*member) {
  return UnknownDef<R>{member};
}

namespace detail {

template <class T>
struct isVector : std::false_type {};
template <class T, class A>
struct isVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {};
template <class T>
struct isUnknown : std::false_type {};
template <class R>
struct isUnknown<UnknownDef<R>> : std::true_type {};

template <class T>
constexpr bool isScalarBytes = std::is_same_v<T, base::Bytes>;

// ---- Writing: a size pass over the fields table, then one pass writing every byte in place.
//
// The size pass notes the length of every nested record it meets, in the order the write pass
// meets them (a parent before its children), so the write pass puts each length in front of its
// record without measuring again. A nested record whose encoding is empty keeps its one entry (a
// zero: not written) and drops its children's.

using SizePlan = std::vector<size_t>;

// The write cursor: a buffer already sized to the exact total, and the next planned nested length.
struct Sink {
  uint8_t* p;
  const size_t* nested;
};

inline size_t keyLen(uint64_t n, uint64_t kind) { return UvarintLen(n << 1 | kind); }
inline size_t lengthDelimited(uint64_t n, size_t len) { return keyLen(n, 1) + UvarintLen(len) + len; }

inline void putVarintField(Sink& s, uint64_t n, uint64_t v) {
  s.p = PutUvarint(PutUvarint(s.p, n << 1), v);
}
inline void putBytesField(Sink& s, uint64_t n, const void* data, size_t len) {
  s.p = PutUvarint(PutUvarint(s.p, n << 1 | 1), len);
  std::memcpy(s.p, data, len);
  s.p += len;
}

template <class R>
size_t sizeFields(SizePlan& plan, const R& r);
template <class R>
void writeFields(Sink& s, const R& r);

template <class T>
size_t sizeValue(SizePlan& plan, uint64_t n, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? keyLen(n, 0) + 1 : 0;
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    uint64_t u = static_cast<uint64_t>(v);
    return u ? keyLen(n, 0) + UvarintLen(u) : 0;
  } else if constexpr (std::is_same_v<T, std::string> || isScalarBytes<T>) {
    return v.empty() ? 0 : lengthDelimited(n, v.size());
  } else if constexpr (isOptional<T>::value) {
    return v ? sizeValue(plan, n, *v) : 0;
  } else if constexpr (isVector<T>::value) {
    size_t total = 0;
    for (const auto& x : v) total += sizeValue<typename T::value_type>(plan, n, x);
    return total;
  } else if constexpr (FieldRecord<T>) {
    size_t at = plan.size();
    plan.push_back(0);
    size_t len = sizeFields(plan, v);
    if (len == 0) {
      plan.resize(at + 1);
      return 0;
    }
    plan[at] = len;
    return lengthDelimited(n, len);
  } else {
    static_assert(Marshaler<T>, "field type has no codec form");
    // A record without a table can only be measured by writing it; it is written again in the
    // write pass (no record of the protocol is such).
    Encoder tmp;
    v.MarshalTo(tmp);
    return tmp.Out().empty() ? 0 : lengthDelimited(n, tmp.Out().size());
  }
}

template <class T>
void writeValue(Sink& s, uint64_t n, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    if (v) {
      s.p = PutUvarint(s.p, n << 1);
      *s.p++ = 0x01;
    }
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    uint64_t u = static_cast<uint64_t>(v);
    if (u) putVarintField(s, n, u);
  } else if constexpr (std::is_same_v<T, std::string> || isScalarBytes<T>) {
    if (!v.empty()) putBytesField(s, n, v.data(), v.size());
  } else if constexpr (isOptional<T>::value) {
    if (v) writeValue(s, n, *v);
  } else if constexpr (isVector<T>::value) {
    for (const auto& x : v) writeValue<typename T::value_type>(s, n, x);
  } else if constexpr (FieldRecord<T>) {
    size_t len = *s.nested++;
    if (len == 0) return;
    s.p = PutUvarint(PutUvarint(s.p, n << 1 | 1), len);
    writeFields(s, v);
  } else {
    Encoder tmp;
    v.MarshalTo(tmp);
    if (!tmp.Out().empty()) putBytesField(s, n, tmp.Out().data(), tmp.Out().size());
  }
}

template <class R>
size_t sizeFields(SizePlan& plan, const R& r) {
  return std::apply(
      [&](const auto&... f) -> size_t {
        size_t total = 0;
        (
            [&] {
              using Def = std::decay_t<decltype(f)>;
              if constexpr (isUnknown<Def>::value) {
                total += (r.*(f.member)).size();
              } else {
                total += sizeValue(plan, f.num, r.*(f.member));
              }
            }(),
            ...);
        return total;
      },
      R::fields());
}

template <class R>
void writeFields(Sink& s, const R& r) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using Def = std::decay_t<decltype(f)>;
              if constexpr (!isUnknown<Def>::value) writeValue(s, f.num, r.*(f.member));
            }(),
            ...);
        (
            [&] {
              using Def = std::decay_t<decltype(f)>;
              if constexpr (isUnknown<Def>::value) {
                const base::Bytes& raw = r.*(f.member);
                if (!raw.empty()) {
                  std::memcpy(s.p, raw.data(), raw.size());
                  s.p += raw.size();
                }
              }
            }(),
            ...);
      },
      R::fields());
}

// Appends a record's fields (key 0: as they are; otherwise as nested field n) to the encoder.
template <class R>
void appendPlanned(Encoder& e, uint64_t n, bool nested, const R& r) {
  SizePlan& plan = e.NestedSizes();
  plan.clear();
  size_t len = sizeFields(plan, r);
  if (len == 0) return;
  size_t total = nested ? lengthDelimited(n, len) : len;
  Sink s{e.Grow(total), plan.data()};
  [[maybe_unused]] const uint8_t* end = s.p + total;
  if (nested) s.p = PutUvarint(PutUvarint(s.p, n << 1 | 1), len);
  writeFields(s, r);
  assert(s.p == end && "the size pass and the write pass disagree");
  assert(s.nested == plan.data() + plan.size());
}

template <class R>
void appendNested(Encoder& e, uint64_t n, const R& r) {
  appendPlanned(e, n, true, r);
}

// ---- Reading.

// How many fields of the current field's number stand from here to the end of the record (this one
// included), at most `cap` when it is not 0. A malformed rest stops the count; the decoder meets
// the error itself.
inline size_t countAhead(const Decoder& d, size_t cap) {
  size_t n = 1;
  const uint64_t want = d.Field << 1 | d.Kind;
  const uint8_t* p = d.input.data();
  const uint8_t* const end = p + d.input.size();
  while ((cap == 0 || n < cap) && p < end) {
    uint64_t key = 0, v = 0;
    if (!GetUvarint(p, end, key) || !GetUvarint(p, end, v)) break;
    if (key & 1) {
      if (v > size_t(end - p)) break;
      p += v;
    }
    if (key == want) ++n;
  }
  return n;
}

template <class T>
void readValue(Decoder& d, T& v, size_t cap) {
  if constexpr (std::is_same_v<T, bool>) {
    v = d.Value != 0;
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    v = static_cast<T>(d.Value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    v.assign(reinterpret_cast<const char*>(d.Bytes.data()), d.Bytes.size());
  } else if constexpr (isScalarBytes<T>) {
    v.assign(d.Bytes.begin(), d.Bytes.end());
  } else if constexpr (isOptional<T>::value) {
    v.emplace();
    base::Status st = v->Unmarshal(d.Bytes);
    if (!st.ok() && !d.Err) d.Err = st.error();
  } else if constexpr (isVector<T>::value) {
    if (cap != 0 && v.size() >= cap) return;
    // The first element of a list counts the rest of its fields ahead, so the list is allocated
    // once instead of growing (a walk over the siblings costs far less than the copies).
    if (v.empty()) v.reserve(countAhead(d, cap));
    // The element is read where it will stay: a fresh, zero value appended first.
    readValue(d, v.emplace_back(), 0);
  } else {
    static_assert(Unmarshaler<T>, "field type has no codec form");
    base::Status st = v.Unmarshal(d.Bytes);
    if (!st.ok() && !d.Err) d.Err = st.error();
  }
}

// Reads the current field into the member of the table whose number it carries; false when no
// member has it. One test per field of the table, in table order, on a constant each.
template <size_t I, class R, class Defs>
bool readKnown(Decoder& d, R& r, const Defs& defs) {
  if constexpr (I == std::tuple_size_v<Defs>) {
    return false;
  } else {
    const auto& f = std::get<I>(defs);
    using Def = std::decay_t<decltype(f)>;
    if constexpr (!isUnknown<Def>::value) {
      if (f.num == d.Field) {
        readValue(d, r.*(f.member), f.cap);
        return true;
      }
    }
    return readKnown<I + 1>(d, r, defs);
  }
}

template <class Defs>
constexpr bool keepsUnknown() {
  return []<size_t... I>(std::index_sequence<I...>) {
    return (isUnknown<std::tuple_element_t<I, Defs>>::value || ...);
  }(std::make_index_sequence<std::tuple_size_v<Defs>>{});
}

}  // namespace detail

template <class R>
void MarshalFields(Encoder& e, const R& r) {
  detail::appendPlanned(e, 0, false, r);
}

// The exact length of the record's encoding.
template <class R>
size_t SizeOf(const R& r) {
  detail::SizePlan plan;
  return detail::sizeFields(plan, r);
}

template <class R>
base::Status UnmarshalFields(R& r, base::BytesView in) {
  Decoder d(in);
  static constexpr auto defs = R::fields();
  using Defs = std::decay_t<decltype(defs)>;
  while (d.Next()) {
    if (detail::readKnown<0>(d, r, defs)) continue;
    if constexpr (detail::keepsUnknown<Defs>()) {
      std::apply(
          [&](const auto&... f) {
            (
                [&] {
                  using Def = std::decay_t<decltype(f)>;
                  if constexpr (detail::isUnknown<Def>::value) base::Append(r.*(f.member), d.Raw);
                }(),
                ...);
          },
          defs);
    }
  }
  return d.Err;
}

}  // namespace velmora::proto

// Gives a record with a fields() table its MarshalTo and Unmarshal.
#define VELMORA_RECORD(Name)                                                                  \
  void MarshalTo(::velmora::proto::Encoder& e) const { ::velmora::proto::MarshalFields(e, *this); } \
  ::velmora::base::Status Unmarshal(::velmora::base::BytesView b) {                          \
    return ::velmora::proto::UnmarshalFields(*this, b);                                      \
  }                                                                                          \
  bool operator==(const Name&) const = default;
