// Uploading attachments: the file is hashed, matched against the account's upload records so that
// the same content goes into a room once, and sent in sealed chunks with eight requests in flight,
// resuming at the first chunk the server lacks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "base/format.h"
#include "base/fs_errors.h"
#include "base/random.h"
#include "client/client.h"
#include "client/outbox.h"
#include "client/upload.h"
#include "e2e/file_chunk.h"
#include "media/probe.h"

namespace velmora::client {
namespace {

// A shared value, so that hashFile can tell a source that ended early from a failed read.
const base::Error errShortRead = base::Error::New("unexpected EOF");

// Fills `buf` from offset `off`; a source that ends first gives errShortRead.
base::Status readFull(media::ReaderAt& r, std::span<uint8_t> buf, uint64_t off) {
  size_t got = 0;
  while (got < buf.size()) {
    // ReadAt may return less than was asked: if 10 bytes are wanted and 6 arrive, the next call
    // asks for 4 at off + 6. A zero count means the source has ended.
    auto n = r.ReadAt(buf.subspan(got), static_cast<int64_t>(off + got));
    if (!n.ok()) return n.error();
    if (*n == 0) return errShortRead;
    got += *n;
  }
  return base::Status::Ok();
}

// Keeps both errors in the chain, so UploadReader can test for errFileChanged while the text still
// shows the cause.
base::Error changed(const base::Error& cause) {
  return base::Error::Wrap(errFileChanged.Text() + ": " + cause.Text(), {errFileChanged, cause});
}

// Reads exactly size bytes, one chunk's length at a time, so memory stays bounded for large files.
// A source shorter than size counts as changed, while other read errors pass through as they are.
// With size 0 the loop never runs and the result is the hash of no data.
base::Result<base::Bytes> hashFile(media::ReaderAt& r, uint64_t size) {
  sha256 h;
  base::Bytes buf(std::min<uint64_t>(size, kChunkPlain));
  for (uint64_t off = 0; off < size;) {
    size_t len = static_cast<size_t>(std::min<uint64_t>(size - off, kChunkPlain));
    base::Status st = readFull(r, std::span(buf.data(), len), off);
    if (!st.ok()) return st.error().Is(errShortRead) ? changed(st.error()) : st.error();
    h.add(base::BytesView(buf.data(), len));
    off += len;
  }
  return h.sum();
}

bool isGone(const base::Error& err) {
  const proto::Error* e = err.As<proto::Error>();
  return e && e->Code == proto::CodeNotFound;
}

}  // namespace

// A server file record that cannot hold what this upload will send is refused: trusting it
// would skip chunks or seal them for a file nobody can open.
base::Status checkFileInfo(const proto::FileInfo& info, uint64_t id, uint64_t room, uint64_t size, bool fresh) {
  // An id of 0 means the caller has no ID to compare yet, so any nonzero one will do. Received may
  // equal Chunks for a resumed file, which is then complete, but a fresh one must start at 0.
  bool ok = info.ID != 0 && (id == 0 || info.ID == id) && info.RoomID == room && info.Size == size &&
            info.Chunks == chunkCount(size) && info.Received <= info.Chunks && (!fresh || info.Received == 0);
  if (ok) return base::Status::Ok();
  return base::Errorf("%w (file %d: room %d, size %d, %d of %d chunks)", errFileRecord, info.ID, info.RoomID,
                      info.Size, info.Received, info.Chunks);
}

// The room is part of the key, so the same content sent to rooms 7 and 8 has two records, "7/" and
// "8/" followed by the same hex hash.
std::string uploadKey(uint64_t room, base::BytesView hash) { return std::to_string(room) + "/" + base::Hex(hash); }

// Only a not-found reply from the server becomes ErrFileGone; the original error stays in the
// chain.
base::Error fileGone(const base::Error& err) {
  if (!isGone(err)) return err;
  return base::Error::Wrap(ErrFileGone.Text() + ": " + err.Text(), {ErrFileGone, err});
}

base::Result<fileReader> fileReader::Open(const std::string& path) {
  // No links, and no waiting on a pipe or device before it is known to be a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    // With O_NOFOLLOW, open fails with ELOOP when the last part of the path is a symbolic link.
    if (e == ELOOP) return base::Errorf("client: %s is not a regular file", path);
    std::string text = "open " + path + ": " + std::strerror(e);
    if (e == ENOENT) return base::Error::Wrap(text, {base::ErrNotExist});
    if (e == EACCES || e == EPERM) return base::Error::Wrap(text, {base::ErrPermission});
    return base::Error::New(text);
  }
  // The reader owns the descriptor before fstat runs, so its destructor closes it on the error
  // return below.
  fileReader f(fd, 0);
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return base::Errorf("client: %s is not a regular file", path);
  f.size_ = static_cast<uint64_t>(sb.st_size);
  return f;
}

