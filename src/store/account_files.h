// The files of one account, named after its state file P (B is P without its extension): the
// vault P, its temporary P.tmp, the lock B.lock, the database B.db with its journals, and the
// migration's B.db.tmp and B.v1.bak. Also the lock that keeps a second program off an open account.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace velmora::store {

inline const base::Error ErrAccountLocked = base::Error::New("client: the account is open in another program");
inline const base::Error errLockHeld = base::Error::New("lock held");

// What a second program learns about the holder of an account's lock.
struct LockedError {
  std::string Holder;
  base::Error ToError() const;
};

// B: the state path without the extension of its last element ("/" and "\" end an element).
std::string base(std::string_view path);

// Deletes a database file and its "-wal", "-shm" and "-journal" siblings; a missing file is fine.
base::Status removeDB(const std::string& dbPath);

// Writes path+".tmp" (mode 0600), flushes it, renames it over path and flushes the folder, so a
// crash leaves either the old file or the new one. The temporary file never survives a failure.
base::Status writeFileAtomicDefault(const std::string& path, base::BytesView bytes);

// An open lock file holding the account's lock; closing it releases the lock.
class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(int fd) : fd_(fd) {}
  LockFile(LockFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  LockFile& operator=(LockFile&& o) noexcept;
  ~LockFile() { Close(); }
  void Close();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Takes the account lock for state path P: creates P's folder (0700) and B.lock (0600), locks one
// byte far beyond the holder text (so others can still read who holds it), then writes the holder
// line. Fails with a LockedError (matching ErrAccountLocked) when another holder has it.
base::Result<LockFile> acquire(const std::string& statePath);
// One non-blocking exclusive attempt on an open file; errLockHeld when someone else holds it.
base::Status tryLock(int fd);

// Makes the folder of `path` and its parents with mode 0700.
base::Status makeParentDirs(const std::string& path);
bool fileExists(const std::string& path);
base::Result<base::Bytes> readFile(const std::string& path);
// Overwrites an existing file with zeros: its full size, or at most `cap` bytes when cap > 0.
void zeroFile(const std::string& path, uint64_t cap = 0);

}  // namespace velmora::store
