// The encrypted media cache on disk: one folder per room under "media" beside the state file, each
// attachment kept as the sealed chunks the server holds (".orig"), thumbnails and previews sealed
// under a key drawn from the attachment's own key (".thumb", ".preview"). Nothing here decrypts a
// whole file: `sealedFile` opens one chunk at a time and keeps the last.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "media/reader.h"
#include "store/content.h"

namespace velmora::desktop {

inline const base::Error errCacheDamaged = base::Error::New("копия в кэше повреждена");
inline const base::Error errCacheUnusable = base::Error::New("папка кэша недоступна");
inline const base::Error errBadThumb = base::Error::New("повреждённое превью");
inline const base::Error errNoFreeName = base::Error::New("не нашлось свободного имени файла");

// Own media above this size is not copied into the cache.
inline constexpr uint64_t kOwnMediaMax = 52428800;

// The number of chunks of a plaintext of `size` bytes and the length of its sealed copy; none when
// the length does not fit in 64 bits.
struct SealedLayout {
  uint64_t Chunks = 0;
  uint64_t Length = 0;
};
std::optional<SealedLayout> sealedLayout(uint64_t size);

// mediaDir / room / (file + suffix).
std::string mediaPath(const std::string& mediaDir, uint64_t room, uint64_t file, std::string_view suffix);
// "image", "video" or "audio" when the declared type and the safe name's extension agree, else "file".
std::string mediaKind(const store::Attachment& a);
// Sets the file's times to now; errors are ignored.
void touch(const std::string& path);
// `path` lies inside `dir` or is `dir` (compared as cleaned paths, letter case counts).
bool isUnder(const std::string& path, const std::string& dir);
// The cache may be used: its folder is absent or a real directory, and it and the downloads folder
// are apart from each other.
bool mediaDirSafe(const std::string& mediaDir, const std::string& dlDir);

// A decrypting random-access reader over a cached copy. Reads are serialised: they share the one
// chunk buffer.
class sealedFile : public media::ReaderAt {
 public:
  // Opens the room's ".orig" of `a`; a copy that is not a regular file of exactly the sealed length
  // is refused with errCacheDamaged.
  static base::Result<std::unique_ptr<sealedFile>> Open(const std::string& path, const store::Attachment& a);
  ~sealedFile() override;
  sealedFile(const sealedFile&) = delete;
  sealedFile& operator=(const sealedFile&) = delete;

  // Fewer bytes than asked only at the end of the plaintext. A chunk that fails to read or open
  // ends the read with its error.
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) override;
  uint64_t size() const { return size_; }
  void Close();

 private:
  sealedFile(int fd, base::Bytes key, uint64_t size, uint64_t n) : fd_(fd), key_(std::move(key)), size_(size), n_(n) {}
  base::Status load(uint64_t i);

  std::mutex mu_;
  int fd_ = -1;
  base::Bytes key_;
  uint64_t size_ = 0;
  uint64_t n_ = 0;
  std::optional<uint64_t> at_;  // mu_: the chunk held in buf_
  base::Bytes buf_;             // mu_
  base::Bytes sealed_;          // mu_: the sealed chunk as read, kept for the next
};

// Seals `jpeg` for `a` into mediaPath(room, a.ID, suffix), through a ".tmp" renamed into place.
base::Status writeThumb(const std::string& mediaDir, uint64_t room, const store::Attachment& a, std::string_view suffix,
                        base::BytesView jpeg);
base::Result<base::Bytes> readThumb(const std::string& mediaDir, uint64_t room, const store::Attachment& a,
                                    std::string_view suffix);

// A preview of a cached picture (at most 720 pixels and 163,840 bytes), stored as ".preview";
// the file system's "does not exist" for anything that is not a cached picture.
base::Result<base::Bytes> makePreview(const std::string& mediaDir, uint64_t room, const store::Attachment& a);

// Seals the plaintext of `source` into the room's ".orig" (through ".orig.tmp"); false when nothing
// was kept. The caller has checked that the folder is usable.
bool keepSealedCopy(const std::string& mediaDir, uint64_t room, const store::Attachment& a, media::ReaderAt& source);

// Decrypts the cached copy into `folder` under the first free form of the safe name.
base::Result<std::string> saveCached(const std::string& mediaDir, uint64_t room, const store::Attachment& a,
                                     const std::string& folder);

}  // namespace velmora::desktop
