#include "store/vfs.h"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/random.h"
#include "store/adiantum.h"
#include "store/vfs_cache.h"

namespace velmora::store {

namespace {

constexpr int64_t B = static_cast<int64_t>(kDBBlock);
// Blocks whose plaintext each file remembers (blockCache). What is read back soon is the block
// that the last frame or record ended in; a cache as large as a whole log (some 1000 blocks) was
// measured no faster, as copying every block into it costs about what it saves at checkpoints.
constexpr size_t kCacheBlocks = 16;
constexpr char kMagic[16] = "SQLite format 3";  // with its terminating zero: the file header's first 16 bytes

// The key of one open database, shared by its main file, write-ahead log and journals.
//  - unset: no key given yet; reads give zeros, nothing may be written;
//  - good: the key opens the file (or the file is still empty);
//  - wrong: neither the main file's first block decrypts to a database header nor the log's first
//    block to a log header, or the main file is empty beside a log that is not. SQLite then reports
//    "file is not a database"; until the connection goes away nothing of the database may be
//    written, truncated or deleted, lest a log or journal the right key could still read be lost.
struct layerFile;

struct keyState {
  enum { unset, good, wrong };
  std::atomic<int> state{unset};
  std::optional<Adiantum> cipher;
  uint8_t key[32] = {};
  // The database's open write-ahead log, whose last block the main file's end of a commit writes
  // out (heldTail), and whether the main file shares the log's index with other connections.
  layerFile* log = nullptr;
  bool sharedIndex = false;

