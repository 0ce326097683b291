// SHA256_CTX is OpenSSL's deprecated low-level interface, and the only one whose working state can
// be read and set; the EVP interface hides it.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "xfer/sha.h"

#include <openssl/sha.h>

#include <cstring>

namespace velmora::xfer {

struct sha256::ctx {
  SHA256_CTX c;
};

namespace {

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

sha256::sha256() : c_(std::make_unique<ctx>()) { SHA256_Init(&c_->c); }
sha256::~sha256() = default;

void sha256::reset() { SHA256_Init(&c_->c); }

void sha256::write(base::BytesView b) { SHA256_Update(&c_->c, b.data(), b.size()); }

std::array<uint8_t, 32> sha256::sum() {
  SHA256_CTX copy = c_->c;
  std::array<uint8_t, 32> out{};
  SHA256_Final(out.data(), &copy);
  return out;
}

uint64_t sha256::count() const { return (uint64_t(c_->c.Nh) << 32 | c_->c.Nl) / 8; }

base::Bytes sha256::save() const {
  base::Bytes out(kShaStateSize, 0);
  std::memcpy(out.data(), "sha\x03", 4);
  for (int i = 0; i < 8; ++i) put32(out.data() + 4 + 4 * i, c_->c.h[i]);
  // The block pending in the context is kept as bytes in its data words.
  std::memcpy(out.data() + 36, c_->c.data, c_->c.num);
  uint64_t n = count();
  for (int i = 0; i < 8; ++i) out[100 + i] = uint8_t(n >> (56 - 8 * i));
  return out;
}

bool sha256::restore(base::BytesView s) {
  if (s.size() != kShaStateSize || std::memcmp(s.data(), "sha\x03", 4) != 0) return false;
  uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n = n << 8 | s[100 + i];
  if (n >> 61 != 0) return false;
  SHA256_CTX c;
  SHA256_Init(&c);
  for (int i = 0; i < 8; ++i) c.h[i] = get32(s.data() + 4 + 4 * i);
  uint64_t bits = n * 8;
  c.Nl = static_cast<SHA_LONG>(bits);
  c.Nh = static_cast<SHA_LONG>(bits >> 32);
  c.num = unsigned(n % 64);
  std::memcpy(c.data, s.data() + 36, c.num);
  c_->c = c;
  return true;
}

}  // namespace velmora::xfer
