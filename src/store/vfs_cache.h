// The plaintext of blocks that one open file of the "velmora" layer wrote or decrypted lately, each
// kept beside the ciphertext it belongs to, so that reading such a block back costs a compare
// instead of a decryption. It never stands in for the file: a block is taken from here only when
// the caller has just read that very ciphertext from the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::store {

// Why it can't go stale: under one key and one tweak (the block's offset) the block cipher is a
// permutation, so a ciphertext has exactly one plaintext. The caller reads the block's current
// ciphertext from the file, as it would to decrypt it, and asks find() with it; equal to the
// remembered ciphertext means the remembered plaintext is what any decryption would give, whoever
// wrote the file since (another connection, another process, a truncation and a new write).
// Anything else is a miss, and the caller decrypts. So the file is read every time; only the
// decryption is saved.
//
// Direct-mapped by block number, so a file written front to back fills the slots in turn and the
// latest blocks are always there. Slots are made on first use and wiped when dropped or when the
// cache goes away. One cache belongs to one open file, which SQLite uses from one thread at a time.
class blockCache {
 public:
  static constexpr size_t kBlock = 4096;

  explicit blockCache(size_t slots);
  ~blockCache();
  blockCache(const blockCache&) = delete;
  blockCache& operator=(const blockCache&) = delete;

  // Copies the plaintext of `block` into `plain` when `cipher` is the ciphertext remembered for it.
  bool find(int64_t block, const uint8_t* cipher, uint8_t* plain) const;
  void put(int64_t block, const uint8_t* cipher, const uint8_t* plain);
  // The slot of `block`, made its own, for the caller to fill with both texts before anything else
  // uses the cache (or to drop on failure): saves the copy that put() would make of a buffer the
  // caller only fills to hand over.
  struct texts {
    uint8_t* cipher;
    uint8_t* plain;
  };
  texts claim(int64_t block);
  void drop(int64_t block);
  // Forgets every block from `block` on (the file was cut there).
  void dropFrom(int64_t block);

 private:
  struct slot {
    int64_t block = -1;
    uint8_t cipher[kBlock];
    uint8_t plain[kBlock];
  };
  void wipe(slot& s);

  std::vector<std::unique_ptr<slot>> slots_;
};

}  // namespace velmora::store
