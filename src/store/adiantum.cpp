/*
 * Expands a 32-byte key once and then encrypts or decrypts byte blocks in place, without changing
 * their length. New runs the key through XChaCha12 to get an AES key, two Poly1305 keys and a long
 * NH key, and keeps them in one struct. A block is split into a bulk and a last 16 bytes: the bulk
 * is hashed into those 16 bytes, AES turns the sum into a nonce, the stream under that nonce
 * covers the bulk, and a second hash is subtracted. Decrypt walks the same steps backwards. The
 * stream and the NH hash come in several vector widths, chosen at run time from the processor and
 * one process-wide cap, and a narrower path takes over what a wider one leaves.
 */
#include "store/adiantum.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <atomic>
#include <cstring>

#include "base/sodium_init.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmora::store {

namespace {

// In words this is 256 + 3 * 4 = 268. The last unit of a full chunk is number 63; its keys start
// at word 252 and its four passes read 16 words, ending exactly at word 267.
constexpr size_t kNHKeyWords = 268;  // 1024 bytes of message key plus 16 bytes for each further pass
constexpr size_t kNHChunk = 1024;
constexpr int kDoubleRounds = 6;  // ChaCha12

// memcpy lets the pointer have any alignment, which matters because callers pass addresses inside
// a block of arbitrary start and length.
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian host (x86-64)
}
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// n must lie between 1 and 31: with 0 the right shift would be by 32, which is undefined for a
// 32-bit value. The rounds use 16, 12, 8 and 7.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Expands to eight bare statements and evaluates its arguments repeatedly, so pass plain lvalues
// and never use it as the unbraced body of an if or a loop.
#define VELMORA_QR(a, b, c, d) \
  a += b;                      \
  d = rotl(d ^ a, 16);         \
  c += d;                      \
  b = rotl(b ^ c, 12);         \
  a += b;                      \
  d = rotl(d ^ a, 8);          \
  c += d;                      \
  b = rotl(b ^ c, 7)

constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

// Runs 12 rounds as six pairs and leaves out the final addition of the input state. The callers
// differ there: chachaBlockXor adds it, hchacha12 must not.
inline void chachaRounds(uint32_t x[16]) {
  for (int i = 0; i < kDoubleRounds; i++) {
    VELMORA_QR(x[0], x[4], x[8], x[12]);
    VELMORA_QR(x[1], x[5], x[9], x[13]);
    VELMORA_QR(x[2], x[6], x[10], x[14]);
    VELMORA_QR(x[3], x[7], x[11], x[15]);
    // The first four calls mix the columns of the 4x4 state, these four the diagonals. Without the
    // diagonals a word could never influence another column.
    VELMORA_QR(x[0], x[5], x[10], x[15]);
    VELMORA_QR(x[1], x[6], x[11], x[12]);
    VELMORA_QR(x[2], x[7], x[8], x[13]);
    VELMORA_QR(x[3], x[4], x[9], x[14]);
  }
}

// Turns the key and 16 nonce bytes into a fresh 256-bit key for xchacha12Xor. The result is rows 0
// and 3 of the state after the rounds, the rows that started as constants and nonce, so no key
// word needs to be added or hidden.
void hchacha12(const uint32_t key[8], const uint8_t nonce[16], uint32_t out[8]) {
  uint32_t x[16];
  for (int i = 0; i < 4; i++) x[i] = kSigma[i];
  for (int i = 0; i < 8; i++) x[4 + i] = key[i];
  for (int i = 0; i < 4; i++) x[12 + i] = load32(nonce + 4 * i);
  chachaRounds(x);
  for (int i = 0; i < 4; i++) out[i] = x[i];
  for (int i = 0; i < 4; i++) out[4 + i] = x[12 + i];
  // sodium_memzero rather than memset, since the compiler may drop a memset on an array that is
  // about to go out of scope.
  sodium_memzero(x, sizeof x);
}

// One 64-byte ChaCha12 block XORed into `data` (len ≤ 64).
void chachaBlockXor(const uint32_t state[16], uint8_t* data, size_t len) {
  // Works on a copy, because the input state is needed again for the addition below and by the
  // caller for the next block. The counter is not moved here; chacha12Xor does that.
  uint32_t x[16];
  std::memcpy(x, state, sizeof x);
  chachaRounds(x);
  uint8_t ks[64];
  for (int i = 0; i < 16; i++) {
    // Adding the input state is what makes the block one-way: the rounds alone can be run
    // backwards from their output.
    uint32_t w = x[i] + state[i];
    std::memcpy(ks + 4 * i, &w, 4);
  }
  for (size_t i = 0; i < len; i++) data[i] ^= ks[i];
}

#if defined(__x86_64__)
// SSE2 has no rotate instruction, so two shifts are combined. The count is a template parameter so
// that it reaches the intrinsics as a constant.
template <int N>
inline __m128i rotlv(__m128i x) {
  return _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
}

