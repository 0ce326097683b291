// The field codec of every frame payload and every end-to-end plaintext: a sequence of fields, each a
// varint key (field number × 2 + kind) and a value — kind 0 a varint, kind 1 a length and bytes.
// `Encoder` writes, `Decoder` walks in place without allocating. Zero and empty values are never written.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "proto/varint.h"

namespace velmora::proto {

// Every decoding failure of the codec is this one value.
inline const base::Error ErrMalformed = base::Error::New("proto: malformed payload");

class Encoder;

template <class T>
concept Marshaler = requires(const T& t, Encoder& e) { t.MarshalTo(e); };
template <class T>
concept Unmarshaler = requires(T& t, base::BytesView b) {
  { t.Unmarshal(b) } -> std::convertible_to<base::Status>;
};

namespace detail {
template <class R>
void appendNested(Encoder& e, uint64_t n, const R& r);
}  // namespace detail

// A record declared with a fields() table (record.h): its length is known before it is written.
template <class T>
concept FieldRecord = requires { T::fields(); };

class Encoder {
 public:
  Encoder() = default;

  void Uint(uint64_t n, uint64_t v) {
    if (v == 0) return;
    uint8_t tmp[2 * MaxUvarintLen];
    put(tmp, PutUvarint(PutUvarint(tmp, n << 1), v));
  }
  void Int(uint64_t n, int64_t v) { Uint(n, static_cast<uint64_t>(v)); }
  void Bool(uint64_t n, bool v) {
    if (!v) return;
    uint8_t tmp[MaxUvarintLen + 1];
    uint8_t* p = PutUvarint(tmp, n << 1);
    *p++ = 0x01;
    put(tmp, p);
  }
  void Bytes(uint64_t n, base::BytesView v) {
    if (v.empty()) return;
    uint8_t tmp[2 * MaxUvarintLen];
    put(tmp, PutUvarint(PutUvarint(tmp, n << 1 | 1), v.size()));
    Raw(v);
  }
  void String(uint64_t n, std::string_view v) { Bytes(n, base::AsBytes(v)); }

  // A nested record, written only when its own encoding is not empty. A record with a fields()
  // table is measured first and written once, straight into place. Any other record is encoded in
  // place after its key and its length slid in front of it.
  template <Marshaler M>
  void Message(uint64_t n, const M& m) {
    if constexpr (FieldRecord<M>) {
      detail::appendNested(*this, n, m);
    } else {
      size_t start = buf_.size();
      AppendUvarint(buf_, n << 1 | 1);
      size_t body = buf_.size();
      m.MarshalTo(*this);
      size_t len = buf_.size() - body;
      if (len == 0) {
        buf_.resize(start);
        return;
      }
      size_t lenBytes = UvarintLen(len);
      buf_.resize(buf_.size() + lenBytes);
      std::memmove(buf_.data() + body + lenBytes, buf_.data() + body, len);
      PutUvarint(buf_.data() + body, len);
    }
  }

  // Appends bytes verbatim, with no key (fields kept undecoded and written back).
  void Raw(base::BytesView v) { buf_.insert(buf_.end(), v.begin(), v.end()); }

  // The bytes written so far (the encoder's own buffer).
  const base::Bytes& Out() const { return buf_; }
  base::Bytes Take() { return std::move(buf_); }
  void Reserve(size_t n) { buf_.reserve(n); }

  // For the record writer (record.h): the buffer it writes into directly.
  base::Bytes& Buffer() { return buf_; }

 private:
  void put(const uint8_t* from, const uint8_t* to) { buf_.insert(buf_.end(), from, to); }

  base::Bytes buf_;
};

class Decoder {
 public:
  Decoder() = default;
  explicit Decoder(base::BytesView in) : input(in) {}

  // Steps to the next field; false at a clean end or on an error (then Err is set and stays set).
  bool Next() {
    if (Err || input.empty()) return false;
    const uint8_t* const begin = input.data();
    const uint8_t* const end = begin + input.size();
    const uint8_t* p = begin;
    uint64_t key = 0, v = 0;
    if (!GetUvarint(p, end, key) || !GetUvarint(p, end, v)) return fail();
    Field = key >> 1;
    Kind = key & 1;
    if (Kind == 0) {
      Value = v;
      Bytes = {};
    } else {
      if (v > size_t(end - p)) return fail();
      Value = 0;
      Bytes = base::BytesView(p, size_t(v));
      p += v;
    }
    size_t used = size_t(p - begin);
    Raw = base::BytesView(begin, used);
    input = base::BytesView(p, size_t(end - p));
    return true;
  }

  base::BytesView input;
  uint64_t Field = 0;
  uint64_t Kind = 0;
  uint64_t Value = 0;
  base::BytesView Bytes;
  base::BytesView Raw;
  base::Error Err;

 private:
  bool fail() {
    Err = ErrMalformed;
    return false;
  }
};

// Encodes a record into a new byte string.
template <Marshaler M>
base::Bytes Marshal(const M& m) {
  Encoder e;
  m.MarshalTo(e);
  return e.Take();
}

// The record without fields: the payload of every request without arguments.
struct Empty {
  void MarshalTo(Encoder&) const {}
  base::Status Unmarshal(base::BytesView) { return base::Status::Ok(); }
};

// Type-erased views of a record, for code paths (the request path) that take any record.
class AnyMarshaler {
 public:
  template <Marshaler M>
  AnyMarshaler(const M& m)
      : p_(&m), fn_([](const void* p, Encoder& e) { static_cast<const M*>(p)->MarshalTo(e); }) {}
  void MarshalTo(Encoder& e) const { fn_(p_, e); }

 private:
  const void* p_;
  void (*fn_)(const void*, Encoder&);
};

class AnyUnmarshaler {
 public:
  template <Unmarshaler U>
  AnyUnmarshaler(U& u)
      : p_(&u), fn_([](void* p, base::BytesView b) -> base::Status { return static_cast<U*>(p)->Unmarshal(b); }) {}
  base::Status Unmarshal(base::BytesView b) const { return fn_(p_, b); }

 private:
  void* p_;
  base::Status (*fn_)(void*, base::BytesView);
};

}  // namespace velmora::proto
