// The media cache's files: paths, the sealed copy and its chunk reader, sealed thumbnails and
// previews, own copies sealed on the way in and decrypted copies saved out.
#include "desktop/media_cache.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/fs_errors.h"
#include "base/random.h"
#include "client/safe_name.h"
#include "e2e/file_chunk.h"
#include "e2e/primitives.h"
#include "media/kinds.h"
#include "media/thumbnail.h"

namespace velmora::desktop {
namespace {

// Stores attachments as mediaDir/room/id plus a suffix, sealed at rest. The .orig copy is a row of
// chunks sealed one by one, so sealedFile can read any range by opening only the chunks it
// touches; thumbnails and previews are single sealed blobs with their nonce in front.
// keepSealedCopy writes the .orig copy, and makePreview and saveCached read it through sealedFile.
// Files inside the cache are written to a .tmp neighbour and renamed, so a broken write does not
// replace a good copy.
constexpr uint64_t kSealedChunk = e2e::kChunkSize + 16;
constexpr int kPreviewSide = 720;
constexpr size_t kPreviewBytes = 163840;
constexpr size_t kNonce = 24;

base::Error sysErr(const std::string& what, const std::string& path) {
  return base::Error::New(what + " " + path + ": " + std::strerror(errno));
}

base::Status makeDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Error::New("mkdir " + dir + ": " + ec.message());
  ::chmod(dir.c_str(), 0700);
  return base::Status::Ok();
}

std::string roomDir(const std::string& mediaDir, uint64_t room) { return mediaDir + "/" + std::to_string(room); }

base::Status writeAll(int fd, base::BytesView b, const std::string& path) {
  for (size_t put = 0; put < b.size();) {
    ssize_t n = ::write(fd, b.data() + put, b.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysErr("write", path);
    put += static_cast<size_t>(n);
  }
  return base::Status::Ok();
}

base::Status preadAll(int fd, std::span<uint8_t> buf, uint64_t off) {
  for (size_t got = 0; got < buf.size();) {
    ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(off + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Error::New(std::string("read cached copy: ") + std::strerror(errno));
    // The file ended before the wanted range did, so it is shorter than its layout says.
    if (n == 0) return errCacheDamaged;
    got += static_cast<size_t>(n);
  }
  return base::Status::Ok();
}

// The thumbnail key and additional data of `a`.
base::Result<std::pair<e2e::Key32, base::Bytes>> thumbAead(const store::Attachment& a) {
  e2e::Key32 key{};
  static constexpr std::string_view info = "velmora-media-thumb-v1";
  // The info text derives a separate key, so thumbnails are not sealed with the very key that
  // seals the file's chunks.
  VELMORA_TRY(e2e::HkdfSha256(a.Key, {}, base::AsBytes(info), key));
  base::Bytes ad = base::ToBytes("thumb");
  // Five bytes of "thumb" and eight of the ID make 13. Binding the ID means a blob copied under
  // another attachment's name does not open.
  ad.resize(13);
  e2e::putUint64(ad.data() + 5, a.ID);
  return std::pair{key, ad};
}

// Writes `data` to path + ".tmp" (0600) and renames it over `path`.
base::Status replaceFile(const std::string& path, base::BytesView data) {
  const std::string tmp = path + ".tmp";
  // O_NOFOLLOW makes the open fail if a link stands at the temporary name, instead of writing
  // through it.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return sysErr("open", tmp);
  base::Status st = writeAll(fd, data, tmp);
  // close can be the first to report a failed write, so it counts, but an earlier error is kept as
  // the cause.
  if (::close(fd) != 0 && st.ok()) st = sysErr("close", tmp);
  if (st.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) st = sysErr("rename", tmp);
  if (!st.ok()) ::unlink(tmp.c_str());
  return st;
}

}  // namespace

std::optional<SealedLayout> sealedLayout(uint64_t size) {
  // An empty file still has one chunk, so its sealed length is 16. A size of kChunkSize + 1 gives
  // 2 chunks and size + 32 bytes. Dividing first and adding the remainder avoids the overflow that
  // rounding up by addition could cause.
  uint64_t n = size == 0 ? 1 : size / e2e::kChunkSize + (size % e2e::kChunkSize != 0);
  uint64_t tags = 0, len = 0;
  // The size may be any 64-bit number, so a sealed length that does not fit gives no layout
  // instead of a small wrapped one.
  if (__builtin_mul_overflow(n, uint64_t{16}, &tags) || __builtin_add_overflow(size, tags, &len)) return std::nullopt;
  return SealedLayout{n, len};
}

std::string mediaPath(const std::string& mediaDir, uint64_t room, uint64_t file, std::string_view suffix) {
  return roomDir(mediaDir, room) + "/" + std::to_string(file) + std::string(suffix);
}

std::string mediaKind(const store::Attachment& a) { return media::Claimed(client::SafeName(a.Name), a.Mime).Kind; }

// The null times set both access and modification time to now. A failure is ignored.
void touch(const std::string& path) { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }

bool isUnder(const std::string& path, const std::string& dir) {
  namespace fs = std::filesystem;
  // Works on the text of the paths alone and does not resolve links. Comparing part by part keeps
  // /a/bc from counting as under /a/b; a path counts as under itself.
  const fs::path p = fs::path(path).lexically_normal(), d = fs::path(dir).lexically_normal();
  auto pi = p.begin(), di = d.begin();
  for (; di != d.end(); ++di, ++pi) {
    if (di->empty() && std::next(di) == d.end()) break;  // the trailing separator of "a/b/"
    if (pi == p.end() || *pi != *di) return false;
  }
  return true;
}

bool mediaDirSafe(const std::string& mediaDir, const std::string& dlDir) {
  struct stat sb {};
  // lstat looks at the link itself, so a link to a folder is refused too. A path that does not
  // exist yet is accepted.
  if (::lstat(mediaDir.c_str(), &sb) == 0) {
    if (!S_ISDIR(sb.st_mode)) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  if (dlDir.empty()) return true;
  namespace fs = std::filesystem;
  if (fs::path(mediaDir).lexically_normal() == fs::path(dlDir).lexically_normal()) return false;
  // Checked both ways: neither folder may hold the other, or cached files and saved downloads
  // would share a tree.
  return !isUnder(mediaDir, dlDir) && !isUnder(dlDir, mediaDir);
}

base::Result<std::unique_ptr<sealedFile>> sealedFile::Open(const std::string& path, const store::Attachment& a) {
  // A link in the cache is no copy of ours: it is refused as damaged rather than followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) return errCacheDamaged;
  if (fd < 0) return errno == ENOENT ? base::ErrNotExist : sysErr("open", path);
  struct stat sb {};
  std::optional<SealedLayout> layout = sealedLayout(a.Size);
  // The length must match exactly: an attachment of 10 bytes needs 26. A cut or grown copy is
  // refused here, before anything is decrypted.
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || !layout || uint64_t(sb.st_size) != layout->Length) {
    ::close(fd);
    return errCacheDamaged;
  }
  // The object owns fd from here on and closes it in its destructor.
  return std::unique_ptr<sealedFile>(new sealedFile(fd, a.Key, a.Size, layout->Chunks));
}

sealedFile::~sealedFile() { Close(); }

void sealedFile::Close() {
  // Shares the lock with ReadAt, so the descriptor is not closed in the middle of a read. Setting
  // it to -1 makes a second Close harmless.
  std::lock_guard l(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

base::Status sealedFile::load(uint64_t i) {
  // The last opened chunk is kept, so many small reads in one chunk decrypt it once. The caller
  // must hold mu_.
  if (at_ == i) return base::Status::Ok();
  if (fd_ < 0) return base::Error::New("read cached copy: closed");
  // Only the last chunk may be short. For size kChunkSize + 10 there are 2 chunks, and the second
  // takes 10 + 16 = 26 bytes.
  const uint64_t len = i + 1 < n_ ? kSealedChunk : size_ - (n_ - 1) * e2e::kChunkSize + 16;
  sealed_.resize(len);
  VELMORA_TRY(preadAll(fd_, sealed_, i * kSealedChunk));
  // Cleared before buf_ is replaced, so after a failed open no index vouches for what the buffer
  // holds.
  at_.reset();
  VELMORA_ASSIGN_OR_RETURN(buf_, e2e::OpenChunk(key_, i, n_, sealed_));
  at_ = i;
  return base::Status::Ok();
}

base::Result<size_t> sealedFile::ReadAt(std::span<uint8_t> buf, int64_t off) {
  std::lock_guard l(mu_);
  if (off < 0) return base::Error::New("negative offset");
  size_t got = 0;
  uint64_t at = static_cast<uint64_t>(off);
  // A read that crosses the end gives a short count, and one starting at or past it gives 0. An
  // error in a later chunk discards the count so far.
  while (got < buf.size() && at < size_) {
    VELMORA_TRY(load(at / e2e::kChunkSize));
    const size_t from = at % e2e::kChunkSize;
    // Takes up to the end of the current chunk. Ten bytes from offset kChunkSize - 4 are copied as
    // 4 from chunk 0 and 6 from chunk 1.
    const size_t k = std::min(buf.size() - got, buf_.size() - from);
    std::memcpy(buf.data() + got, buf_.data() + from, k);
    got += k;
    at += k;
  }
  return got;
}

base::Status writeThumb(const std::string& mediaDir, uint64_t room, const store::Attachment& a, std::string_view suffix,
                        base::BytesView jpeg) {
  VELMORA_ASSIGN_OR_RETURN(auto aead, thumbAead(a));
  // A new random nonce for each write is required: all suffixes of one attachment share the same
  // key, and a repeated nonce would break the encryption.
  base::Bytes out = base::RandomBytes(kNonce);
  VELMORA_ASSIGN_OR_RETURN(base::Bytes sealed, e2e::XChaChaSeal(aead.first, out, aead.second, jpeg));
  base::Append(out, sealed);
  VELMORA_TRY(makeDir(roomDir(mediaDir, room)));
  return replaceFile(mediaPath(mediaDir, room, a.ID, suffix), out);
}

base::Result<base::Bytes> readThumb(const std::string& mediaDir, uint64_t room, const store::Attachment& a,
                                    std::string_view suffix) {
  const std::string path = mediaPath(mediaDir, room, a.ID, suffix);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // Not existing is kept apart from other failures, so a caller can tell an absent thumbnail from
  // an unreadable one.
  if (fd < 0) return errno == ENOENT ? base::ErrNotExist : sysErr("open", path);
  struct stat sb {};
  base::Status st = ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) ? base::Status::Ok() : base::Status(errBadThumb);
  base::Bytes data(st.ok() ? size_t(sb.st_size) : 0);
  if (st.ok()) st = preadAll(fd, data, 0);
  ::close(fd);
  VELMORA_TRY(st);
  auto aead = thumbAead(a);
  // Checked before the split below, which needs at least the nonce's 24 bytes.
  if (!aead.ok() || data.size() < kNonce) return errBadThumb;
  return e2e::XChaChaOpen(aead->first, base::BytesView(data).first(kNonce), aead->second,
                          base::BytesView(data).subspan(kNonce), errBadThumb);
}

base::Result<base::Bytes> makePreview(const std::string& mediaDir, uint64_t room, const store::Attachment& a) {
  if (mediaKind(a) != media::kKindImage) return base::ErrNotExist;
  VELMORA_ASSIGN_OR_RETURN(auto f, sealedFile::Open(mediaPath(mediaDir, room, a.ID, ".orig"), a));
  media::SectionReader r(*f, int64_t(f->size()));
  VELMORA_ASSIGN_OR_RETURN(media::Thumb t, media::Thumbnail(r, kPreviewSide, kPreviewBytes));
  // Storing is only a saving for next time, so the preview is returned even when the disk refuses
  // it.
  writeThumb(mediaDir, room, a, ".preview", t.Jpeg).IgnoreError();
  return std::move(t.Jpeg);
}

bool keepSealedCopy(const std::string& mediaDir, uint64_t room, const store::Attachment& a, media::ReaderAt& source) {
  std::optional<SealedLayout> layout = sealedLayout(a.Size);
  if (!layout || !makeDir(roomDir(mediaDir, room)).ok()) return false;
  const std::string target = mediaPath(mediaDir, room, a.ID, ".orig"), tmp = target + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = true;
  base::Bytes plain;
  for (uint64_t i = 0; ok && i < layout->Chunks; ++i) {
    const uint64_t from = i * e2e::kChunkSize;
    // The last chunk takes what is left. With Size 0 the single chunk is empty, and it is still
    // sealed and written.
    plain.resize(std::min<uint64_t>(e2e::kChunkSize, a.Size - from));
    base::Result<size_t> got = source.ReadAt(plain, int64_t(from));
    // A short read means the source does not match a.Size; going on would seal a copy whose length
    // disagrees with the attachment.
    if (!got.ok() || *got != plain.size()) {
      ok = false;
      break;
    }
    base::Result<base::Bytes> sealed = e2e::SealChunk(a.Key, i, layout->Chunks, plain);
    ok = sealed.ok() && writeAll(fd, *sealed, tmp).ok();
  }
  // Reached after a break too, so the descriptor is closed on success and failure alike, and the
  // rename waits for a clean close.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

base::Result<std::string> saveCached(const std::string& mediaDir, uint64_t room, const store::Attachment& a,
                                     const std::string& folder) {
  VELMORA_ASSIGN_OR_RETURN(auto f, sealedFile::Open(mediaPath(mediaDir, room, a.ID, ".orig"), a));
  VELMORA_TRY(makeDir(folder));
  const std::string name = client::SafeName(a.Name);
  for (int k = 0; k < 1000; ++k) {
    const std::string path = folder + "/" + client::nameCandidate(name, k);
    // O_EXCL creates the file or fails in one step, so an existing file is not overwritten. EEXIST
    // moves on to the next candidate name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return sysErr("create", path);
    base::Status st = base::Status::Ok();
    // One chunk long, so the reads stay on chunk borders and each opens a single chunk.
    base::Bytes buf(e2e::kChunkSize);
    for (uint64_t at = 0; st.ok() && at < f->size();) {
      base::Result<size_t> got = f->ReadAt(buf, int64_t(at));
      if (!got.ok()) {
        st = got.error();
      } else if (*got == 0) {
        // Nothing read before the end would leave at unchanged and the loop endless, so it counts
        // as damage.
        st = errCacheDamaged;
      } else {
        st = writeAll(fd, base::BytesView(buf).first(*got), path);
        at += *got;
      }
    }
    if (::close(fd) != 0 && st.ok()) st = sysErr("close", path);
    // The file was created by this call, so on failure it is removed and no half copy stays in the
    // folder.
    if (!st.ok()) {
      ::unlink(path.c_str());
      return st.error();
    }
    return path;
  }
  return errNoFreeName;
}

}  // namespace velmora::desktop
