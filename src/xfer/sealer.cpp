/*
 * Turns messages into encrypted, numbered frames and back. The sealer encodes a message, takes the
 * next counter, builds the nonce from direction and counter, and encrypts with the label and
 * session as additional data. Opening runs the reverse and marks the counter in the replay window
 * only after the frame has decrypted and decoded. One mutex covers both directions, since they
 * share the scratch buffer.
 */
#include "xfer/sealer.h"

#include <sodium.h>

#include <string_view>

#include "base/sodium_init.h"

namespace velmora::xfer {

namespace {
// Names the session construction and its version in every frame's additional data; both peers
// must use the same 15 bytes.
constexpr std::string_view kLabel = "velmora-xfer-v1";
static_assert(kLabel.size() == 15);

const base::Error errKeyLength = base::Error::New("chacha20poly1305: bad key length");

// Reads bytes 1 to 8 after the direction byte, so the caller must have checked the frame's length
// first.
uint64_t readCounter(base::BytesView b) {
  uint64_t c = 0;
  for (size_t i = 1; i < kFrameHeader; ++i) c = c << 8 | b[i];
  return c;
}
}  // namespace

// With max_ at 2000, counter 977 is 1023 behind and may still be taken once; 976 is 1024 behind
// and too old.
bool replay::fresh(uint64_t c) const {
  if (c > max_) return true;
  return max_ - c < kWindow && !flag(c);
}

void replay::mark(uint64_t c) {
  if (c > max_) {
    if (c - max_ > kWindow) {
      bits_.fill(0);
    } else {
      // The bits form a ring, so slots for skipped numbers still hold flags from 1024 earlier and
      // must be cleared. Going from 5 to 8 clears 6, 7 and 8, which leaves 6 and 7 open to late
      // frames.
      for (uint64_t i = max_ + 1; i <= c; ++i) bits_[(i % kWindow) / 64] &= ~(uint64_t(1) << (i % 64));
    }
    max_ = c;
  }
  bits_[(c % kWindow) / 64] |= uint64_t(1) << (c % 64);
}

std::array<uint8_t, 12> frameNonce(uint8_t direction, uint64_t counter) {
  std::array<uint8_t, 12> n{};
  n[0] = direction;
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
  return n;
}

// The cipher takes key and nonce as bare pointers, so they must be 32 and 12 bytes long. No view
// may point into out, because the resize can move its storage.
void aeadSeal(base::Bytes& out, base::BytesView key, base::BytesView nonce, base::BytesView ad, base::BytesView plain) {
  size_t at = out.size();
  out.resize(at + plain.size() + kTagSize);
  unsigned long long n = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + at, &n, plain.data(), plain.size(), ad.data(), ad.size(),
                                            nullptr, nonce.data(), key.data());
  out.resize(at + n);
}

namespace {
bool openInto(base::Bytes& plain, base::BytesView key, base::BytesView nonce, base::BytesView ad,
              base::BytesView sealed) {
  // Keeps the subtraction below from wrapping around.
  if (sealed.size() < kTagSize) return false;
  plain.resize(sealed.size() - kTagSize);
  unsigned long long n = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, sealed.data(), sealed.size(), ad.data(),
                                                ad.size(), nonce.data(), key.data()) != 0)
    return false;
  plain.resize(n);
  return true;
}
}  // namespace

base::Result<base::Bytes> aeadOpen(base::BytesView key, base::BytesView nonce, base::BytesView ad,
                                   base::BytesView sealed) {
  base::Bytes plain;
  if (!openInto(plain, key, nonce, ad, sealed)) return ErrBadMessage;
  return plain;
}

base::Result<std::unique_ptr<sealer>> sealer::make(base::BytesView key, base::BytesView session, uint8_t out) {
  if (key.size() != kSessionKeySize) return errKeyLength;
  base::EnsureSodium();
  std::unique_ptr<sealer> s(new sealer());
  std::copy(key.begin(), key.end(), s->key_.begin());
  s->ad_ = base::ToBytes(kLabel);
  base::Append(s->ad_, session);
  s->out_ = out;
  // The peer's direction differs from ours, so open refuses our own frames if they come back.
  s->in_ = out == kGetter ? kSeeder : kGetter;
  return s;
}

sealer::~sealer() {
  sodium_memzero(key_.data(), key_.size());
  sodium_memzero(scratch_.data(), scratch_.size());
}

base::Bytes sealer::seal(const message& m) {
  std::lock_guard lock(mu_);
  scratch_.clear();
  m.encodeTo(scratch_);
  // Counting starts at 1, which lets open treat 0 as invalid. A number must never repeat under one
  // key, since it makes the nonce.
  uint64_t c = ++counter_;
  base::Bytes f;
  f.reserve(kFrameHeader + kMaxFrame + kTagSize);
  f.push_back(out_);
  for (int i = 0; i < 8; ++i) f.push_back(static_cast<uint8_t>(c >> (56 - 8 * i)));
  auto nonce = frameNonce(out_, c);
  aeadSeal(f, key_, nonce, ad_, scratch_);
  return f;
}

base::Result<message> sealer::open(base::BytesView frame) {
  if (frame.size() < kMinFrame || frame.size() > kMaxFrame) return ErrBadMessage;
  std::lock_guard lock(mu_);
  if (frame[0] != in_) return ErrBadMessage;
  uint64_t c = readCounter(frame);
  if (c == 0 || !seen_.fresh(c)) return ErrBadMessage;
  auto nonce = frameNonce(in_, c);
  if (!openInto(scratch_, key_, nonce, ad_, frame.subspan(kFrameHeader))) return ErrBadMessage;
  auto m = decodeMessage(scratch_);
  if (!m.ok()) return ErrBadMessage;
  // Marked last, so a forged frame with a huge counter cannot push the window past genuine ones.
  seen_.mark(c);
  return m;
}

}  // namespace velmora::xfer
