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
//
// Writing measures the record first with a size pass over the same table (SizeOf gives that
// length), then writes it in one pass into a buffer reserved to exactly that size: each nested
// record's length is known before the record is written, so nothing is moved to make room for it.
#pragma once

#include <algorithm>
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

// The nested lengths of one write. Most records nest a few others: their plan stays on the stack.
class SizePlan {
 public:
  SizePlan() = default;
  SizePlan(const SizePlan&) = delete;
  SizePlan& operator=(const SizePlan&) = delete;

  // Adds an entry of 0 and returns its index.
  size_t push() {
    if (n_ == cap_) [[unlikely]]
      grow();
    data_[n_] = 0;
    return n_++;
  }
  void set(size_t at, size_t len) { data_[at] = len; }
  void truncate(size_t n) { n_ = n; }
  size_t size() const { return n_; }
  const size_t* data() const { return data_; }

 private:
  [[gnu::noinline]] void grow() {
    heap_.resize(cap_ * 2);
    if (data_ == inline_) std::memcpy(heap_.data(), inline_, n_ * sizeof(size_t));
    data_ = heap_.data();
    cap_ = heap_.size();
  }

  size_t inline_[64];
  size_t* data_ = inline_;
  size_t n_ = 0;
  size_t cap_ = 64;
  std::vector<size_t> heap_;
};

// The write cursor over a buffer reserved to the exact total. Small fields are written through a
// raw pointer into a window of initialised bytes opened a few KiB at a time; a large byte string is
// copied straight to the end of the buffer, so its bytes are written once, not zeroed first.
class Sink {
 public:
  static constexpr size_t kWindow = 4096;

  Sink(base::Bytes& buf, size_t total, const size_t* nested) : nested(nested), buf_(buf) {
    size_t at = buf.size();
    // Exact for a fresh encoder; geometric for one that keeps growing, as a caller appending
    // record after record to one encoder does.
    if (buf.capacity() < at + total) buf.reserve(std::max(at + total, 2 * buf.capacity()));
    p_ = limit_ = buf.data() + at;
    end_ = p_ + total;
  }

  // The cursor, with room for n more bytes behind it.
  [[gnu::always_inline]] uint8_t* room(size_t n) {
    if (size_t(limit_ - p_) < n) [[unlikely]]
      widen(n);
    return p_;
  }
  void advance(uint8_t* to) { p_ = to; }

  [[gnu::always_inline]] void varintField(uint64_t n, uint64_t v) {
    advance(PutUvarint(PutUvarint(room(2 * MaxUvarintLen), n << 1), v));
  }
  [[gnu::always_inline]] void header(uint64_t key, size_t len) {
    advance(PutUvarint(PutUvarint(room(2 * MaxUvarintLen), key), len));
  }
  [[gnu::always_inline]] void bytes(const void* data, size_t len) {
    if (len < kWindow) [[likely]] {
      std::memcpy(room(len), data, len);
      p_ += len;
      return;
    }
    bulk(data, len);
  }

  [[gnu::always_inline]] void bytesField(uint64_t n, const void* data, size_t len) {
    header(n << 1 | 1, len);
    bytes(data, len);
  }

  // Ends the write: true when exactly the planned total was written.
  bool finish() {
    bool exact = p_ == end_;
    buf_.resize(size_t(p_ - buf_.data()));
    return exact;
  }

  const size_t* nested;  // the next planned nested length

 private:
  [[gnu::noinline]] void bulk(const void* data, size_t len) {
    size_t endAt = size_t(end_ - buf_.data());
    buf_.resize(size_t(p_ - buf_.data()));
    buf_.insert(buf_.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
    p_ = limit_ = buf_.data() + buf_.size();
    end_ = buf_.data() + endAt;
  }
  [[gnu::noinline]] void widen(size_t n) {
    size_t at = size_t(p_ - buf_.data()), endAt = size_t(end_ - buf_.data());
    size_t left = endAt > at ? endAt - at : 0;
    // Past the planned total only on a planning fault: finish() reports it, the buffer merely grows.
    size_t grow = std::max(std::min(std::max(n, kWindow), left), n);
    buf_.resize(at + grow);
    p_ = buf_.data() + at;
    limit_ = p_ + grow;
    end_ = buf_.data() + endAt;
  }

  base::Bytes& buf_;
  uint8_t* p_;
  uint8_t* limit_;
  uint8_t* end_;
};

inline size_t keyLen(uint64_t n, uint64_t kind) { return UvarintLen(n << 1 | kind); }
inline size_t lengthDelimited(uint64_t n, size_t len) { return keyLen(n, 1) + UvarintLen(len) + len; }

template <class R>
size_t sizeFields(SizePlan& plan, const R& r);
template <class R>
void writeFields(Sink& s, const R& r);

// Inlined into its record's writer, so the key is a constant there.
template <class T>
[[gnu::always_inline]] inline size_t sizeValue(SizePlan& plan, uint64_t n, const T& v) {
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
    size_t at = plan.push();
    size_t len = sizeFields(plan, v);
    if (len == 0) {
      plan.truncate(at + 1);
      return 0;
    }
    plan.set(at, len);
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

// Inlined into its record's writer, so the key is a constant there.
template <class T>
[[gnu::always_inline]] inline void writeValue(Sink& s, uint64_t n, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    if (v) s.varintField(n, 1);
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    uint64_t u = static_cast<uint64_t>(v);
    if (u) s.varintField(n, u);
  } else if constexpr (std::is_same_v<T, std::string> || isScalarBytes<T>) {
    if (!v.empty()) s.bytesField(n, v.data(), v.size());
  } else if constexpr (isOptional<T>::value) {
    if (v) writeValue(s, n, *v);
  } else if constexpr (isVector<T>::value) {
    for (const auto& x : v) writeValue<typename T::value_type>(s, n, x);
  } else if constexpr (FieldRecord<T>) {
    size_t len = *s.nested++;
    if (len == 0) return;
    s.header(n << 1 | 1, len);
    writeFields(s, v);
  } else {
    Encoder tmp;
    v.MarshalTo(tmp);
    if (!tmp.Out().empty()) s.bytesField(n, tmp.Out().data(), tmp.Out().size());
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
                if (!raw.empty()) s.bytes(raw.data(), raw.size());
              }
            }(),
            ...);
      },
      R::fields());
}

// Appends a record's fields to the encoder: as they are, or as the nested field n.
template <class R>
void appendPlanned(Encoder& e, uint64_t n, bool nested, const R& r) {
  SizePlan plan;
  size_t len = sizeFields(plan, r);
  if (len == 0) return;
  Sink s(e.Buffer(), nested ? lengthDelimited(n, len) : len, plan.data());
  if (nested) s.header(n << 1 | 1, len);
  writeFields(s, r);
  [[maybe_unused]] bool exact = s.finish();
  assert(exact && s.nested == plan.data() + plan.size() && "the size pass and the write pass disagree");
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