  ~keyState() { sodium_memzero(key, sizeof key); }
};

std::shared_ptr<keyState> randomKey() {
  auto k = std::make_shared<keyState>();
  base::RandomBytes(std::span<uint8_t>(k->key, sizeof k->key));
  auto a = Adiantum::New(base::BytesView(k->key, sizeof k->key));
  if (!a.ok()) return nullptr;
  k->cipher.emplace(std::move(a).value());
  k->state = keyState::good;
  return k;
}

struct openDatabase {
  std::shared_ptr<keyState> key;
  std::string wal, journal;
};

struct layer {
  sqlite3_vfs vfs{};
  sqlite3_vfs* under = nullptr;
  size_t underOffset = 0;
  std::mutex mu;
  // Main files open through the layer, by SQLite's pointer to their name: their logs and journals
  // find the key through it (sqlite3_filename_database), deletions through the names.
  std::vector<std::pair<const char*, openDatabase>> open;
};

layer& theLayer() {
  static layer* l = new layer;  // lives as long as the process, as SQLite's registration does
  return *l;
}

// The last block of a write to a log, held back in plaintext because the next write will very
// likely change it again: SQLite writes each log frame as a 24-byte header and then its page, and
// frames follow each other without a gap, so without holding back every frame would encrypt and
// write its first and last blocks twice. Only bytes that nobody else may read yet are held:
//  - a frame header, until the page that must follow it (a header alone is an unfinished frame);
//  - the tail of a frame whose header says it does not end a transaction. Other connections read
//    a log only up to its last committed frame, and a transaction's frames come before its commit
//    frame, whose own write first writes out what is held (it continues the held block).
//  - the tail of a commit frame (or of its last piece, when SQLite syncs in the middle of its
//    padding), while no other connection can read the log (its index is in this connection's memory,
//    as in exclusive locking mode): SQLite pads a synced commit, which continues the held block, and
//    the main file's end-of-commit signal (SQLITE_FCNTL_COMMIT_PHASETWO), which SQLite sends before
//    its commit returns, writes out what is still held. A committed transaction is therefore in the
//    file when SQLite's commit returns, exactly as without this layer (a killed process loses nothing
//    that was committed, whatever the synchronous setting). With a shared index, other connections
//    may read a commit frame as soon as SQLite's write returns, so it is written out at once then.
// Any other call on the file (read, sync, size, truncation, lock, close, a write elsewhere) first
// writes out what is held.
struct heldTail {
  int64_t block = -1;  // none held
  int64_t end = 0;     // file offset where the held bytes end; the next write continues there
  size_t known = 0;    // plain[0, known) is the block's content; the file's old bytes follow
  std::vector<uint8_t> plain = std::vector<uint8_t>(kDBBlock);
};

struct layerFile {
  sqlite3_file base;  // first, as SQLite expects
  sqlite3_file* under = nullptr;
  bool encrypted = false;
  bool isLog = false;       // a write-ahead log: frames may be held back (heldTail)
  bool rememberAll = false;  // logs and journals: every block written or read goes into the cache
  const char* mainName = nullptr;  // set for a main database file
  std::shared_ptr<keyState> key;
  std::unique_ptr<blockCache> cache;  // none for temporary files
  std::vector<uint8_t> buf, out, spare;  // scratch, kept between calls
  int64_t headerEnd = -1;     // where the frame header written last ends, when the last write was one
  bool headerCommits = false;  // that header marks a commit frame
  int64_t logPage = 0;         // the page size of the log's frames, once this handle wrote its header
  int64_t commitEnd = -1;      // where the commit frame whose header came last ends
  heldTail held;
};

layerFile* asFile(sqlite3_file* f) { return reinterpret_cast<layerFile*>(f); }

void tweakFor(int64_t offset, uint8_t tweak[8]) {
  uint64_t v = static_cast<uint64_t>(offset);
  for (int i = 0; i < 8; i++) tweak[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool allZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (p[i] != 0) return false;
  }
  return true;
}

bool encryptBlock(keyState& k, uint8_t* p, int64_t offset) {
  uint8_t tweak[8];
  tweakFor(offset, tweak);
  return k.cipher->Encrypt(std::span<uint8_t>(p, kDBBlock), base::BytesView(tweak, 8)).ok();
}

// Turns the ciphertext of `block`, just read from the file into p, into its plaintext in place.
// Blocks that were never written (beyond the end, holes, space reserved by a size hint) read as
// zeros in plaintext too; an all-zero ciphertext block is otherwise too unlikely to matter.
bool openBlock(layerFile* f, uint8_t* p, int64_t block, bool remember) {
  if (allZero(p, kDBBlock)) return true;
  if (f->cache && f->cache->find(block, p, p)) return true;
  blockCache::texts slot{};
  if (remember && f->cache) {
    slot = f->cache->claim(block);
    std::memcpy(slot.cipher, p, kDBBlock);
  }
  uint8_t tweak[8];
  tweakFor(block * B, tweak);
  if (!f->key->cipher->Decrypt(std::span<uint8_t>(p, kDBBlock), base::BytesView(tweak, 8)).ok()) {
    if (slot.plain) f->cache->drop(block);
    return false;
  }
  if (slot.plain) std::memcpy(slot.plain, p, kDBBlock);
  return true;
}

// Reads and decrypts whole blocks [first, first+count) into p; zero-fills what lies past the end.
// Returns SQLITE_OK, SQLITE_IOERR_SHORT_READ (with the file's size in *size), or an error.
int readBlocks(layerFile* f, uint8_t* p, int64_t first, int64_t count, sqlite3_int64* size, bool remember) {
  int rc = f->under->pMethods->xRead(f->under, p, static_cast<int>(count * B), first * B);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  if (rc == SQLITE_IOERR_SHORT_READ) {
    if (f->under->pMethods->xFileSize(f->under, size) != SQLITE_OK) return SQLITE_IOERR_READ;
  }
  // Only whole blocks of the file are remembered, not one that the end of the file cuts.
  remember = remember && rc == SQLITE_OK;
  for (int64_t i = 0; i < count; i++) {
    if (!openBlock(f, p + i * B, first + i, remember)) return SQLITE_IOERR_READ;
  }
  if (rc == SQLITE_IOERR_SHORT_READ) {
    int64_t from = std::max<int64_t>(*size - first * B, 0);
    if (from < count * B) std::memset(p + from, 0, static_cast<size_t>(count * B - from));
  }
  return rc;
}

// The current plaintext of one block that is about to change in part.
int readForUpdate(layerFile* f, uint8_t* p, int64_t block) {
  sqlite3_int64 size = 0;
  int rc = readBlocks(f, p, block, 1, &size, true);
  return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_OK : rc;
}

// Encrypts the plaintext blocks [first, first+count) and writes them with one call; `plain` stays
// as it was.
int writeBlocks(layerFile* f, const uint8_t* plain, int64_t first, int64_t count, bool remember) {
  if (count == 1 && remember && f->cache) {
    // One block to remember: encrypted in its cache slot and written from there.
    blockCache::texts slot = f->cache->claim(first);
    std::memcpy(slot.plain, plain, kDBBlock);
    std::memcpy(slot.cipher, plain, kDBBlock);
    int rc = encryptBlock(*f->key, slot.cipher, first * B)
                 ? f->under->pMethods->xWrite(f->under, slot.cipher, static_cast<int>(kDBBlock), first * B)
                 : SQLITE_IOERR_WRITE;
    if (rc != SQLITE_OK) f->cache->drop(first);
    return rc;
  }
  size_t n = static_cast<size_t>(count * B);
  f->out.resize(n);
  std::memcpy(f->out.data(), plain, n);
  for (int64_t i = 0; i < count; i++) {
    if (!encryptBlock(*f->key, f->out.data() + i * B, (first + i) * B)) return SQLITE_IOERR_WRITE;
  }
  int rc = f->under->pMethods->xWrite(f->under, f->out.data(), static_cast<int>(n), first * B);
  for (int64_t i = 0; f->cache && i < count; i++) {
    if (rc == SQLITE_OK && remember) {
      f->cache->put(first + i, f->out.data() + i * B, plain + i * B);
    } else {
      f->cache->drop(first + i);
    }
  }
  return rc;
}

// The file's old bytes of `block` from `from` on, copied behind what p already holds.
int completeBlock(layerFile* f, uint8_t* p, int64_t block, size_t from) {
  if (from >= kDBBlock) return SQLITE_OK;
  f->spare.resize(kDBBlock);
  int rc = readForUpdate(f, f->spare.data(), block);
  if (rc == SQLITE_OK) std::memcpy(p + from, f->spare.data() + from, kDBBlock - from);
  return rc;
}

// Writes out the held block; on failure it stays held, so that the next call tries again.
int flushHeld(layerFile* f) {
  heldTail& h = f->held;
  if (h.block < 0) return SQLITE_OK;
  int rc = completeBlock(f, h.plain.data(), h.block, h.known);
  if (rc != SQLITE_OK) return rc;
  h.known = kDBBlock;
  rc = writeBlocks(f, h.plain.data(), h.block, 1, true);
  if (rc != SQLITE_OK) return rc;
  h.block = -1;
  return SQLITE_OK;
}

bool writable(const layerFile* f) { return f->key && f->key->state == keyState::good; }

int xClose(sqlite3_file* file) {
  layerFile* f = asFile(file);
  int held = f->encrypted ? flushHeld(f) : SQLITE_OK;
  if (f->isLog && f->key && f->key->log == f) f->key->log = nullptr;
  int rc = f->under->pMethods ? f->under->pMethods->xClose(f->under) : SQLITE_OK;
  if (f->mainName) {
    layer& l = theLayer();
    std::lock_guard lock(l.mu);
    std::erase_if(l.open, [&](const auto& e) { return e.first == f->mainName && e.second.key == f->key; });
  }
  for (auto* v : {&f->buf, &f->out, &f->spare, &f->held.plain}) {
    if (!v->empty()) sodium_memzero(v->data(), v->size());
  }
  f->~layerFile();
  return held != SQLITE_OK ? held : rc;
}

int xRead(sqlite3_file* file, void* out, int amt, sqlite3_int64 off) {
  layerFile* f = asFile(file);
  if (!f->encrypted) return f->under->pMethods->xRead(f->under, out, amt, off);
  if (amt <= 0) return SQLITE_OK;
  if (!f->key->cipher) {
    std::memset(out, 0, static_cast<size_t>(amt));
    return SQLITE_IOERR_SHORT_READ;
  }
  if (int rc = flushHeld(f); rc != SQLITE_OK) return rc;
  int64_t first = off / B;
  int64_t count = (off + amt - 1) / B - first + 1;
  sqlite3_int64 size = 0;
  // A file that ends inside a block (a torn last write) reads as far as it goes: only a read past
  // its end is short. SQLite itself passes over a torn last frame of a log.
  auto within = [&](int rc) { return rc == SQLITE_IOERR_SHORT_READ && off + amt <= size ? SQLITE_OK : rc; };
  if (off % B == 0 && amt % B == 0) {
    return within(readBlocks(f, static_cast<uint8_t*>(out), first, count, &size, f->rememberAll));
  }
  f->buf.resize(static_cast<size_t>(count * B));
  int rc = readBlocks(f, f->buf.data(), first, count, &size, f->rememberAll);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  std::memcpy(out, f->buf.data() + (off - first * B), static_cast<size_t>(amt));
  return within(rc);
}

// Follows the log's layout from what is written to it: the page size from its header (big-endian
// at bytes 8 to 11, 1 meaning 65536), and where the commit frame whose header is written ends.
void noteLogWrite(layerFile* f, const uint8_t* data, int amt, int64_t off) {
  constexpr int kLogHeader = 32, kFrameHeader = 24;
  if (off == 0 && amt >= kLogHeader && data[0] == 0x37 && data[1] == 0x7f && data[2] == 0x06 && (data[3] & 0xfe) == 0x82) {
    int64_t page = (int64_t(data[8]) << 24) | (int64_t(data[9]) << 16) | (int64_t(data[10]) << 8) | data[11];
    f->logPage = page == 1 ? 65536 : page;
  }
  if (amt == kFrameHeader) {
    f->headerEnd = off + amt;
    f->headerCommits = data[4] | data[5] | data[6] | data[7];
    f->commitEnd = f->headerCommits && f->logPage > 0 ? off + amt + f->logPage : -1;
  }
}

int xWrite(sqlite3_file* file, const void* in, int amt, sqlite3_int64 off) {
  layerFile* f = asFile(file);
  if (!f->encrypted) return f->under->pMethods->xWrite(f->under, in, amt, off);
  if (!writable(f)) return SQLITE_IOERR_WRITE;
  if (amt <= 0) return SQLITE_OK;
  heldTail& h = f->held;
  if (h.block >= 0 && off != h.end) {
    if (int rc = flushHeld(f); rc != SQLITE_OK) return rc;
  }
  const auto* data = static_cast<const uint8_t*>(in);
  int64_t first = off / B;
  int64_t last = (off + amt - 1) / B;
  int64_t count = last - first + 1;
  size_t endInLast = static_cast<size_t>((off + amt) - last * B);  // 1 to 4096
  bool continues = h.block == first;  // the held block, which holds everything before `off`

  // A frame header, or the page of a frame that doesn't commit right after its header: see heldTail.
  constexpr int kFrameHeader = 24;
  bool ownIndex = !f->key->sharedIndex;
  bool hold = f->isLog && endInLast < kDBBlock &&
              (amt == kFrameHeader || (off == f->headerEnd && (!f->headerCommits || ownIndex)));
  f->headerEnd = -1;
  if (f->isLog) noteLogWrite(f, data, amt, off);
  // The write that ends a commit frame (its page, or the page's last piece when SQLite syncs in the
  // middle of it) ends everything of the log that anyone may read: SQLite appends each commit frame
  // at the log's end, and reads no further than the last one. What its last block held beyond that
  // is left over from an earlier round of the log, so it is not read back (and decrypted) to be kept,
  // but becomes zeros, as the file past its end reads.
  bool endsCommit = f->isLog && f->commitEnd > 0 && off + amt == f->commitEnd &&
                    off >= f->commitEnd - f->logPage - kFrameHeader;
  hold = hold || (endsCommit && ownIndex && endInLast < kDBBlock);

  // A write within the held block takes that block itself as its buffer: no copy. A failure gives it
  // back, its held bytes untouched (the write only adds bytes after them), so that it stays held.
  bool swapped = continues && count == 1;
  if (swapped) f->buf.swap(h.plain);
  auto fail = [&](int rc) {
    if (swapped) f->buf.swap(h.plain);
    return rc;
  };
  f->buf.resize(static_cast<size_t>(count * B));
  uint8_t* p = f->buf.data();
  uint8_t* tail = p + (count - 1) * B;
  // How much of the last block is known once the write is in; past that the file's old bytes stay.
  size_t known = endInLast;
  if (continues) {
    if (count == 1) {
      known = std::max(known, h.known);
    } else {
      std::memcpy(p, h.plain.data(), h.known);
    }
  } else if (off % B != 0 || (count == 1 && endInLast < kDBBlock && !endsCommit)) {
    // A block written in part keeps the rest of its old content.
    if (int rc = readForUpdate(f, p, first); rc != SQLITE_OK) return rc;
    if (count == 1) known = kDBBlock;
  }
  if (count > 1 && endInLast < kDBBlock && !hold && !endsCommit) {
    if (int rc = readForUpdate(f, tail, last); rc != SQLITE_OK) return rc;
    known = kDBBlock;
  }
  std::memcpy(p + (off - first * B), data, static_cast<size_t>(amt));
  if (endsCommit && known < kDBBlock) {
    std::memset(tail + known, 0, kDBBlock - known);
    known = kDBBlock;
  }
  if (!hold && known < kDBBlock) {
    if (int rc = completeBlock(f, tail, last, known); rc != SQLITE_OK) {
      return fail(rc);
    }
  }

  int64_t now = hold ? count - 1 : count;
  bool partial = off % B != 0 || endInLast < kDBBlock;
  if (now > 0) {
    // On failure whatever was held stays held: SQLite gives up the transaction, or tries again.
    if (int rc = writeBlocks(f, p, first, now, f->rememberAll || partial); rc != SQLITE_OK) return fail(rc);
  }
  if (hold) {
    if (tail == f->buf.data()) {
      f->buf.swap(h.plain);
    } else {
      std::memcpy(h.plain.data(), tail, kDBBlock);
    }
    h.block = last;
    h.end = off + amt;
    h.known = known;
  } else {
    h.block = -1;
  }
  return SQLITE_OK;
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
  layerFile* f = asFile(file);
  if (!f->encrypted) return f->under->pMethods->xTruncate(f->under, size);
  if (!writable(f)) return SQLITE_IOERR_TRUNCATE;
  if (int rc = flushHeld(f); rc != SQLITE_OK) return rc;
  int64_t tail = size % B;
  int64_t first = size / B;
  if (f->cache) f->cache->dropFrom(first);
  if (tail != 0) {
    // The block that the new end cuts keeps its place but loses what lay beyond the end.
    f->buf.resize(std::max(f->buf.size(), kDBBlock));
    sqlite3_int64 had = 0;
    int rc = readBlocks(f, f->buf.data(), first, 1, &had, false);
    if (rc == SQLITE_OK) {
      std::memset(f->buf.data() + tail, 0, static_cast<size_t>(B - tail));
      rc = writeBlocks(f, f->buf.data(), first, 1, false);
      if (rc != SQLITE_OK) return rc;
    } else if (rc != SQLITE_IOERR_SHORT_READ) {
      return rc;
    }
    size += B - tail;
  }
  return f->under->pMethods->xTruncate(f->under, size);
}

// Every other call on a file first writes out what a log holds back.
int flushFirst(layerFile* f) { return f->encrypted ? flushHeld(f) : SQLITE_OK; }

int xSync(sqlite3_file* file, int flags) {
  layerFile* f = asFile(file);
  if (int rc = flushFirst(f); rc != SQLITE_OK) return rc;
  return f->under->pMethods->xSync(f->under, flags);
}

int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
  layerFile* f = asFile(file);
  if (int rc = flushFirst(f); rc != SQLITE_OK) return rc;
  return f->under->pMethods->xFileSize(f->under, size);
}

int xLock(sqlite3_file* file, int lock) {
  layerFile* f = asFile(file);
  if (int rc = flushFirst(f); rc != SQLITE_OK) return rc;
  return f->under->pMethods->xLock(f->under, lock);
}

int xUnlock(sqlite3_file* file, int lock) {
  layerFile* f = asFile(file);
  if (int rc = flushFirst(f); rc != SQLITE_OK) return rc;
  return f->under->pMethods->xUnlock(f->under, lock);
}

int xCheckReservedLock(sqlite3_file* file, int* out) {
  layerFile* f = asFile(file);
  if (int rc = flushFirst(f); rc != SQLITE_OK) return rc;
  return f->under->pMethods->xCheckReservedLock(f->under, out);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The size of a file by name, or -1 when it cannot be read.
int64_t sizeOf(const char* path) {
  struct stat st {};
  if (!path || ::stat(path, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Whether the first block of the main file's log decrypts under the key to a log header (its magic
// and format version, big-endian).
bool logHeaderOpens(layerFile* f) {
  static constexpr uint8_t kLogMagic[3] = {0x37, 0x7f, 0x06};
  static constexpr uint8_t kLogVersion[4] = {0x00, 0x2d, 0xe2, 0x18};  // 3007000
  const char* wal = sqlite3_filename_wal(f->mainName);
  if (!wal) return false;
  int fd = ::open(wal, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> block(kDBBlock);
  ssize_t n = ::pread(fd, block.data(), kDBBlock, 0);
  ::close(fd);
  bool ok = false;
  if (n == static_cast<ssize_t>(kDBBlock) && !allZero(block.data(), kDBBlock)) {
    uint8_t tweak[8];
    tweakFor(0, tweak);
    ok = f->key->cipher->Decrypt(std::span<uint8_t>(block), base::BytesView(tweak, 8)).ok() &&
         std::memcmp(block.data(), kLogMagic, 3) == 0 && (block[3] & 0xfe) == 0x82 &&
         std::memcmp(block.data() + 4, kLogVersion, 4) == 0;
  }
  sodium_memzero(block.data(), block.size());
  return ok;
}

// Checks the key against the main file's first block, so that a wrong key is known before SQLite
// reads anything else of the database.
int judgeKey(layerFile* f) {
  sqlite3_int64 size = 0;
  int rc = f->under->pMethods->xFileSize(f->under, &size);
  if (rc != SQLITE_OK) return rc;
  if (size == 0) {
    // An empty main file beside a log that holds something is a damaged database, not a new one:
    // SQLite would delete the log of a database without pages, so nothing may be written.
    f->key->state = sizeOf(sqlite3_filename_wal(f->mainName)) > 0 ? keyState::wrong : keyState::good;
    return SQLITE_OK;
  }
  std::vector<uint8_t> block(kDBBlock);
  rc = readBlocks(f, block.data(), 0, 1, &size, false);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  bool ok = std::memcmp(block.data(), kMagic, sizeof kMagic) == 0;
  sodium_memzero(block.data(), block.size());
  // A first block torn or zeroed (a power cut during a checkpoint) is rewritten from the log by
  // recovery, so the log's header decides then.
  if (!ok) ok = logHeaderOpens(f);
  f->key->state = ok ? keyState::good : keyState::wrong;
  return SQLITE_OK;
}

// PRAGMA hexkey='…': the value never appears in an answer or an error text.
int setHexKey(layerFile* f, char** args) {
  static constexpr const char* kBadKey = "client: hexkey needs 64 hex digits";
  char* value = args[2];
  uint8_t key[32];
  bool ok = value && std::strlen(value) == 64;
  for (size_t i = 0; ok && i < 32; i++) {
    int hi = hexDigit(value[2 * i]), lo = hexDigit(value[2 * i + 1]);
    ok = hi >= 0 && lo >= 0;
    key[i] = static_cast<uint8_t>((hi << 4) | (lo & 15));
  }
  if (value) sodium_memzero(value, std::strlen(value));
  if (!ok) {
    sodium_memzero(key, sizeof key);
    args[0] = sqlite3_mprintf("%s", kBadKey);
    return SQLITE_ERROR;
  }
  keyState& k = *f->key;
  if (k.cipher) {
    bool same = sodium_memcmp(k.key, key, sizeof key) == 0;
    sodium_memzero(key, sizeof key);
    if (!same) {
      args[0] = sqlite3_mprintf("%s", "client: the database key is already set");
      return SQLITE_ERROR;
    }
    args[0] = sqlite3_mprintf("ok");
    return SQLITE_OK;
  }
  auto a = Adiantum::New(base::BytesView(key, sizeof key));
  std::memcpy(k.key, key, sizeof key);
  sodium_memzero(key, sizeof key);
  if (!a.ok()) {
    args[0] = sqlite3_mprintf("%s", a.error().Text().c_str());
    return SQLITE_ERROR;
  }
  k.cipher.emplace(std::move(a).value());
  int rc = judgeKey(f);
  if (rc != SQLITE_OK) return rc;
  args[0] = sqlite3_mprintf("ok");
  return SQLITE_OK;
}

int xFileControl(sqlite3_file* file, int op, void* arg) {
  layerFile* f = asFile(file);
  if (int rc = flushFirst(f); rc != SQLITE_OK) return rc;
  if (f->encrypted) {
    switch (op) {
      case SQLITE_FCNTL_PRAGMA: {
        auto** args = static_cast<char**>(arg);
        if (f->mainName && args[1] && sqlite3_stricmp(args[1], "hexkey") == 0) return setHexKey(f, args);
        break;
      }
      case SQLITE_FCNTL_COMMIT_PHASETWO:
        // A commit ends: what the log holds back of it goes to the file before SQLite returns.
        if (f->mainName && f->key->log) {
          if (int rc = flushHeld(f->key->log); rc != SQLITE_OK) return rc;
        }
        break;
      case SQLITE_FCNTL_MMAP_SIZE:
        // Pages are decrypted on reading, so they can never be mapped.
        *static_cast<sqlite3_int64*>(arg) = 0;
        return SQLITE_OK;
      case SQLITE_FCNTL_SIZE_HINT: {
        auto* hint = static_cast<sqlite3_int64*>(arg);
        sqlite3_int64 rounded = (*hint + B - 1) / B * B;
        return f->under->pMethods->xFileControl(f->under, op, &rounded);
      }
      default:
        break;
    }
  }
  return f->under->pMethods->xFileControl(f->under, op, arg);
}

int xSectorSize(sqlite3_file* file) {
  layerFile* f = asFile(file);
  if (f->encrypted) return static_cast<int>(kDBBlock);
  return f->under->pMethods->xSectorSize(f->under);
}

int xDeviceCharacteristics(sqlite3_file* file) {
  layerFile* f = asFile(file);
  // A write rewrites whole encrypted blocks: no power-safe overwrite, nothing atomic.
  if (f->encrypted) return 0;
  return f->under->pMethods->xDeviceCharacteristics(f->under);
}

int xShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  layerFile* f = asFile(file);
  if (f->key) f->key->sharedIndex = true;
  return f->under->pMethods->xShmMap(f->under, page, size, extend, out);
}

int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
  layerFile* f = asFile(file);
  return f->under->pMethods->xShmLock(f->under, offset, n, flags);
}

void xShmBarrier(sqlite3_file* file) {
  layerFile* f = asFile(file);
  f->under->pMethods->xShmBarrier(f->under);
}

int xShmUnmap(sqlite3_file* file, int deleteFlag) {
  layerFile* f = asFile(file);
  return f->under->pMethods->xShmUnmap(f->under, deleteFlag);
}

// Version 2: shared memory for the log index, but no xFetch, so SQLite never maps pages.
const sqlite3_io_methods kMethods = {
    2,         xClose,       xRead,       xWrite,        xTruncate,    xSync,
    xFileSize, xLock,        xUnlock,     xCheckReservedLock, xFileControl, xSectorSize,
    xDeviceCharacteristics, xShmMap, xShmLock, xShmBarrier, xShmUnmap, nullptr, nullptr,
};
const sqlite3_io_methods kMethodsNoShm = {
    1,         xClose,       xRead,       xWrite,        xTruncate,    xSync,
    xFileSize, xLock,        xUnlock,     xCheckReservedLock, xFileControl, xSectorSize,
    xDeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

constexpr int kTypeMask = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TRANSIENT_DB |
                          SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL |
                          SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL;

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  layer& l = theLayer();
  auto* f = new (file) layerFile;
  f->base.pMethods = nullptr;
  f->under = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + l.underOffset);
  std::memset(f->under, 0, static_cast<size_t>(l.under->szOsFile));

  int type = flags & kTypeMask;
  bool registerMain = false;
  if (type == SQLITE_OPEN_SUPER_JOURNAL) {
    f->encrypted = false;  // holds only the names of the journals of a multi-file commit
  } else if (name && (type == SQLITE_OPEN_MAIN_DB)) {
    f->encrypted = true;
    f->key = std::make_shared<keyState>();
    // Pages are whole blocks; only a smaller page size writes in part.
    f->cache = std::make_unique<blockCache>(kCacheBlocks);
    registerMain = true;
  } else if (name && (type == SQLITE_OPEN_MAIN_JOURNAL || type == SQLITE_OPEN_WAL)) {
    f->encrypted = true;
    f->isLog = type == SQLITE_OPEN_WAL;
    f->rememberAll = true;
    f->cache = std::make_unique<blockCache>(kCacheBlocks);
    const char* db = sqlite3_filename_database(name);
    std::lock_guard lock(l.mu);
    for (const auto& [p, d] : l.open) {
      if (p == db) f->key = d.key;
    }
  } else {
    // Temporary files, whatever their kind, live only as long as this handle: a key of their own.
    f->encrypted = true;
    f->key = randomKey();
  }
  if (f->encrypted && !f->key) {
    // A log or journal whose database this layer didn't open: never write it in the clear.
    f->~layerFile();
    return SQLITE_CANTOPEN;
  }

  int rc = l.under->xOpen(l.under, name, f->under, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (f->under->pMethods) f->under->pMethods->xClose(f->under);
    f->~layerFile();
    return rc;
  }
  if (registerMain) {
    f->mainName = name;
    std::lock_guard lock(l.mu);
    l.open.push_back({name, openDatabase{f->key, sqlite3_filename_wal(name), sqlite3_filename_journal(name)}});
  }
  if (f->isLog) f->key->log = f;
  f->base.pMethods = f->under->pMethods->iVersion >= 2 ? &kMethods : &kMethodsNoShm;
  return SQLITE_OK;
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
  layer& l = theLayer();
  {
    std::lock_guard lock(l.mu);
    for (const auto& [p, d] : l.open) {
      if ((d.wal == name || d.journal == name) && d.key->state != keyState::good) return SQLITE_IOERR_DELETE;
    }
  }
  return l.under->xDelete(l.under, name, syncDir);
}

int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  sqlite3_vfs* u = theLayer().under;
  return u->xAccess(u, name, flags, out);
}
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  sqlite3_vfs* u = theLayer().under;
  return u->xFullPathname(u, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) {
  sqlite3_vfs* u = theLayer().under;
  return u->xDlOpen(u, name);
}
void xDlError(sqlite3_vfs*, int n, char* out) {
  sqlite3_vfs* u = theLayer().under;
  u->xDlError(u, n, out);
}
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
  sqlite3_vfs* u = theLayer().under;
  return u->xDlSym(u, h, sym);
}
void xDlClose(sqlite3_vfs*, void* h) {
  sqlite3_vfs* u = theLayer().under;
  u->xDlClose(u, h);
}
int xRandomness(sqlite3_vfs*, int n, char* out) {
  sqlite3_vfs* u = theLayer().under;
  return u->xRandomness(u, n, out);
}
int xSleep(sqlite3_vfs*, int us) {
  sqlite3_vfs* u = theLayer().under;
  return u->xSleep(u, us);
}
int xCurrentTime(sqlite3_vfs*, double* out) {
  sqlite3_vfs* u = theLayer().under;
  return u->xCurrentTime(u, out);
}
int xGetLastError(sqlite3_vfs*, int n, char* out) {
  sqlite3_vfs* u = theLayer().under;
  return u->xGetLastError ? u->xGetLastError(u, n, out) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  sqlite3_vfs* u = theLayer().under;
  if (u->iVersion >= 2 && u->xCurrentTimeInt64) return u->xCurrentTimeInt64(u, out);
  double d = 0;
  int rc = u->xCurrentTime(u, &d);
  *out = static_cast<sqlite3_int64>(d * 86400000.0);
  return rc;
}

}  // namespace

