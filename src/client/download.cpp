// Downloading attachments: chunks fetched four ahead, each checked for its file, place and length
// and opened with the file key, the whole file checked against its hash; partial files keep whole
// chunks so that a later attempt resumes, and a finished file never replaces one that exists.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "base/format.h"
#include "client/client.h"
#include "client/move_exclusive.h"
#include "client/safe_name.h"
#include "client/upload.h"
#include "e2e/errors.h"
#include "e2e/file_chunk.h"

namespace velmora::client {
namespace {

// Both download methods run the same sequence: vet the attachment, open the partial, cut it to
// whole chunks, hash what it keeps, fetch the rest through downloadChunks, compare the hash and
// move the file into place. They differ in what the partial holds, which is plaintext for
// DownloadFile and sealed chunks for DownloadEncrypted. One running hash over the plaintext spans
// kept and fetched chunks, so chunks must reach it in index order.
base::Error sysErr(const std::string& what, const std::string& path) {
  return base::Error::New(what + " " + path + ": " + std::strerror(errno));
}

// A partial file, open for reading and writing; closed when dropped unless closed before.
class partialFile {
 public:
  static base::Result<partialFile> Open(const std::string& path) {
    // Without O_TRUNC the bytes of an earlier attempt survive, which is what resuming builds on.
    // O_NOFOLLOW refuses a symbolic link in the last path component.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return sysErr("open", path);
    return partialFile(fd, path);
  }
  // The moved-from object is left with -1, so its destructor doesn't close the descriptor that the
  // new one now owns.
  partialFile(partialFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
  partialFile& operator=(partialFile&&) = delete;
  ~partialFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  base::Result<uint64_t> size() const {
    struct stat sb {};
    if (::fstat(fd_, &sb) != 0) return sysErr("stat", path_);
    return static_cast<uint64_t>(sb.st_size);
  }
  base::Status truncate(uint64_t n) {
    if (::ftruncate(fd_, static_cast<off_t>(n)) != 0) return sysErr("truncate", path_);
    return base::Status::Ok();
  }
  base::Status readAt(std::span<uint8_t> buf, uint64_t off) {
    // pread may return fewer bytes than asked, so the loop goes on until the span is full; a file
    // that ends first is an error.
    for (size_t got = 0; got < buf.size();) {
      ssize_t n = ::pread(fd_, buf.data() + got, buf.size() - got, static_cast<off_t>(off + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return sysErr("read", path_);
      if (n == 0) return base::Error::New("read " + path_ + ": unexpected EOF");
      got += static_cast<size_t>(n);
    }
    return base::Status::Ok();
  }
  base::Status writeAt(base::BytesView b, uint64_t off) {
    for (size_t put = 0; put < b.size();) {
      ssize_t n = ::pwrite(fd_, b.data() + put, b.size() - put, static_cast<off_t>(off + put));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return sysErr("write", path_);
      put += static_cast<size_t>(n);
    }
    return base::Status::Ok();
  }
  base::Status close() {
    // The descriptor is given up before closing, so the destructor won't close it again even when
    // this close reports an error.
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return sysErr("close", path_);
    return base::Status::Ok();
  }
  const std::string& path() const { return path_; }

 private:
  partialFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Creates the folder and its missing parents with mode 0700.
base::Status makeFolders(const std::string& path) {
  if (path.empty()) return base::Status::Ok();
  // Starting at 1 skips a leading slash: for /a/b the loop makes /a at i = 2 and /a/b at i = 4.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return sysErr("mkdir", part);
  }
  struct stat sb {};
  // mkdir gives EEXIST for a plain file too, so the end result still has to be checked.
  if (::stat(path.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return base::Errorf("mkdir %s: not a folder", path);
  return base::Status::Ok();
}

// Places the finished partial under the first free candidate of `name` in `folder`.
base::Result<std::string> placeFree(const std::string& partial, const std::string& folder, const std::string& name) {
  for (int i = 0; i < 1000; ++i) {
    std::string path = folder + "/" + nameCandidate(name, i);
    struct stat sb {};
    // lstat also sees dangling links, and a failure other than ENOENT counts as a taken name.
    if (::lstat(path.c_str(), &sb) == 0 || errno != ENOENT) continue;
    int e = moveExclusive(partial, path);
    if (e == 0) return path;
    // Another file can take the name between lstat and the move; the next candidate is tried then.
    if (e == EEXIST) continue;
    // moveExclusive returns its code, while sysErr reads errno.
    errno = e;
    return sysErr("rename", partial);
  }
  return errTooManyNames;
}

base::Status checkAttachment(const store::Attachment& a) {
  if (a.Key.size() != 32 || a.Hash.size() != 32 || a.Size > kMaxFileSize) return errMalformedAttachment;
  return base::Status::Ok();
}

// Gives "a" for "a/b", "/" for "/b", and an empty string for a bare name, for which makeFolders
// does nothing.
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// Closes a fully written partial whose plaintext hashed to `sum`; a partial that isn't the
// attachment's file is removed, so the next try starts afresh.
base::Status closeChecked(partialFile& part, const base::Bytes& sum, const store::Attachment& a) {
  if (sum != a.Hash) {
    // A close error doesn't matter here, as the file is unlinked next; path() still works after
    // close().
    part.close().IgnoreError();
    ::unlink(part.path().c_str());
    return ErrHashMismatch;
  }
  return part.close();
}

}  // namespace

// Finishes the oldest request first, so `write` gets the chunks in index order however the replies
// arrive. With first = 0 and n = 6, chunks 0 to 3 are requested, then 0 is written, 4 is
// requested, 1 is written, and so on. A chunk counts as progress once `write` has succeeded.
base::Status Client::downloadChunks(
    const base::Context& ctx, const store::Attachment& a, uint64_t first, uint64_t n, const Progress& progress,
    const std::function<base::Status(base::BytesView sealed, base::BytesView plain)>& write) {
  const auto total = static_cast<int64_t>(a.Size);
  if (progress) progress(doneBytes(a.Size, first), total);
  std::deque<std::pair<uint64_t, call>> inFlight;
  // Gives up the requests still waiting. The one being handled was popped before finish(), so it
  // isn't forgotten as well.
  auto fail = [&](base::Error err) -> base::Status {
    for (const auto& [index, c] : inFlight) forget(c);
    return err;
  };
  uint64_t next = first;
  // The deque can't be empty when its front is taken: with nothing in flight, next equals want,
  // which is below n, so a request is started first.
  for (uint64_t want = first; want < n;) {
    if (inFlight.size() < 4 && next < n) {
      if (ctx.Done()) return fail(ctx.Err());
      auto c = start(proto::TypeFileDownload, proto::FileRef{.FileID = a.ID, .Index = next});
      if (!c.ok()) return fail(fileGone(c.error()));
      inFlight.emplace_back(next++, *c);
      continue;
    }
    auto [index, c] = inFlight.front();
    inFlight.pop_front();
    auto reply = finish(c);
    if (!reply.ok()) return fail(fileGone(reply.error()));
    proto::FileChunk chunk;
    if (base::Status st = chunk.Unmarshal(reply->Payload); !st.ok()) return fail(st.error());
    if (chunk.FileID != a.ID || chunk.Index != index) return fail(e2e::ErrChunk);
    auto plain = e2e::OpenChunk(a.Key, index, n, chunk.Data);
    if (!plain.ok()) return fail(plain.error());
    if (plain->size() != chunkLen(a.Size, n, index)) return fail(e2e::ErrChunk);
    if (base::Status st = write(chunk.Data, *plain); !st.ok()) return fail(st.error());
    ++want;
    if (progress) progress(doneBytes(a.Size, index + 1), total);
  }
  return base::Status::Ok();
}

base::Result<std::string> Client::DownloadFile(const base::Context& ctx, const store::Attachment& a,
                                               const std::string& folder, const Progress& progress) {
  VELMORA_TRY(checkAttachment(a));
  VELMORA_TRY(makeFolders(folder));
  const std::string name = SafeName(a.Name);
  // The ID keeps attachments of the same name apart and lets a later attempt find its own partial:
  // "a.pdf" with ID 7 becomes ".a.pdf.velmora-7.part".
  VELMORA_ASSIGN_OR_RETURN(partialFile part,
                           partialFile::Open(folder + "/." + name + ".velmora-" + std::to_string(a.ID) + ".part"));
  const uint64_t n = chunkCount(a.Size);
  VELMORA_ASSIGN_OR_RETURN(uint64_t have, part.size());
  // The last chunk is fetched anew even if present: with n = 5, two and a half chunks on disk give
  // k = 2, and five give k = 4. n must be at least 1, or the unsigned n - 1 would wrap around.
  const uint64_t k = std::min(n - 1, have / kChunkPlain);
  VELMORA_TRY(part.truncate(k * kChunkPlain));

  sha256 h;
  base::Bytes buf(kChunkPlain);
  // Plaintext on disk can't be checked chunk by chunk, so damage in a kept chunk shows up only in
  // closeChecked.
  for (uint64_t i = 0; i < k; ++i) {
    VELMORA_TRY(part.readAt(buf, i * kChunkPlain));
    h.add(buf);
  }
  uint64_t at = k * kChunkPlain;
  VELMORA_TRY(downloadChunks(ctx, a, k, n, progress, [&](base::BytesView, base::BytesView plain) -> base::Status {
    VELMORA_TRY(part.writeAt(plain, at));
    h.add(plain);
    at += plain.size();
    return base::Status::Ok();
  }));
  VELMORA_TRY(closeChecked(part, h.sum(), a));
  VELMORA_ASSIGN_OR_RETURN(std::string final, placeFree(part.path(), folder, name));
  // The file is already in place, so a failed notice doesn't fail the download.
  request(proto::TypeFileDone, proto::FileRef{.FileID = a.ID}).status().IgnoreError();
  return final;
}

base::Status Client::DownloadEncrypted(const base::Context& ctx, const store::Attachment& a, const std::string& target,
                                       const Progress& progress) {
  VELMORA_TRY(checkAttachment(a));
  VELMORA_TRY(makeFolders(parentOf(target)));
  VELMORA_ASSIGN_OR_RETURN(partialFile part, partialFile::Open(target + ".part"));
  const uint64_t n = chunkCount(a.Size);
  VELMORA_ASSIGN_OR_RETURN(uint64_t have, part.size());
  uint64_t k = std::min(n - 1, have / kChunkSealed);
  VELMORA_TRY(part.truncate(k * kChunkSealed));

  sha256 h;
  base::Bytes buf(kChunkSealed);
  // Sealed chunks can be checked one by one, and the first that doesn't open ends the kept part:
  // if index 2 fails, the partial is cut to two chunks and fetching starts again at 2. A chunk is
  // hashed only after it has opened.
  for (uint64_t i = 0; i < k; ++i) {
    VELMORA_TRY(part.readAt(buf, i * kChunkSealed));
    auto plain = e2e::OpenChunk(a.Key, i, n, buf);
    if (!plain.ok()) {
      VELMORA_TRY(part.truncate(i * kChunkSealed));
      k = i;
      break;
    }
    h.add(*plain);
  }
  // Taken after the loop, since k may have shrunk there.
  uint64_t at = k * kChunkSealed;
  VELMORA_TRY(downloadChunks(ctx, a, k, n, progress, [&](base::BytesView sealed, base::BytesView plain) -> base::Status {
    VELMORA_TRY(part.writeAt(sealed, at));
    h.add(plain);
    at += sealed.size();
    return base::Status::Ok();
  }));
  VELMORA_TRY(closeChecked(part, h.sum(), a));
  if (::rename(part.path().c_str(), target.c_str()) != 0) return sysErr("rename", part.path());
  request(proto::TypeFileDone, proto::FileRef{.FileID = a.ID}).status().IgnoreError();
  return base::Status::Ok();
}

}  // namespace velmora::client