#define VELMORA_QRV(a, b, c, d)                 \
  a = _mm_add_epi32(a, b);                      \
  d = rotlv<16>(_mm_xor_si128(d, a));           \
  c = _mm_add_epi32(c, d);                      \
  b = rotlv<12>(_mm_xor_si128(b, c));           \
  a = _mm_add_epi32(a, b);                      \
  d = rotlv<8>(_mm_xor_si128(d, a));            \
  c = _mm_add_epi32(c, d);                      \
  b = rotlv<7>(_mm_xor_si128(b, c))

// Four consecutive blocks at once, one block per 32-bit lane; 256 bytes XORed into `data`.
void chachaFourBlocksXor(const uint32_t state[16], uint8_t* data) {
  // s[i] holds word i of all four blocks, one block per lane, so the round code reads just like
  // the scalar version. The lanes differ only in the counter words.
  __m128i s[16], x[16];
  for (int i = 0; i < 16; i++) s[i] = _mm_set1_epi32(static_cast<int>(state[i]));
  // The counter is 64 bits wide across words 12 and 13, so the carry has to be worked out per
  // lane. From 0xffffffff in word 12 and 0 in word 13, lo becomes ffffffff, 0, 1, 2 and hi becomes
  // 0, 1, 1, 1.
  uint64_t ctr = static_cast<uint64_t>(state[12]) | (static_cast<uint64_t>(state[13]) << 32);
  uint32_t lo[4], hi[4];
  for (int j = 0; j < 4; j++) {
    lo[j] = static_cast<uint32_t>(ctr + j);
    hi[j] = static_cast<uint32_t>((ctr + j) >> 32);
  }
  s[12] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
  s[13] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));
  for (int i = 0; i < 16; i++) x[i] = s[i];
  for (int r = 0; r < kDoubleRounds; r++) {
    VELMORA_QRV(x[0], x[4], x[8], x[12]);
    VELMORA_QRV(x[1], x[5], x[9], x[13]);
    VELMORA_QRV(x[2], x[6], x[10], x[14]);
    VELMORA_QRV(x[3], x[7], x[11], x[15]);
    VELMORA_QRV(x[0], x[5], x[10], x[15]);
    VELMORA_QRV(x[1], x[6], x[11], x[12]);
    VELMORA_QRV(x[2], x[7], x[8], x[13]);
    VELMORA_QRV(x[3], x[4], x[9], x[14]);
  }
  // s still holds the separate counters, so each lane gets its own block's input state added back.
  for (int i = 0; i < 16; i++) x[i] = _mm_add_epi32(x[i], s[i]);
  // Transpose each group of four words so that every block's 16 bytes come out together.
  for (int g = 0; g < 4; g++) {
    __m128i a = x[4 * g], b = x[4 * g + 1], c = x[4 * g + 2], d = x[4 * g + 3];
    // With a0 meaning lane 0 of a, t0 is a0 b0 a1 b1 and t1 is c0 d0 c1 d1. Their low halves join
    // to a0 b0 c0 d0, which is words 4g to 4g+3 of block 0; r[1] to r[3] give blocks 1 to 3.
    __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    __m128i r[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                    _mm_unpackhi_epi64(t2, t3)};
    for (int j = 0; j < 4; j++) {
      // Row g of block j starts at 64j + 16g: for block 2 and row 3 that is 128 + 48 = 176. The
      // unaligned load and store allow any start address for the data.
      auto* p = reinterpret_cast<__m128i*>(data + 64 * j + 16 * g);
      _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), r[j]));
    }
  }
}

// Rotations by 16 and 8 move whole bytes, so one shuffle does them; 12 and 7 need two shifts and
// an or. The macro takes rot16 and rot8 from the enclosing function, which must define them.
#define VELMORA_QR8(a, b, c, d)                                            \
  a = _mm256_add_epi32(a, b);                                             \
  d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot16);                 \
  c = _mm256_add_epi32(c, d);                                             \
  b = _mm256_xor_si256(b, c);                                             \
  b = _mm256_or_si256(_mm256_slli_epi32(b, 12), _mm256_srli_epi32(b, 20)); \
  a = _mm256_add_epi32(a, b);                                             \
  d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot8);                  \
  c = _mm256_add_epi32(c, d);                                             \
  b = _mm256_xor_si256(b, c);                                             \
  b = _mm256_or_si256(_mm256_slli_epi32(b, 7), _mm256_srli_epi32(b, 25))

