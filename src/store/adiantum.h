// Adiantum (XChaCha12, AES-256, NH + Poly1305): the length-preserving tweakable wide-block cipher
// that encrypts the message database page by page. Changing any byte of a block changes the whole
// block on the other side; the same block under another tweak encrypts differently.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytes.h"
#include "base/result.h"

namespace velmora::store {

inline const base::Error errAdiantumKey = base::Error::New("client: an Adiantum key is 32 bytes");
inline const base::Error errAdiantumShort =
    base::Error::New("client: Adiantum encrypts blocks of at least 16 bytes");

// The widest vector instructions the cipher may use when the processor has them (AVX-512, AVX2,
// else SSE2). Every path gives the same bytes; tests step down to check each one against the
// published vectors.
enum class adiantumPath { best, avx2, sse2 };
void setAdiantumPathForTests(adiantumPath p);

// One key's expanded state. Encrypting or decrypting needs no allocation; one object must not be
// used by two threads at once (it keeps the AES contexts), so each user holds its own.
class Adiantum {
 public:
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kMinBlock = 16;

  static base::Result<Adiantum> New(base::BytesView key);

  Adiantum(Adiantum&&) noexcept;
  Adiantum& operator=(Adiantum&&) noexcept;
  ~Adiantum();

  // Both work in place; the block is at least 16 bytes, the tweak of any length.
  base::Status Encrypt(std::span<uint8_t> block, base::BytesView tweak);
  base::Status Decrypt(std::span<uint8_t> block, base::BytesView tweak);

  struct keys;

 private:
  explicit Adiantum(std::unique_ptr<keys> k);
  std::unique_ptr<keys> k_;
};

}  // namespace velmora::store
