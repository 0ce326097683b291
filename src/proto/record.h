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

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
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

template <class T>
void writeValue(Encoder& e, uint64_t n, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    e.Bool(n, v);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    e.Uint(n, v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    e.Int(n, v);
  } else if constexpr (std::is_enum_v<T>) {
    e.Uint(n, static_cast<uint64_t>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    e.String(n, v);
  } else if constexpr (isScalarBytes<T>) {
    e.Bytes(n, v);
  } else if constexpr (isOptional<T>::value) {
    if (v) e.Message(n, *v);
  } else if constexpr (isVector<T>::value) {
    for (const auto& x : v) writeValue(e, n, x);
  } else {
    static_assert(Marshaler<T>, "field type has no codec form");
    e.Message(n, v);
  }
}

// How many fields of the current field's number stand from here to the end of the record (this one
// included), at most `cap` when it is not 0. A malformed rest stops the count; the decoder meets
// the error itself.
inline size_t countAhead(const Decoder& d, size_t cap) {
  size_t n = 1;
  Decoder rest(d.input);
  while ((cap == 0 || n < cap) && rest.Next()) {
    if (rest.Field == d.Field && rest.Kind == d.Kind) ++n;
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
    typename T::value_type x{};
    readValue(d, x, 0);
    v.push_back(std::move(x));
  } else {
    static_assert(Unmarshaler<T>, "field type has no codec form");
    base::Status st = v.Unmarshal(d.Bytes);
    if (!st.ok() && !d.Err) d.Err = st.error();
  }
}

}  // namespace detail

template <class R>
void MarshalFields(Encoder& e, const R& r) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using Def = std::decay_t<decltype(f)>;
              if constexpr (!detail::isUnknown<Def>::value) detail::writeValue(e, f.num, r.*(f.member));
            }(),
            ...);
        (
            [&] {
              using Def = std::decay_t<decltype(f)>;
              if constexpr (detail::isUnknown<Def>::value) e.Raw(r.*(f.member));
            }(),
            ...);
      },
      R::fields());
}

template <class R>
base::Status UnmarshalFields(R& r, base::BytesView in) {
  Decoder d(in);
  constexpr auto defs = R::fields();
  while (d.Next()) {
    bool known = false;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using Def = std::decay_t<decltype(f)>;
                if constexpr (!detail::isUnknown<Def>::value) {
                  if (!known && f.num == d.Field) {
                    known = true;
                    detail::readValue(d, r.*(f.member), f.cap);
                  }
                }
              }(),
              ...);
          if (!known) {
            (
                [&] {
                  using Def = std::decay_t<decltype(f)>;
                  if constexpr (detail::isUnknown<Def>::value) base::Append(r.*(f.member), d.Raw);
                }(),
                ...);
          }
        },
        defs);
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