fileReader::~fileReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns 0 at the end of the file and possibly fewer bytes than asked, which readFull handles. A
// read interrupted by a signal is tried again.
base::Result<size_t> fileReader::ReadAt(std::span<uint8_t> buf, int64_t off) {
  for (;;) {
    ssize_t n = ::pread(fd_, buf.data(), buf.size(), off);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return base::Error::New(std::string("read: ") + std::strerror(errno));
  }
}

// The caller holds mu. A record expiring at this very millisecond goes too, and the removal is not
// saved here.
void Client::pruneUploadsLocked() {
  int64_t now = nowMs();
  std::erase_if(st_->Uploads, [&](const auto& kv) { return kv.second.Expires <= now; });
}

base::Result<proto::FileInfo> Client::FileStat(uint64_t file) {
  VELMORA_ASSIGN_OR_RETURN(proto::Frame f, request(proto::TypeFileStat, proto::FileRef{.FileID = file}));
  proto::FileInfo info;
  VELMORA_TRY(info.Unmarshal(f.Payload));
  return info;
}

base::Result<store::Attachment> Client::UploadReader(const base::Context& ctx, uint64_t room, media::ReaderAt& r,
                                              uint64_t size, const std::string& name, const Progress& progress) {
  VELMORA_ASSIGN_OR_RETURN(base::Bytes hash, hashFile(r, size));
  const std::string key = uploadKey(room, hash);
  std::optional<store::Upload> rec;
  {
    std::lock_guard lock(mu);
    if (!rooms_.count(room)) return errUnknownRoom;
    pruneUploadsLocked();
    // The record is copied because the requests that follow run without mu. A record with another
    // size is ignored.
    if (auto it = st_->Uploads.find(key); it != st_->Uploads.end() && it->second.Size == size) rec = it->second;
  }
  proto::FileInfo info;
  if (rec) {
    auto stat = FileStat(rec->File);
    if (!stat.ok()) {
      // Only a file the server no longer has leads to a new one. On other errors the record stays,
      // so a later attempt can still resume.
      if (!isGone(stat.error())) return stat.error();
      rec.reset();
    } else {
      VELMORA_TRY(checkFileInfo(*stat, rec->File, room, size, false));
      info = *stat;
    }
  }
  if (!rec) {
    base::Bytes fileKey = base::RandomBytes(32);
    VELMORA_ASSIGN_OR_RETURN(proto::Frame f,
                             request(proto::TypeFileCreate, proto::FileCreate{.RoomID = room, .Size = size}));
    VELMORA_TRY(info.Unmarshal(f.Payload));
    VELMORA_TRY(checkFileInfo(info, 0, room, size, true));
    rec = store::Upload{.Room = room, .File = info.ID, .Key = fileKey, .Size = size, .Hash = hash, .Expires = info.Expires};
    // Saved before the first chunk is sent, so that an interrupted upload finds the same file and
    // key again. This also replaces the record of a file that was gone.
    std::lock_guard lock(mu);
    st_->Uploads[key] = *rec;
    persistLocked();
  }
  // Sending starts at index info.Received. If the server already has every chunk, none is sent and
  // the attachment is built from the record.
  base::Status sent = uploadChunks(ctx, r, *rec, info.Received, info.Chunks, progress);
  if (!sent.ok()) {
    if (sent.error().Is(errFileChanged)) {
      // The server may hold chunks of other content under this key; a later upload of this
      // content must get a new file and key rather than seal chunks again under this one.
      std::lock_guard lock(mu);
      // The file ID is compared because mu was free during the upload, and the record under this
      // key may by now belong to another file.
      if (auto it = st_->Uploads.find(key); it != st_->Uploads.end() && it->second.File == rec->File) {
        st_->Uploads.erase(it);
        persistLocked();
      }
    }
    return sent.error();
  }
  store::Attachment a{.ID = rec->File, .Name = name, .Size = size, .Hash = hash, .Key = rec->Key};
  describe(a, r, size);
  return a;
}