// Eight consecutive blocks with AVX2 where the processor has it; 512 bytes XORed into `data`.
__attribute__((target("avx2"))) void chachaEightBlocksXor(const uint32_t state[16], uint8_t* data) {
  // The AVX2 byte shuffle works inside each 128-bit half, so the same 16 indices stand twice in
  // this mask and the next.
  const __m256i rot16 = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4,
                                         5, 10, 11, 8, 9, 14, 15, 12, 13);
  const __m256i rot8 = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4, 5, 6,
                                        11, 8, 9, 10, 15, 12, 13, 14);
  __m256i s[16], x[16];
  for (int i = 0; i < 16; i++) s[i] = _mm256_set1_epi32(static_cast<int>(state[i]));
  uint64_t ctr = static_cast<uint64_t>(state[12]) | (static_cast<uint64_t>(state[13]) << 32);
  // The aligned loads below fault on an address that is not a multiple of 32, hence the alignas.
  alignas(32) uint32_t lo[8], hi[8];
  for (int j = 0; j < 8; j++) {
    lo[j] = static_cast<uint32_t>(ctr + j);
    hi[j] = static_cast<uint32_t>((ctr + j) >> 32);
  }
  s[12] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo));
  s[13] = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi));
  for (int i = 0; i < 16; i++) x[i] = s[i];
  for (int r = 0; r < kDoubleRounds; r++) {
    VELMORA_QR8(x[0], x[4], x[8], x[12]);
    VELMORA_QR8(x[1], x[5], x[9], x[13]);
    VELMORA_QR8(x[2], x[6], x[10], x[14]);
    VELMORA_QR8(x[3], x[7], x[11], x[15]);
    VELMORA_QR8(x[0], x[5], x[10], x[15]);
    VELMORA_QR8(x[1], x[6], x[11], x[12]);
    VELMORA_QR8(x[2], x[7], x[8], x[13]);
    VELMORA_QR8(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; i++) x[i] = _mm256_add_epi32(x[i], s[i]);
  // Within each 128-bit half the same four-by-four transpose as the SSE2 path: the low halves
  // hold blocks 0-3, the high halves blocks 4-7.
  for (int g = 0; g < 4; g++) {
    __m256i a = x[4 * g], b = x[4 * g + 1], c = x[4 * g + 2], d = x[4 * g + 3];
    __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
    __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
    __m256i r[4] = {_mm256_unpacklo_epi64(t0, t1), _mm256_unpackhi_epi64(t0, t1), _mm256_unpacklo_epi64(t2, t3),
                    _mm256_unpackhi_epi64(t2, t3)};
    for (int j = 0; j < 4; j++) {
      // Block j comes from the low half and block j + 4 from the high half. For j = 1 and g = 2
      // the offsets are 64 + 32 = 96 and 320 + 32 = 352.
      auto* p0 = reinterpret_cast<__m128i*>(data + 64 * j + 16 * g);
      auto* p1 = reinterpret_cast<__m128i*>(data + 64 * (j + 4) + 16 * g);
      _mm_storeu_si128(p0, _mm_xor_si128(_mm_loadu_si128(p0), _mm256_castsi256_si128(r[j])));
      _mm_storeu_si128(p1, _mm_xor_si128(_mm_loadu_si128(p1), _mm256_extracti128_si256(r[j], 1)));
    }
  }
}

// Process-wide cap on the vector width, read on every choice of path. Relaxed ordering is enough
// because no other data is published through it, and the paths agree on their output, so a thread
// that sees a change late only runs at another width.
std::atomic<int> widest{static_cast<int>(adiantumPath::best)};

#define VELMORA_QR16(a, b, c, d)               \
  a = _mm512_add_epi32(a, b);                  \
  d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 16); \
  c = _mm512_add_epi32(c, d);                  \
  b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 12); \
  a = _mm512_add_epi32(a, b);                  \
  d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 8);  \
  c = _mm512_add_epi32(c, d);                  \
  b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 7)

