#include "client/vfs.h"

#include <sodium.h>
#include <sqlite3.h>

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
#include "client/adiantum.h"

namespace velmora::client {

namespace {

constexpr int64_t B = static_cast<int64_t>(kDBBlock);
constexpr char kMagic[16] = "SQLite format 3";  // with its terminating zero: the file header's first 16 bytes

// The key of one open database, shared by its main file, write-ahead log and journals.
//  - unset: no key given yet; reads give zeros, nothing may be written;
//  - good: the key opens the file (or the file is still empty);
//  - wrong: the main file's first block does not decrypt to a database header. SQLite then reports
//    "file is not a database"; until the connection goes away nothing of the database may be
//    written, truncated or deleted, lest a log or journal the right key could still read be lost.
struct keyState {
  enum { unset, good, wrong };
  std::atomic<int> state{unset};
  std::optional<Adiantum> cipher;
  uint8_t key[32] = {};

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

struct layerFile {
  sqlite3_file base;  // first, as SQLite expects
  sqlite3_file* under = nullptr;
  bool encrypted = false;
  const char* mainName = nullptr;  // set for a main database file
  std::shared_ptr<keyState> key;
  std::vector<uint8_t> buf;  // scratch for partial and unaligned blocks, kept between calls
  // The block that the last write ended inside, as written and as plaintext: appends to a log
  // come in pieces (frame header, then page), and the next piece then needs no decryption.
  int64_t lastBlock = -1;
  std::vector<uint8_t> lastCipher, lastPlain;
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

// Blocks that were never written (beyond the end, holes, space reserved by a size hint) read as
// zeros in plaintext too; an all-zero ciphertext block is otherwise too unlikely to matter.
bool decryptBlock(keyState& k, uint8_t* p, int64_t offset) {
  if (allZero(p, kDBBlock)) return true;
  uint8_t tweak[8];
  tweakFor(offset, tweak);
  return k.cipher->Decrypt(std::span<uint8_t>(p, kDBBlock), base::BytesView(tweak, 8)).ok();
}

bool encryptBlock(keyState& k, uint8_t* p, int64_t offset) {
  uint8_t tweak[8];
  tweakFor(offset, tweak);
  return k.cipher->Encrypt(std::span<uint8_t>(p, kDBBlock), base::BytesView(tweak, 8)).ok();
}

// Reads and decrypts whole blocks [first, first+count) into p; zero-fills what lies past the end.
// Returns SQLITE_OK, SQLITE_IOERR_SHORT_READ (with the file's size in *size), or an error.
int readBlocks(layerFile* f, uint8_t* p, int64_t first, int64_t count, sqlite3_int64* size) {
  int rc = f->under->pMethods->xRead(f->under, p, static_cast<int>(count * B), first * B);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  if (rc == SQLITE_IOERR_SHORT_READ) {
    if (f->under->pMethods->xFileSize(f->under, size) != SQLITE_OK) return SQLITE_IOERR_READ;
  }
  for (int64_t i = 0; i < count; i++) {
    if (!decryptBlock(*f->key, p + i * B, (first + i) * B)) return SQLITE_IOERR_READ;
  }
  if (rc == SQLITE_IOERR_SHORT_READ) {
    int64_t from = std::max<int64_t>(*size - first * B, 0);
    if (from < count * B) std::memset(p + from, 0, static_cast<size_t>(count * B - from));
  }
  return rc;
}

// One block about to be changed in part: the remembered plaintext when the file still holds what
// this handle wrote there (someone else may have written since, so the ciphertext is compared).
int readForUpdate(layerFile* f, uint8_t* p, int64_t block) {
  if (block != f->lastBlock) {
    sqlite3_int64 size = 0;
    return readBlocks(f, p, block, 1, &size);
  }
  int rc = f->under->pMethods->xRead(f->under, p, static_cast<int>(B), block * B);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  if (rc == SQLITE_OK && std::memcmp(p, f->lastCipher.data(), kDBBlock) == 0) {
    std::memcpy(p, f->lastPlain.data(), kDBBlock);
    return SQLITE_OK;
  }
  f->lastBlock = -1;
  sqlite3_int64 size = 0;
  return readBlocks(f, p, block, 1, &size);
}

bool writable(const layerFile* f) { return f->key && f->key->state == keyState::good; }

int xClose(sqlite3_file* file) {
  layerFile* f = asFile(file);
  int rc = f->under->pMethods ? f->under->pMethods->xClose(f->under) : SQLITE_OK;
  if (f->mainName) {
    layer& l = theLayer();
    std::lock_guard lock(l.mu);
    std::erase_if(l.open, [&](const auto& e) { return e.first == f->mainName && e.second.key == f->key; });
  }
  if (!f->lastPlain.empty()) sodium_memzero(f->lastPlain.data(), f->lastPlain.size());
  f->~layerFile();
  return rc;
}

int xRead(sqlite3_file* file, void* out, int amt, sqlite3_int64 off) {
  layerFile* f = asFile(file);
  if (!f->encrypted) return f->under->pMethods->xRead(f->under, out, amt, off);
  if (amt <= 0) return SQLITE_OK;
  if (!f->key->cipher) {
    std::memset(out, 0, static_cast<size_t>(amt));
    return SQLITE_IOERR_SHORT_READ;
  }
  int64_t first = off / B;
  int64_t count = (off + amt - 1) / B - first + 1;
  sqlite3_int64 size = 0;
  if (off % B == 0 && amt % B == 0) {
    return readBlocks(f, static_cast<uint8_t*>(out), first, count, &size);
  }
  f->buf.resize(static_cast<size_t>(count * B));
  int rc = readBlocks(f, f->buf.data(), first, count, &size);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  std::memcpy(out, f->buf.data() + (off - first * B), static_cast<size_t>(amt));
  return rc;
}

int xWrite(sqlite3_file* file, const void* in, int amt, sqlite3_int64 off) {
  layerFile* f = asFile(file);
  if (!f->encrypted) return f->under->pMethods->xWrite(f->under, in, amt, off);
  if (!writable(f)) return SQLITE_IOERR_WRITE;
  if (amt <= 0) return SQLITE_OK;
  int64_t first = off / B;
  int64_t last = (off + amt - 1) / B;
  int64_t count = last - first + 1;
  f->buf.resize(static_cast<size_t>(count * B));
  uint8_t* p = f->buf.data();
  // A block written in part keeps the rest of its old content.
  if (off % B != 0 || (amt < B)) {
    int rc = readForUpdate(f, p, first);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  }
  if (last != first && (off + amt) % B != 0) {
    int rc = readForUpdate(f, p + (last - first) * B, last);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  }
  std::memcpy(p + (off - first * B), in, static_cast<size_t>(amt));
  bool endsInside = (off + amt) % B != 0;
  uint8_t* tail = p + (count - 1) * B;
  f->lastBlock = -1;
  if (endsInside) {
    f->lastPlain.resize(kDBBlock);
    std::memcpy(f->lastPlain.data(), tail, kDBBlock);
  }
  for (int64_t i = 0; i < count; i++) {
    if (!encryptBlock(*f->key, p + i * B, (first + i) * B)) return SQLITE_IOERR_WRITE;
  }
  int rc = f->under->pMethods->xWrite(f->under, p, static_cast<int>(count * B), first * B);
  if (rc == SQLITE_OK && endsInside) {
    f->lastCipher.assign(tail, tail + kDBBlock);
    f->lastBlock = last;
  }
  return rc;
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
  layerFile* f = asFile(file);
  if (!f->encrypted) return f->under->pMethods->xTruncate(f->under, size);
  if (!writable(f)) return SQLITE_IOERR_TRUNCATE;
  f->lastBlock = -1;
  int64_t tail = size % B;
  if (tail != 0) {
    // The block that the new end cuts keeps its place but loses what lay beyond the end.
    f->buf.resize(kDBBlock);
    sqlite3_int64 had = 0;
    int64_t first = size / B;
    int rc = readBlocks(f, f->buf.data(), first, 1, &had);
    if (rc == SQLITE_OK) {
      std::memset(f->buf.data() + tail, 0, static_cast<size_t>(B - tail));
      if (!encryptBlock(*f->key, f->buf.data(), first * B)) return SQLITE_IOERR_TRUNCATE;
      rc = f->under->pMethods->xWrite(f->under, f->buf.data(), static_cast<int>(B), first * B);
      if (rc != SQLITE_OK) return rc;
    } else if (rc != SQLITE_IOERR_SHORT_READ) {
      return rc;
    }
    size += B - tail;
  }
  return f->under->pMethods->xTruncate(f->under, size);
}

int xSync(sqlite3_file* file, int flags) {
  layerFile* f = asFile(file);
  return f->under->pMethods->xSync(f->under, flags);
}

int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
  layerFile* f = asFile(file);
  return f->under->pMethods->xFileSize(f->under, size);
}

int xLock(sqlite3_file* file, int lock) {
  layerFile* f = asFile(file);
  return f->under->pMethods->xLock(f->under, lock);
}

int xUnlock(sqlite3_file* file, int lock) {
  layerFile* f = asFile(file);
  return f->under->pMethods->xUnlock(f->under, lock);
}

int xCheckReservedLock(sqlite3_file* file, int* out) {
  layerFile* f = asFile(file);
  return f->under->pMethods->xCheckReservedLock(f->under, out);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks the key against the main file's first block, so that a wrong key is known before SQLite
// reads anything else of the database.
int judgeKey(layerFile* f) {
  sqlite3_int64 size = 0;
  int rc = f->under->pMethods->xFileSize(f->under, &size);
  if (rc != SQLITE_OK) return rc;
  if (size == 0) {
    f->key->state = keyState::good;
    return SQLITE_OK;
  }
  std::vector<uint8_t> block(kDBBlock);
  rc = readBlocks(f, block.data(), 0, 1, &size);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  bool ok = std::memcmp(block.data(), kMagic, sizeof kMagic) == 0;
  sodium_memzero(block.data(), block.size());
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
  if (f->encrypted) {
    switch (op) {
      case SQLITE_FCNTL_PRAGMA: {
        auto** args = static_cast<char**>(arg);
        if (f->mainName && args[1] && sqlite3_stricmp(args[1], "hexkey") == 0) return setHexKey(f, args);
        break;
      }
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
    registerMain = true;
  } else if (name && (type == SQLITE_OPEN_MAIN_JOURNAL || type == SQLITE_OPEN_WAL)) {
    f->encrypted = true;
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

}  // namespace velmora::client
