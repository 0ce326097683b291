/*
 * Turns session messages into bytes and back: a type byte followed by numbered fields. Encoding
 * checks no bounds and leaves out zero or empty values. Decoding starts from a default message, so
 * a field left out reads as its default; it then fills the fields one by one and checks the
 * finished message against the limits of its type. Wrong input of whatever kind ends in the same
 * ErrBadMessage.
 */
#include "xfer/message.h"

#include "proto/codec.h"

namespace velmora::xfer {

base::Bytes message::encode() const {
  base::Bytes out;
  // Room for the payload plus the type byte, keys and numbers, so that the buffer need not grow
  // while a data message is written.
  out.reserve(32 + Bytes.size() + Offer.size());
  encodeTo(out);
  return out;
}

namespace {
// The lowest bit holds the kind, 0 for a varint and 1 for bytes: field 3 as a varint has key 6,
// field 4 as bytes has key 9.
void appendKey(base::Bytes& out, uint64_t n, uint64_t kind) { proto::AppendUvarint(out, n << 1 | kind); }
}  // namespace

void message::encodeTo(base::Bytes& out) const {
  // Data messages go straight into `out`, their bytes copied once.
  if (Type == msgData) {
    out.push_back(Type);
    for (auto [n, v] : {std::pair<uint64_t, uint64_t>{1, Index}, {2, Part}, {3, Parts}}) {
      // Zero is the default on reading, so leaving it out loses nothing.
      if (v == 0) continue;
      appendKey(out, n, 0);
      proto::AppendUvarint(out, v);
    }
    if (!Bytes.empty()) {
      appendKey(out, 4, 1);
      proto::AppendUvarint(out, Bytes.size());
      out.insert(out.end(), Bytes.begin(), Bytes.end());
    }
    return;
  }
  proto::Encoder e;
  e.Raw(base::BytesView(&Type, 1));
  switch (Type) {
    case msgHello:
      e.Bytes(1, Offer);
      e.Uint(2, Version);
      break;
    case msgCredit:
      e.Uint(1, From);
      e.Uint(2, Credit);
      break;
    case msgData:
      e.Uint(1, Index);
      e.Uint(2, Part);
      e.Uint(3, Parts);
      e.Bytes(4, Bytes);
      break;
    case msgDone:
      e.Bool(1, OK);
      e.Uint(2, Code);
      break;
    case msgError:
      e.Uint(1, Code);
      break;
    // An unknown type is written as its bare type byte, which decodeMessage refuses.
    default:
      break;
  }
  base::Append(out, e.Out());
}

namespace {

// The fields of each type with their kinds; a known number with the other kind is malformed.
bool takeField(message& m, const proto::Decoder& d) {
  auto varint = [&](uint64_t& v) {
    if (d.Kind != 0) return false;
    v = d.Value;
    return true;
  };
  auto bytes = [&](base::Bytes& v) {
    if (d.Kind != 1) return false;
    // Copied, so the message does not depend on the input buffer. A repeated field replaces the
    // earlier value.
    v.assign(d.Bytes.begin(), d.Bytes.end());
    return true;
  };
  switch (m.Type) {
    case msgHello:
      if (d.Field == 1) return bytes(m.Offer);
      if (d.Field == 2) return varint(m.Version);
      // Unknown field numbers are skipped here and in the other types, so added fields do not
      // break this reader.
      return true;
    case msgCredit:
      if (d.Field == 1) return varint(m.From);
      if (d.Field == 2) return varint(m.Credit);
      return true;
    case msgData:
      if (d.Field == 1) return varint(m.Index);
      if (d.Field == 2) return varint(m.Part);
      if (d.Field == 3) return varint(m.Parts);
      if (d.Field == 4) return bytes(m.Bytes);
      return true;
    case msgDone:
      if (d.Field == 1) {
        uint64_t v = 0;
        if (!varint(v)) return false;
        m.OK = v != 0;
        return true;
      }
      if (d.Field == 2) return varint(m.Code);
      return true;
    case msgError:
      if (d.Field == 1) return varint(m.Code);
      return true;
  }
  return false;
}

bool inBounds(const message& m) {
  switch (m.Type) {
    case msgHello:
      // Catches absent fields too: without a Version field the value is still 0.
      return m.Offer.size() == 16 && m.Version != 0;
    case msgCredit:
      return m.Credit <= kMaxCredit && m.From <= kMaxChunkFrom;
    case msgData:
      // Part counts from 0, so with 8 parts the last is 7.
      return m.Parts >= 1 && m.Parts <= kMaxParts && m.Part < m.Parts && !m.Bytes.empty() &&
             m.Bytes.size() <= kMaxPartBytes;
    case msgDone:
    case msgError:
      return m.Code <= kMaxCode;
  }
  return false;
}

}  // namespace

base::Result<message> decodeMessage(base::BytesView b) {
  if (b.empty() || b.size() > kMaxFrame) return ErrBadMessage;
  message m;
  m.Type = b[0];
  if (m.Type < msgHello || m.Type > msgError) return ErrBadMessage;
  proto::Decoder d(b.subspan(1));
  while (d.Next()) {
    if (!takeField(m, d)) return ErrBadMessage;
  }
  // Next() also stops on malformed input, so d.Err must be checked before the fields are believed.
  if (d.Err || !inBounds(m)) return ErrBadMessage;
  return m;
}

}  // namespace velmora::xfer