// g++ 12's AVX-512 header fills "undefined" registers by assigning a variable to itself, which
// its own -Wuninitialized then reports wherever those intrinsics are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Sixteen consecutive blocks with AVX-512 where the processor has it; 1024 bytes XORed into
// `data`. Its 32 registers hold the whole state without spilling, and it rotates in one step.
__attribute__((target("avx512f"))) void chachaSixteenBlocksXor(const uint32_t state[16], uint8_t* data) {
  __m512i s[16], x[16];
  for (int i = 0; i < 16; i++) s[i] = _mm512_set1_epi32(static_cast<int>(state[i]));
  uint64_t ctr = static_cast<uint64_t>(state[12]) | (static_cast<uint64_t>(state[13]) << 32);
  // The 512-bit aligned load needs 64-byte alignment.
  alignas(64) uint32_t lo[16], hi[16];
  for (int j = 0; j < 16; j++) {
    lo[j] = static_cast<uint32_t>(ctr + j);
    hi[j] = static_cast<uint32_t>((ctr + j) >> 32);
  }
  s[12] = _mm512_load_si512(lo);
  s[13] = _mm512_load_si512(hi);
  for (int i = 0; i < 16; i++) x[i] = s[i];
  for (int r = 0; r < kDoubleRounds; r++) {
    VELMORA_QR16(x[0], x[4], x[8], x[12]);
    VELMORA_QR16(x[1], x[5], x[9], x[13]);
    VELMORA_QR16(x[2], x[6], x[10], x[14]);
    VELMORA_QR16(x[3], x[7], x[11], x[15]);
    VELMORA_QR16(x[0], x[5], x[10], x[15]);
    VELMORA_QR16(x[1], x[6], x[11], x[12]);
    VELMORA_QR16(x[2], x[7], x[8], x[13]);
    VELMORA_QR16(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; i++) x[i] = _mm512_add_epi32(x[i], s[i]);
  // The four-by-four transpose of the narrower paths within each 128-bit lane: afterwards lane L
  // of r[j] holds words 4g to 4g+3 of block 4L+j.
  for (int g = 0; g < 4; g++) {
    __m512i a = x[4 * g], b = x[4 * g + 1], c = x[4 * g + 2], d = x[4 * g + 3];
    __m512i t0 = _mm512_unpacklo_epi32(a, b), t1 = _mm512_unpacklo_epi32(c, d);
    __m512i t2 = _mm512_unpackhi_epi32(a, b), t3 = _mm512_unpackhi_epi32(c, d);
    __m512i r[4] = {_mm512_unpacklo_epi64(t0, t1), _mm512_unpackhi_epi64(t0, t1), _mm512_unpacklo_epi64(t2, t3),
                    _mm512_unpackhi_epi64(t2, t3)};
    for (int j = 0; j < 4; j++) {
      // The four lanes go to blocks that lie four apart. For j = 2 and g = 1 they are blocks 2, 6,
      // 10 and 14, at offsets 144, 400, 656 and 912.
      auto* p0 = reinterpret_cast<__m128i*>(data + 64 * j + 16 * g);
      auto* p1 = reinterpret_cast<__m128i*>(data + 64 * (j + 4) + 16 * g);
      auto* p2 = reinterpret_cast<__m128i*>(data + 64 * (j + 8) + 16 * g);
      auto* p3 = reinterpret_cast<__m128i*>(data + 64 * (j + 12) + 16 * g);
      _mm_storeu_si128(p0, _mm_xor_si128(_mm_loadu_si128(p0), _mm512_extracti32x4_epi32(r[j], 0)));
      _mm_storeu_si128(p1, _mm_xor_si128(_mm_loadu_si128(p1), _mm512_extracti32x4_epi32(r[j], 1)));
      _mm_storeu_si128(p2, _mm_xor_si128(_mm_loadu_si128(p2), _mm512_extracti32x4_epi32(r[j], 2)));
      _mm_storeu_si128(p3, _mm_xor_si128(_mm_loadu_si128(p3), _mm512_extracti32x4_epi32(r[j], 3)));
    }
  }
}

#pragma GCC diagnostic pop

// The processor is asked once and the answer kept, while the cap is read afresh so that a change
// takes effect on the next call. Only `best` lets this path run.
bool haveAVX512() {
  static const bool yes = __builtin_cpu_supports("avx512f");
  return yes && widest.load(std::memory_order_relaxed) == static_cast<int>(adiantumPath::best);
}

// Anything but sse2 passes, so `best` also lands here on a processor without AVX-512, and for the
// shorter remains that the 1024-byte path leaves over.
bool haveAVX2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes && widest.load(std::memory_order_relaxed) != static_cast<int>(adiantumPath::sse2);
}
#endif

// ChaCha12 from block counter 0 with a 64-bit nonce, XORed into data.
void chacha12Xor(const uint32_t key[8], const uint8_t nonce8[8], uint8_t* data, size_t len) {
  // Words 0-3 are constants, 4-11 the key, 12-13 the 64-bit block counter with the low word first,
  // and 14-15 the nonce.
  uint32_t state[16];
  for (int i = 0; i < 4; i++) state[i] = kSigma[i];
  for (int i = 0; i < 8; i++) state[4 + i] = key[i];
  state[12] = 0;
  state[13] = 0;
  state[14] = load32(nonce8);
  state[15] = load32(nonce8 + 4);
  uint64_t ctr = 0;
  // The block functions take the state as const, so a call must be followed by advance with the
  // same number of blocks, or the next call would repeat its key stream. The tail branches skip it
  // because they set len to 0 and nothing follows.
  auto advance = [&](uint64_t blocks) {
    ctr += blocks;
    state[12] = static_cast<uint32_t>(ctr);
    state[13] = static_cast<uint32_t>(ctr >> 32);
  };
#if defined(__x86_64__)
  if (haveAVX512()) {
    for (; len >= 1024; data += 1024, len -= 1024) {
      chachaSixteenBlocksXor(state, data);
      advance(16);
    }
    // A remainder of up to 512 bytes falls through to the narrower paths: 300 bytes take one
    // 512-byte step, 200 bytes one 256-byte step. Beyond the first len bytes the padded buffer
    // ends up holding bare key stream, which is why it is wiped and only len bytes are copied
    // back.
    if (len > 512) {
      // A page's tail (4080 = 3 * 1024 + 1008) in one more wide step.
      uint8_t tail[1024] = {};
      std::memcpy(tail, data, len);
      chachaSixteenBlocksXor(state, tail);
      std::memcpy(data, tail, len);
      sodium_memzero(tail, sizeof tail);
      len = 0;
    }
  }
  if (haveAVX2()) {
    for (; len >= 512; data += 512, len -= 512) {
      chachaEightBlocksXor(state, data);
      advance(8);
    }
    if (len > 256) {
      // The tail of a page (4080 = 7 * 512 + 496) in one more wide step.
      uint8_t tail[512] = {};
      std::memcpy(tail, data, len);
      chachaEightBlocksXor(state, tail);
      std::memcpy(data, tail, len);
      sodium_memzero(tail, sizeof tail);
      len = 0;
    }
  }
  for (; len >= 256; data += 256, len -= 256) {
    chachaFourBlocksXor(state, data);
    advance(4);
  }
  // 64 bytes or fewer fit in one block and are left to the scalar loop, where four blocks would
  // mostly be wasted.
  if (len > 64) {
    // The tail of a page (4080 = 15 * 256 + 240) still goes four blocks at a time.
    uint8_t tail[256] = {};
    std::memcpy(tail, data, len);
    chachaFourBlocksXor(state, tail);
    std::memcpy(data, tail, len);
    sodium_memzero(tail, sizeof tail);
    len = 0;
  }
#endif
  // On x86-64 at most one block gets this far; elsewhere this loop does all the work. A len of 0
  // passes straight through.
  while (len > 0) {
    size_t n = len < 64 ? len : 64;
    chachaBlockXor(state, data, n);
    advance(1);
    data += n;
    len -= n;
  }
  sodium_memzero(state, sizeof state);
}

