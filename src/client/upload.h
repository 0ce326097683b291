// Attachments through the server: the errors and chunk arithmetic that upload, download and
// re-sharing share, the progress callback, and the readers they stream from (a local file, a
// local source that hashes as it is read, and a server file fetched chunk by chunk).
#pragma once

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "store/content.h"
#include "media/reader.h"
#include "proto/delivery.h"

namespace velmora::client {

class Client;

inline const base::Error ErrFileGone = base::Error::New("client: the file is no longer on the server");
inline const base::Error ErrHashMismatch = base::Error::New("client: downloaded file does not match its hash");
inline const base::Error errMalformedAttachment = base::Error::New("client: malformed attachment");
inline const base::Error errFileChanged = base::Error::New("client: file changed while sending");
inline const base::Error errReadOrder = base::Error::New("client: file read out of order");
inline const base::Error errTooManyNames = base::Error::New("client: too many files with the same name");
// The server's record of a file disagrees with what was asked or what the upload holds.
inline const base::Error errFileRecord = base::Error::New("client: the server's file record does not match the upload");

// (bytes done, bytes total); may be empty.
using Progress = std::function<void(int64_t done, int64_t total)>;

constexpr uint64_t kChunkPlain = 245760;
constexpr uint64_t kChunkSealed = kChunkPlain + 16;

// The largest file the chunking carries: its sealed copy (a tag per chunk) must still fit a signed
// 64-bit file offset, as the progress counts must.
constexpr uint64_t kMaxFileSize = uint64_t(INT64_MAX) / kChunkSealed * kChunkPlain;

// The chunk count of a file of `size` bytes (1 for an empty file) and the plain length of chunk i.
inline uint64_t chunkCount(uint64_t size) {
  return size == 0 ? 1 : size / kChunkPlain + (size % kChunkPlain != 0 ? 1 : 0);
}
inline uint64_t chunkLen(uint64_t size, uint64_t n, uint64_t i) {
  return i + 1 < n ? kChunkPlain : size - (n - 1) * kChunkPlain;
}
inline int64_t doneBytes(uint64_t size, uint64_t chunks) {
  return static_cast<int64_t>(std::min<uint64_t>(size, chunks * kChunkPlain));
}

// The upload table's key: room in decimal, "/", the hash in lower-case hex.
std::string uploadKey(uint64_t room, base::BytesView hash);
// Refuses a server file record that disagrees with the room, size or file asked for (id 0: any),
// whose chunk counts cannot be right, or, for a file just created, that claims chunks already.
base::Status checkFileInfo(const proto::FileInfo& info, uint64_t id, uint64_t room, uint64_t size, bool fresh);
// A server answer of code 5 becomes ErrFileGone wrapping it; anything else passes unchanged.
base::Error fileGone(const base::Error& err);

// A running SHA-256.
class sha256 {
 public:
  sha256() { crypto_hash_sha256_init(&st_); }
  void add(base::BytesView b) { crypto_hash_sha256_update(&st_, b.data(), b.size()); }
  base::Bytes sum() {
    base::Bytes out(crypto_hash_sha256_BYTES);
    crypto_hash_sha256_final(&st_, out.data());
    return out;
  }

 private:
  crypto_hash_sha256_state st_;
};

// A regular file opened for reading, closed when dropped.
class fileReader : public media::ReaderAt {
 public:
  // "client: %s is not a regular file" for anything else.
  static base::Result<fileReader> Open(const std::string& path);
  fileReader(fileReader&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
  fileReader& operator=(fileReader&&) = delete;
  ~fileReader() override;
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) override;
  uint64_t size() const { return size_; }

 private:
  fileReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

// A local source whose bytes are hashed as the uploader reads them, once each, in order.
class hashedReader : public media::ReaderAt {
 public:
  explicit hashedReader(media::ReaderAt& r) : r_(r) {}
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) override;
  base::Bytes sum() { return h_.sum(); }

 private:
  media::ReaderAt& r_;
  sha256 h_;
};

// An attachment's plaintext fetched from the server one chunk per read, strictly in order.
class remoteFile : public media::ReaderAt {
 public:
  remoteFile(Client& c, const store::Attachment& a) : c_(c), a_(a), n_(chunkCount(a.Size)) {}
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) override;
  base::Bytes sum() { return h_.sum(); }

 private:
  Client& c_;
  const store::Attachment& a_;
  uint64_t n_;
  uint64_t next_ = 0;
  sha256 h_;
};

}  // namespace velmora::client
