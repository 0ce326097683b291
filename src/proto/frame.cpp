#include "proto/frame.h"

#include "base/format.h"
#include "proto/varint.h"

namespace velmora::proto {

base::Status WriteFrame(base::Writer& w, const Frame& f) {
  if (f.Payload.size() > MaxPayload) return ErrTooLarge;
  base::Bytes buf;
  buf.reserve(f.Payload.size() + MaxFrameHeader);
  buf.push_back(FrameVersion);
  buf.push_back(f.Type);
  buf.push_back(f.Flags);
  AppendUvarint(buf, f.ReqID);
  AppendUvarint(buf, f.Payload.size());
  base::Append(buf, f.Payload);
  return w.Write(buf);
}

namespace {

// A header varint, byte by byte. It is always inside a frame, so any end of stream is unexpected.
base::Result<uint64_t> readUvarint(base::ByteReader& r) {
  uint64_t v = 0;
  for (unsigned k = 0; k < 10; ++k) {
    base::Result<uint8_t> b = r.ReadByte();
    if (!b.ok()) return b.error().Is(base::ErrEOF) ? base::ErrUnexpectedEOF : b.error();
    if (k == 9 && *b > 0x01) return ErrOverflow;
    v |= uint64_t(*b & 0x7F) << (7 * k);
    if (*b < 0x80) return v;
  }
  return ErrOverflow;
}

}  // namespace

base::Result<Frame> ReadFrame(base::ByteReader& r) {
  uint8_t head[3];
  if (base::Status st = base::ReadFull(r, head); !st.ok()) return st.error();
  if (head[0] != FrameVersion) return base::Errorf("%w: %d", ErrVersion, head[0]);
  Frame f;
  f.Type = static_cast<Type>(head[1]);
  f.Flags = head[2];
  VELMORA_ASSIGN_OR_RETURN(f.ReqID, readUvarint(r));
  VELMORA_ASSIGN_OR_RETURN(uint64_t length, readUvarint(r));
  if (length > MaxPayload) return ErrTooLarge;
  f.Payload.resize(length);
  if (base::Status st = base::ReadFull(r, f.Payload); !st.ok()) {
    return st.error().Is(base::ErrEOF) ? base::ErrUnexpectedEOF : st.error();
  }
  return f;
}

}  // namespace velmora::proto