// The first 16 nonce bytes go into a sub-key and the last 8 become the nonce of the stream under
// it. That is how a 24-byte nonce fits a state with room for only 8.
void xchacha12Xor(const uint32_t key[8], const uint8_t nonce[24], uint8_t* data, size_t len) {
  uint32_t sub[8];
  hchacha12(key, nonce, sub);
  chacha12Xor(sub, nonce + 16, data, len);
  sodium_memzero(sub, sizeof sub);
}

#if defined(__x86_64__)
// NH over whole 16-byte units with AVX2: the message unit sits in both halves of a register, the
// keys of passes 0 and 1 in one register and of passes 2 and 3 in another, so one multiplication
// gives the products of two passes at once.
__attribute__((target("avx2"), always_inline)) inline void nhUnitAVX2(const uint8_t* u, const uint32_t* k,
                                                                      __m256i& a01, __m256i& a23) {
  __m256i mv = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u)));
  __m256i x = _mm256_add_epi32(mv, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k)));
  __m256i y = _mm256_add_epi32(mv, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + 8)));
  // The multiplication reads only the low 32 bits of each 64-bit lane. Reordering the words to 0,
  // 2, 1, 3 puts each factor next to its partner, and the shift by 32 brings the partner down,
  // giving w0 * w2 and w1 * w3.
  x = _mm256_shuffle_epi32(x, _MM_SHUFFLE(3, 1, 2, 0));
  y = _mm256_shuffle_epi32(y, _MM_SHUFFLE(3, 1, 2, 0));
  a01 = _mm256_add_epi64(a01, _mm256_mul_epu32(x, _mm256_srli_epi64(x, 32)));
  a23 = _mm256_add_epi64(a23, _mm256_mul_epu32(y, _mm256_srli_epi64(y, 32)));
}

// The key window slides by four words per unit and pass p starts four words further on than pass p
// - 1: unit 5 in pass 2 uses words 20 + 8 = 28 to 31. The sums wrap modulo 2^64, so splitting them
// over two chains doesn't change the result.
__attribute__((target("avx2"))) void nhUnitsAVX2(const uint32_t* key, const uint8_t* m, size_t units,
                                                 uint8_t out[32]) {
  __m256i s01 = _mm256_setzero_si256(), s23 = _mm256_setzero_si256();
  __m256i t01 = _mm256_setzero_si256(), t23 = _mm256_setzero_si256();
  size_t i = 0;
  // Two chains of sums, so that consecutive units don't wait on each other's additions.
  for (; i + 2 <= units; i += 2) {
    nhUnitAVX2(m + 16 * i, key + 4 * i, s01, s23);
    nhUnitAVX2(m + 16 * i + 16, key + 4 * i + 4, t01, t23);
  }
  if (i < units) nhUnitAVX2(m + 16 * i, key + 4 * i, s01, s23);
  s01 = _mm256_add_epi64(s01, t01);
  s23 = _mm256_add_epi64(s23, t23);
  // Each 128-bit half holds one pass's two products: add them.
  __m256i h01 = _mm256_add_epi64(s01, _mm256_unpackhi_epi64(s01, s01));
  __m256i h23 = _mm256_add_epi64(s23, _mm256_unpackhi_epi64(s23, s23));
  __m256i r = _mm256_unpacklo_epi64(h01, h23);  // pass 0, pass 2 | pass 1, pass 3
  alignas(32) uint64_t v[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(v), r);
  // v holds passes 0, 2, 1, 3, so the two middle words swap places to write the output in pass
  // order.
  store64(out, v[0]);
  store64(out + 8, v[2]);
  store64(out + 16, v[1]);
  store64(out + 24, v[3]);
}

// The AVX-512 header's self-assigned "undefined" registers again (see above).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Four units a step: each 512-bit register holds one pass over four consecutive units, so a step
// is one message load and four key loads instead of a broadcast per unit. The last one to three
// units of a chunk go through the 256-bit step.
__attribute__((target("avx512f"), always_inline)) inline void nhPassAVX512(const __m512i& mv, const uint32_t* k,
                                                                         __m512i& acc) {
  __m512i t = _mm512_add_epi32(mv, _mm512_loadu_si512(k));
  t = _mm512_shuffle_epi32(t, _MM_PERM_DBCA);  // (x0, x2, x1, x3) in each 128-bit lane
  acc = _mm512_add_epi64(acc, _mm512_mul_epu32(t, _mm512_srli_epi64(t, 32)));
}

