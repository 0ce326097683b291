// The session messages two devices exchange over a file-link pipe: hello, credit, data, done and
// error. Each travels as one sealed frame; a message outside its bounds is refused on reading, so
// nothing past this point has to check sizes again.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace velmora::xfer {

inline const base::Error ErrBadMessage = base::Error::New("xfer: bad session message");

enum messageType : uint8_t {
  msgHello = 1,
  msgCredit = 2,
  msgData = 3,
  msgDone = 4,
  msgError = 5,
};

inline constexpr uint64_t kMaxCredit = 4096;
// Chunks of 245,760 bytes in the largest file a card may offer, rounded up.
inline constexpr uint64_t kMaxChunkFrom = 279'621;
inline constexpr uint64_t kMaxParts = 8;
inline constexpr size_t kMaxPartBytes = 63'488;
inline constexpr uint64_t kMaxCode = 255;
// Bounds of a sealed frame, and so of an encoded message.
inline constexpr size_t kMinFrame = 25;
inline constexpr size_t kMaxFrame = 65'600;

struct message {
  uint8_t Type = 0;
  base::Bytes Offer;  // hello
  uint64_t Version = 0;
  uint64_t From = 0;    // credit
  uint64_t Credit = 0;  // credit
  uint64_t Index = 0;   // data
  uint64_t Part = 0;
  uint64_t Parts = 0;
  base::Bytes Bytes;  // data
  bool OK = false;    // done
  uint64_t Code = 0;  // done, error

  // One type byte, then the type's fields in the field codec.
  base::Bytes encode() const;
  // The same appended to `out`.
  void encodeTo(base::Bytes& out) const;
  bool operator==(const message&) const = default;
};

// Reads a message; anything outside the bounds of its type is ErrBadMessage.
base::Result<message> decodeMessage(base::BytesView b);

}  // namespace velmora::xfer
