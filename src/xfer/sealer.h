// The sealer of one side of a session pipe: every message becomes a frame sealed with the
// session key (ChaCha20-Poly1305, RFC 8439), numbered by a counter that is also the nonce, and
// every incoming frame must carry a fresh number. The two directions use different first nonce
// bytes, so they never share a nonce under the one key.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "base/bytes.h"
#include "base/result.h"
#include "xfer/message.h"

namespace velmora::xfer {

// The direction bytes of the two sides' frames.
inline constexpr uint8_t kGetter = 1;
inline constexpr uint8_t kSeeder = 2;

inline constexpr size_t kSessionKeySize = 32;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kFrameHeader = 9;

// The window of the last 1024 frame counters: each is taken once; older ones never.
class replay {
 public:
  static constexpr uint64_t kWindow = 1024;
  // Whether counter c may still be taken; nothing changes.
  bool fresh(uint64_t c) const;
  // Takes counter c (which must be fresh).
  void mark(uint64_t c);
  uint64_t max() const { return max_; }

 private:
  bool flag(uint64_t c) const { return bits_[(c % kWindow) / 64] >> (c % 64) & 1; }
  uint64_t max_ = 0;
  std::array<uint64_t, kWindow / 64> bits_{};
};

// The 12-byte nonce of a frame: the direction byte, three zero bytes, the counter big-endian.
std::array<uint8_t, 12> frameNonce(uint8_t direction, uint64_t counter);
// ChaCha20-Poly1305 (IETF) of `plain` appended to `out`, and its opening.
void aeadSeal(base::Bytes& out, base::BytesView key, base::BytesView nonce, base::BytesView ad, base::BytesView plain);
base::Result<base::Bytes> aeadOpen(base::BytesView key, base::BytesView nonce, base::BytesView ad,
                                   base::BytesView sealed);

class sealer {
 public:
  // `out` is this side's direction byte; the peer's is the other one.
  static base::Result<std::unique_ptr<sealer>> make(base::BytesView key, base::BytesView session, uint8_t out);

  base::Bytes seal(const message& m);
  // The message of a fresh, genuine frame; anything else is ErrBadMessage and moves nothing.
  base::Result<message> open(base::BytesView frame);

  ~sealer();
  sealer(const sealer&) = delete;
  sealer& operator=(const sealer&) = delete;

 private:
  sealer() = default;
  std::mutex mu_;
  std::array<uint8_t, kSessionKeySize> key_{};
  base::Bytes ad_;
  uint8_t out_ = 0;
  uint8_t in_ = 0;
  uint64_t counter_ = 0;  // mu_
  replay seen_;           // mu_
  base::Bytes scratch_;   // mu_: the plaintext of the frame being sealed or opened, kept for reuse
};

// The same under the name the engine calls.
inline base::Result<std::unique_ptr<sealer>> newSealer(base::BytesView key, base::BytesView session, uint8_t out) {
  return sealer::make(key, session, out);
}

}  // namespace velmora::xfer