__attribute__((target("avx512f,avx2"))) void nhUnitsAVX512(const uint32_t* key, const uint8_t* m, size_t units,
                                                          uint8_t out[32]) {
  __m512i s0 = _mm512_setzero_si512(), s1 = _mm512_setzero_si512(), s2 = _mm512_setzero_si512(),
          s3 = _mm512_setzero_si512();
  size_t i = 0;
  for (; i + 4 <= units; i += 4) {
    __m512i mv = _mm512_loadu_si512(m + 16 * i);
    // Since the key moves by as many words as the message, the keys of four units in one pass are
    // 16 consecutive words. Pass 3 reads up to k + 27; in the last step of a full chunk k is word
    // 240, so it ends on word 267.
    const uint32_t* k = key + 4 * i;
    nhPassAVX512(mv, k, s0);
    nhPassAVX512(mv, k + 4, s1);
    nhPassAVX512(mv, k + 8, s2);
    nhPassAVX512(mv, k + 12, s3);
  }
  // Summed as unsigned words: NH wraps modulo 2^64 (GCC's _mm512_reduce_add_epi64 adds signed).
  uint64_t sum[4] = {};
  const __m512i acc[4] = {s0, s1, s2, s3};
  for (int p = 0; p < 4; p++) {
    alignas(64) uint64_t lanes[8];
    _mm512_store_si512(lanes, acc[p]);
    for (uint64_t v : lanes) sum[p] += v;
  }
  // Message and key must advance together here. A chunk of 1008 bytes has 63 units: 60 go in
  // fifteen wide steps and 3 come through here, their sums added pass by pass.
  if (i < units) {
    uint8_t rest[32];
    nhUnitsAVX2(key + 4 * i, m + 16 * i, units - i, rest);
    for (int p = 0; p < 4; p++) sum[p] += load64(rest + 8 * p);
  }
  for (int p = 0; p < 4; p++) store64(out + 8 * p, sum[p]);
}
#pragma GCC diagnostic pop
#endif

// NH over one chunk of at most 1024 bytes, its last 16-byte unit padded with zeros; four passes
// give 32 bytes of output.
void nh(const uint32_t* key, const uint8_t* m, size_t len, uint8_t out[32]) {
#if defined(__x86_64__)
  // The wide paths take whole units only. A chunk of 1000 bytes leaves 8 over, so it takes the
  // general path below: 62 full units and one padded.
  if (haveAVX512() && (len & 15) == 0) {
    nhUnitsAVX512(key, m, len / 16, out);
    return;
  }
  if (haveAVX2() && (len & 15) == 0) {
    nhUnitsAVX2(key, m, len / 16, out);
    return;
  }
#endif
#if defined(__x86_64__)
  // Each pass adds (m0+k0)(m2+k2) + (m1+k1)(m3+k3): the two products sit in the two 64-bit lanes.
  __m128i s[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  auto unit = [&](const uint8_t* u, const uint32_t* k) {
    __m128i mv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
    for (int p = 0; p < 4; p++) {
      __m128i t = _mm_add_epi32(mv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 4 * p)));
      t = _mm_shuffle_epi32(t, _MM_SHUFFLE(3, 1, 2, 0));
      s[p] = _mm_add_epi64(s[p], _mm_mul_epu32(t, _mm_srli_epi64(t, 32)));
    }
  };
#else
  uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  auto unit = [&](const uint8_t* u, const uint32_t* k) {
    uint32_t m0 = load32(u), m1 = load32(u + 4), m2 = load32(u + 8), m3 = load32(u + 12);
    // The sums wrap in 32 bits before the cast, as NH requires, and the cast then makes the
    // product a full 64 bits. Widening before the addition would give different hashes from the
    // vector paths.
    s0 += static_cast<uint64_t>(m0 + k[0]) * (m2 + k[2]);
    s1 += static_cast<uint64_t>(m0 + k[4]) * (m2 + k[6]);
    s2 += static_cast<uint64_t>(m0 + k[8]) * (m2 + k[10]);
    s3 += static_cast<uint64_t>(m0 + k[12]) * (m2 + k[14]);
    s0 += static_cast<uint64_t>(m1 + k[1]) * (m3 + k[3]);
    s1 += static_cast<uint64_t>(m1 + k[5]) * (m3 + k[7]);
    s2 += static_cast<uint64_t>(m1 + k[9]) * (m3 + k[11]);
    s3 += static_cast<uint64_t>(m1 + k[13]) * (m3 + k[15]);
  };
#endif
  size_t full = len & ~size_t{15};
  size_t i = 0;
  for (; i < full; i += 16, key += 4) unit(m + i, key);
  // The copy keeps the 16-byte load from reading past the message. Padding makes a short tail hash
  // like one that really ends in zeros; the two are told apart by the length that tweakHash takes
  // in.
  if (len & 15) {
    uint8_t tail[16] = {};
    std::memcpy(tail, m + full, len & 15);
    unit(tail, key);
  }