base::Result<store::Attachment> Client::UploadFile(const base::Context& ctx, uint64_t room, const std::string& path,
                                            const std::string& name, const Progress& progress) {
  VELMORA_ASSIGN_OR_RETURN(fileReader f, fileReader::Open(path));
  return UploadReader(ctx, room, f, f.size(), name, progress);
}

// Kind "file" leaves the media fields as they were. Negative sizes or durations become 0 first,
// since a cast of -1 to unsigned would give a huge value.
void Client::describe(store::Attachment& a, media::ReaderAt& r, uint64_t size) {
  media::ProbeResult p = media::Probe(r, static_cast<int64_t>(size), a.Name);
  if (p.Kind == "file") return;
  a.Mime = p.Mime;
  a.Width = static_cast<uint64_t>(std::max<int64_t>(p.Width, 0));
  a.Height = static_cast<uint64_t>(std::max<int64_t>(p.Height, 0));
  a.Duration = static_cast<uint64_t>(std::max<int64_t>(p.Duration, 0));
  a.Thumb = p.Thumb;
}

// The attachment's hash and room rebuild the record's key; an attachment without a hash, or whose
// record has been removed, is passed over.
void Client::MarkUploadSent(uint64_t room, const store::Attachment& a) {
  if (a.Hash.empty()) return;
  std::lock_guard lock(mu);
  auto it = st_->Uploads.find(uploadKey(room, a.Hash));
  if (it == st_->Uploads.end()) return;
  it->second.Sent = true;
  persistLocked();
}

base::Status Client::uploadChunks(const base::Context& ctx, media::ReaderAt& r, const store::Upload& rec, uint64_t first,
                                  uint64_t count, const Progress& progress) {
  const uint64_t size = rec.Size;
  // Reported before any sending, so a resumed upload starts its progress at the bytes already
  // stored.
  if (progress) progress(doneBytes(size, first), static_cast<int64_t>(size));
  base::Bytes buf(kChunkPlain);
  std::deque<call> inFlight;
  uint64_t next = first;
  uint64_t confirmed = first;
  // On failure the calls still queued are given to forget, as nobody will wait for their replies.
  // The call being finished has already been popped.
  auto fail = [&](base::Error err) -> base::Status {
    for (const call& c : inFlight) forget(c);
    return err;
  };
  while (next < count || !inFlight.empty()) {
    // Sending goes on until eight calls are open; then the oldest is awaited before the next goes
    // out. With 10 chunks from 0, chunks 0 to 7 are sent, the reply to 0 lets 8 go, the reply to 1
    // lets 9 go, and the rest are then awaited in order.
    if (next < count && inFlight.size() < 8) {
      if (ctx.Done()) return fail(ctx.Err());
      std::span<uint8_t> chunk(buf.data(), chunkLen(size, count, next));
      if (base::Status st = readFull(r, chunk, next * kChunkPlain); !st.ok()) return fail(changed(st.error()));
      auto sealed = e2e::SealChunk(rec.Key, next, count, chunk);
      if (!sealed.ok()) return fail(sealed.error());
      auto c = start(proto::TypeFileUpload, proto::FileChunk{.FileID = rec.File, .Index = next, .Data = *sealed});
      if (!c.ok()) return fail(c.error());
      inFlight.push_back(*c);
      ++next;
      continue;
    }
    call c = inFlight.front();
    inFlight.pop_front();
    auto reply = finish(c);
    if (!reply.ok()) return fail(reply.error());
    // Replies are taken in sending order, so confirmed counts an unbroken run of chunks from the
    // start of the file.
    ++confirmed;
    if (progress) progress(doneBytes(size, confirmed), static_cast<int64_t>(size));
  }
  return base::Status::Ok();
}

}  // namespace velmora::client