base::Status registerDB() {
  static std::once_flag once;
  static base::Status result;
  std::call_once(once, [] {
    layer& l = theLayer();
    l.under = sqlite3_vfs_find(nullptr);
    if (!l.under) {
      result = base::Error::New("client: SQLite has no default file layer");
      return;
    }
    l.underOffset = (sizeof(layerFile) + 15) / 16 * 16;
    sqlite3_vfs& v = l.vfs;
    v.iVersion = 2;
    v.szOsFile = static_cast<int>(l.underOffset) + l.under->szOsFile;
    v.mxPathname = l.under->mxPathname;
    v.zName = kDBLayer;
    v.xOpen = xOpen;
    v.xDelete = xDelete;
    v.xAccess = xAccess;
    v.xFullPathname = xFullPathname;
    v.xDlOpen = xDlOpen;
    v.xDlError = xDlError;
    v.xDlSym = xDlSym;
    v.xDlClose = xDlClose;
    v.xRandomness = xRandomness;
    v.xSleep = xSleep;
    v.xCurrentTime = xCurrentTime;
    v.xGetLastError = xGetLastError;
    v.xCurrentTimeInt64 = xCurrentTimeInt64;
    int rc = sqlite3_vfs_register(&v, 0);
    if (rc != SQLITE_OK) result = base::Errorf("client: cannot register the database file layer: %s", sqlite3_errstr(rc));
  });
  return result;
}

}  // namespace velmora::store