#if defined(__x86_64__)
  for (int p = 0; p < 4; p++) {
    __m128i sum = _mm_add_epi64(s[p], _mm_unpackhi_epi64(s[p], s[p]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * p), sum);
  }
#else
  store64(out, s0);
  store64(out + 8, s1);
  store64(out + 16, s2);
  store64(out + 24, s3);
#endif
}

// An integer modulo 2^128, stored little-endian as two halves.
struct u128 {
  uint64_t lo, hi;
};
inline u128 load128(const uint8_t* p) { return {load64(p), load64(p + 8)}; }
inline void store128(uint8_t* p, u128 v) {
  store64(p, v.lo);
  store64(p + 8, v.hi);
}
// The low half has wrapped exactly when the sum is smaller than an operand: 2^64 - 1 plus 1 gives
// 0, so 1 is carried. A carry out of the high half is dropped, which makes sub the exact inverse
// that Decrypt depends on.
inline u128 add(u128 a, u128 b) {
  u128 r{a.lo + b.lo, a.hi + b.hi};
  r.hi += r.lo < a.lo;
  return r;
}
// The borrow is found by comparing the inputs: {0, 1} minus {1, 0} gives a low half of 2^64 - 1
// and a high half of 1 - 0 - 1 = 0.
inline u128 sub(u128 a, u128 b) {
  u128 r{a.lo - b.lo, a.hi - b.hi};
  r.hi -= a.lo < b.lo;
  return r;
}

}  // namespace

// Owned through the unique_ptr in Adiantum and never to be copied: a copy would free the same AES
// contexts a second time.
struct Adiantum::keys {
  uint32_t stream[8];   // the whole key, for XChaCha12
  uint8_t polyT[32];    // Poly1305 key of the tweak hash: r, then zero for s (no final addition)
  uint8_t polyM[32];    // the same for the message hash
  uint32_t nhKey[kNHKeyWords];
  EVP_CIPHER_CTX* enc = nullptr;
  EVP_CIPHER_CTX* dec = nullptr;

  // Freeing a null context does nothing, so this also cleans up after a New that failed halfway.
  ~keys() {
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    sodium_memzero(stream, sizeof stream);
    sodium_memzero(polyT, sizeof polyT);
    sodium_memzero(polyM, sizeof polyM);
    sodium_memzero(nhKey, sizeof nhKey);
  }

  // Poly1305 of (bit length of the bulk, 64 zero bits, tweak).
  u128 tweakHash(base::BytesView tweak, size_t bulk) const {
    crypto_onetimeauth_poly1305_state st;
    crypto_onetimeauth_poly1305_init(&st, polyT);
    uint8_t head[16] = {};
    // The length is in bits: a bulk of 4080 bytes enters as 32640. As it depends only on tweak and
    // length, the hash comes out the same on both sides and serves twice within one call.
    store64(head, static_cast<uint64_t>(bulk) * 8);
    crypto_onetimeauth_poly1305_update(&st, head, sizeof head);
    if (!tweak.empty()) crypto_onetimeauth_poly1305_update(&st, tweak.data(), tweak.size());
    uint8_t out[16];
    crypto_onetimeauth_poly1305_final(&st, out);
    return load128(out);
  }

  // NH-Poly1305 of the bulk: Poly1305 over the NH hashes of its 1024-byte chunks.
  u128 messageHash(const uint8_t* m, size_t len) const {
    crypto_onetimeauth_poly1305_state st;
    crypto_onetimeauth_poly1305_init(&st, polyM);
    uint8_t h[32];
    // A bulk of 4080 bytes makes chunks of 1024, 1024, 1024 and 1008, so Poly1305 sees 4 * 32 =
    // 128 bytes. An empty bulk, from a 16-byte block, skips the loop and hashes to zero.
    while (len > 0) {
      size_t n = len < kNHChunk ? len : kNHChunk;
      nh(nhKey, m, n, h);
      crypto_onetimeauth_poly1305_update(&st, h, sizeof h);
      m += n;
      len -= n;
    }
    uint8_t out[16];
    crypto_onetimeauth_poly1305_final(&st, out);
    return load128(out);
  }

  void streamXor(const uint8_t cm[16], uint8_t* data, size_t len) const {
    uint8_t nonce[24] = {};
    std::memcpy(nonce, cm, 16);
    // Sets these nonces apart from the one New derives the sub-keys under, whose byte 16 is 0. No
    // value of cm can therefore bring back the stream that holds the sub-keys.
    nonce[16] = 1;
    xchacha12Xor(stream, nonce, data, len);
  }
};

// Applies to all Adiantum objects and lasts until the next call. It only lowers the ceiling: a
// path the processor lacks is still not taken.
void setAdiantumPathForTests(adiantumPath p) {
#if defined(__x86_64__)
  widest.store(static_cast<int>(p), std::memory_order_relaxed);
#else
  (void)p;
#endif
}

// The constructors and the destructor are defined here because the unique_ptr can destroy keys
// only where that type is complete. A moved-from object holds no keys and may only be assigned to
// or destroyed.
Adiantum::Adiantum(std::unique_ptr<keys> k) : k_(std::move(k)) {}
Adiantum::Adiantum(Adiantum&&) noexcept = default;
Adiantum& Adiantum::operator=(Adiantum&&) noexcept = default;
Adiantum::~Adiantum() = default;

