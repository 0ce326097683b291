#include "proto/frame.h"

#include <cstring>

#include "base/format.h"
#include "proto/varint.h"

namespace velmora::proto {

namespace {

// Frames up to this size are built on the stack: no allocation for the many small ones.
constexpr size_t kStackFrame = 4096 + MaxFrameHeader;

uint8_t* putHeader(uint8_t* p, const Frame& f) {
  *p++ = FrameVersion;
  *p++ = f.Type;
  *p++ = f.Flags;
  p = PutUvarint(p, f.ReqID);
  return PutUvarint(p, f.Payload.size());
}

}  // namespace

base::Status WriteFrame(base::Writer& w, const Frame& f) {
  if (f.Payload.size() > MaxPayload) return ErrTooLarge;
  size_t n = f.Payload.size();
  if (n + MaxFrameHeader <= kStackFrame) {
    uint8_t buf[kStackFrame];
    uint8_t* p = putHeader(buf, f);
    if (n) std::memcpy(p, f.Payload.data(), n);
    return w.Write(base::BytesView(buf, size_t(p - buf) + n));
  }
  uint8_t head[MaxFrameHeader];
  uint8_t* end = putHeader(head, f);
  base::Bytes buf;
  buf.reserve(n + MaxFrameHeader);
  buf.insert(buf.end(), head, end);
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

// The whole frame is usually at hand in the reader's buffer: then the header is parsed in place
// and the payload copied once, straight into its own buffer. Whatever is not at hand is read
// piece by piece, with exactly the same bytes consumed at every failure.
base::Result<Frame> ReadFrame(base::ByteReader& r) {
  if (base::BytesView at = r.Pending(); at.size() >= 5 && at[0] == FrameVersion) {
    const uint8_t* p = at.data() + 3;
    const uint8_t* end = at.data() + at.size();
    uint64_t id = 0, length = 0;
    if (GetUvarint(p, end, id) && GetUvarint(p, end, length) && length <= MaxPayload && length <= size_t(end - p)) {
      Frame f{static_cast<Type>(at[1]), at[2], id, base::Bytes(p, p + length)};
      r.Consume(size_t(p - at.data()) + length);
      return f;
    }
  }
  uint8_t head[3];
  if (base::BytesView at = r.Pending(); at.size() >= sizeof head) {
    std::memcpy(head, at.data(), sizeof head);
    r.Consume(sizeof head);
  } else if (base::Status st = base::ReadFull(r, head); !st.ok()) {
    return st.error();
  }
  if (head[0] != FrameVersion) return base::Errorf("%w: %d", ErrVersion, head[0]);
  Frame f;
  f.Type = static_cast<Type>(head[1]);
  f.Flags = head[2];
  uint64_t length = 0;
  base::BytesView at = r.Pending();
  const uint8_t* p = at.data();
  const uint8_t* end = p + at.size();
  if (GetUvarint(p, end, f.ReqID) && GetUvarint(p, end, length)) {
    r.Consume(size_t(p - at.data()));
  } else {
    VELMORA_ASSIGN_OR_RETURN(f.ReqID, readUvarint(r));
    VELMORA_ASSIGN_OR_RETURN(length, readUvarint(r));
  }
  if (length > MaxPayload) return ErrTooLarge;
  if (at = r.Pending(); at.size() >= length) {
    f.Payload.assign(at.data(), at.data() + length);
    r.Consume(length);
    return f;
  }
  f.Payload.resize(length);
  if (base::Status st = base::ReadFull(r, f.Payload); !st.ok()) {
    return st.error().Is(base::ErrEOF) ? base::ErrUnexpectedEOF : st.error();
  }
  return f;
}

}  // namespace velmora::proto
