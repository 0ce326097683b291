// One protocol frame on the byte stream: version byte 1, type, flags, request id and payload length
// as varints, then the payload. WriteFrame and ReadFrame keep no state; the link's owner serialises
// writers, runs one reader, and closes the link after any read error (there is no resynchronising).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "base/stream.h"
#include "proto/types.h"

namespace velmora::proto {

// Largest payload either side sends or accepts, inclusive.
inline constexpr size_t MaxPayload = 262144;
inline constexpr uint8_t FrameVersion = 1;
// Largest header: version, type, flags, two 10-byte varints.
inline constexpr size_t MaxFrameHeader = 23;

inline const base::Error ErrTooLarge = base::Error::New("proto: payload too large");
// Always returned wrapped as "proto: unsupported version: <n>".
inline const base::Error ErrVersion = base::Error::New("proto: unsupported version");
// A header varint of more than 10 bytes or beyond 64 bits.
inline const base::Error ErrOverflow = base::Error::New("proto: varint overflows a 64-bit integer");

struct Frame {
  proto::Type Type{};
  uint8_t Flags = 0;  // only bit 0 (FlagReply) means anything
  uint64_t ReqID = 0;
  base::Bytes Payload;

  bool IsReply() const { return proto::IsReply(Flags); }
  bool operator==(const Frame&) const = default;
};

// Writes the frame with one Write call and never flushes. A payload above MaxPayload is refused with
// ErrTooLarge before anything is written.
base::Status WriteFrame(base::Writer& w, const Frame& f);

// Reads one frame. base::ErrEOF when the stream ends cleanly before it; base::ErrUnexpectedEOF when
// it ends inside; ErrVersion (wrapped) after exactly three bytes; ErrOverflow for a bad varint;
// ErrTooLarge before anything is allocated for the payload. Other read errors come back unchanged.
base::Result<Frame> ReadFrame(base::ByteReader& r);

}  // namespace velmora::proto