base::Result<Adiantum> Adiantum::New(base::BytesView key) {
  if (key.size() != kKeySize) return errAdiantumKey;
  base::EnsureSodium();
  auto k = std::make_unique<keys>();
  for (int i = 0; i < 8; i++) k->stream[i] = load32(key.data() + 4 * i);

  // The sub-keys are the key stream under the nonce 1, 0, 0, ...
  uint8_t derived[32 + 16 + 16 + kNHKeyWords * 4] = {};
  uint8_t nonce[24] = {1};
  // XORing into a zeroed buffer leaves the key stream itself, 32 + 16 + 16 + 1072 = 1136 bytes. It
  // is cut into AES key, tweak key, message key and NH key; another order would make existing data
  // undecryptable.
  xchacha12Xor(k->stream, nonce, derived, sizeof derived);
  const uint8_t* p = derived;
  const uint8_t* aesKey = p;
  p += 32;
  std::memset(k->polyT, 0, sizeof k->polyT);
  std::memcpy(k->polyT, p, 16);
  p += 16;
  std::memset(k->polyM, 0, sizeof k->polyM);
  std::memcpy(k->polyM, p, 16);
  p += 16;
  for (size_t i = 0; i < kNHKeyWords; i++) k->nhKey[i] = load32(p + 4 * i);

  k->enc = EVP_CIPHER_CTX_new();
  k->dec = EVP_CIPHER_CTX_new();
  // Padding is switched off because a padding decryption context holds back the last block until a
  // final call, so Decrypt would get 0 bytes instead of 16.
  bool ok = k->enc && k->dec &&
            EVP_EncryptInit_ex(k->enc, EVP_aes_256_ecb(), nullptr, aesKey, nullptr) == 1 &&
            EVP_DecryptInit_ex(k->dec, EVP_aes_256_ecb(), nullptr, aesKey, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(k->enc, 0) == 1 && EVP_CIPHER_CTX_set_padding(k->dec, 0) == 1;
  // Has to wait until both contexts are set up, since aesKey points into this buffer, and comes
  // before the check so that the error path wipes it too.
  sodium_memzero(derived, sizeof derived);
  if (!ok) return base::Error::New("client: AES-256 is not available");
  return Adiantum(std::move(k));
}

// With L the bulk, R the last 16 bytes, T the tweak hash and H the message hash: PM = R + T +
// H(L), CM = AES(PM), L' = L xor stream(CM), R' = CM - T - H(L'). A block of 16 bytes has an empty
// L and rests on AES and the tweak hash alone.
base::Status Adiantum::Encrypt(std::span<uint8_t> block, base::BytesView tweak) {
  if (block.size() < kMinBlock) return errAdiantumShort;
  size_t bulk = block.size() - 16;
  uint8_t* left = block.data();
  uint8_t* right = left + bulk;
  u128 ht = k_->tweakHash(tweak, bulk);
  uint8_t pm[16], cm[16];
  // Must come before streamXor, which overwrites the bulk that is hashed here. Nothing has been
  // written to the block yet, so a failure of AES below leaves it as it was.
  store128(pm, add(add(load128(right), ht), k_->messageHash(left, bulk)));
  int n = 0;
  if (EVP_EncryptUpdate(k_->enc, cm, &n, pm, 16) != 1 || n != 16) {
    return base::Error::New("client: AES-256 failed");
  }
  k_->streamXor(cm, left, bulk);
  // This hash is over the encrypted bulk, which Decrypt has in hand and can add back to recover
  // cm.
  store128(right, sub(sub(load128(cm), ht), k_->messageHash(left, bulk)));
  sodium_memzero(pm, sizeof pm);
  return base::Status::Ok();
}

// Nothing here detects a wrong key, a wrong tweak or altered data: the call returns Ok and the
// block comes out as noise.
base::Status Adiantum::Decrypt(std::span<uint8_t> block, base::BytesView tweak) {
  if (block.size() < kMinBlock) return errAdiantumShort;
  size_t bulk = block.size() - 16;
  uint8_t* left = block.data();
  uint8_t* right = left + bulk;
  u128 ht = k_->tweakHash(tweak, bulk);
  uint8_t cm[16], pm[16];
  // Undoes the last step of Encrypt, so it needs the bulk while it is still encrypted. The
  // resulting cm then gives the same stream, and a second XOR restores the plaintext.
  store128(cm, add(add(load128(right), ht), k_->messageHash(left, bulk)));
  k_->streamXor(cm, left, bulk);
  int n = 0;
  if (EVP_DecryptUpdate(k_->dec, pm, &n, cm, 16) != 1 || n != 16) {
    return base::Error::New("client: AES-256 failed");
  }
  // The bulk is plaintext by now, so this hash equals the one Encrypt added at its start, and
  // subtracting it with the tweak hash leaves the original last 16 bytes.
  store128(right, sub(sub(load128(pm), ht), k_->messageHash(left, bulk)));
  sodium_memzero(pm, sizeof pm);
  return base::Status::Ok();
}

}  // namespace velmora::store
