// Forwarding a stored line: its text and attachment with the name of the first author. A server
// file belongs to one room, so an attachment forwarded into another room is uploaded again there
// under a new key, from a local copy or chunk by chunk from the server, and checked against its
// hash on the way.
#include <cstring>

#include "base/random.h"
#include "client/changes.h"
#include "client/client.h"
#include "client/upload.h"
#include "e2e/errors.h"
#include "e2e/file_chunk.h"

namespace velmora::client {

base::Result<size_t> hashedReader::ReadAt(std::span<uint8_t> buf, int64_t off) {
  auto n = r_.ReadAt(buf, off);
  if (n.ok()) h_.add(base::BytesView(buf.data(), *n));
  return n;
}

base::Result<size_t> remoteFile::ReadAt(std::span<uint8_t> buf, int64_t off) {
  if (off < 0 || static_cast<uint64_t>(off) % kChunkPlain != 0) return errReadOrder;
  const uint64_t index = static_cast<uint64_t>(off) / kChunkPlain;
  if (index != next_ || index >= n_) return errReadOrder;
  auto reply = c_.request(proto::TypeFileDownload, proto::FileRef{.FileID = a_.ID, .Index = index});
  if (!reply.ok()) return fileGone(reply.error());
  proto::FileChunk chunk;
  VELMORA_TRY(chunk.Unmarshal(reply->Payload));
  if (chunk.FileID != a_.ID || chunk.Index != index) return e2e::ErrChunk;
  VELMORA_ASSIGN_OR_RETURN(base::Bytes plain, e2e::OpenChunk(a_.Key, index, n_, chunk.Data));
  if (plain.size() != chunkLen(a_.Size, n_, index) || plain.size() > buf.size()) return e2e::ErrChunk;
  h_.add(plain);
  ++next_;
  if (!plain.empty()) std::memcpy(buf.data(), plain.data(), plain.size());
  return plain.size();
}

base::Result<store::Content> Client::ForwardContent(const base::Context& ctx, uint64_t fromRoom, const store::Line& line,
                                             uint64_t toRoom, media::ReaderAt* local, const Progress& progress) {
  if (line.ID == 0 || line.Failed || line.Deleted || line.Hidden || line.Link) return ErrNotPermitted;
  // A forward of a forward keeps naming the first author.
  store::Forward origin = line.Forward ? *line.Forward
                                        : store::Forward{.From = line.From, .Agent = line.Agent, .Time = line.Time};
  store::Content c{.Text = line.Text, .File = line.File, .Forward = origin};
  if (line.File && toRoom != fromRoom) {
    VELMORA_ASSIGN_OR_RETURN(store::Attachment shared, Reshare(ctx, *line.File, local, toRoom, progress));
    c.File = std::move(shared);
  }
  return c;
}

base::Result<store::Attachment> Client::Reshare(const base::Context& ctx, const store::Attachment& a, media::ReaderAt* local,
                                         uint64_t toRoom, const Progress& progress) {
  if (a.Key.size() != 32 || a.Hash.size() != 32 || a.Size > kMaxFileSize) return errMalformedAttachment;
  std::optional<hashedReader> fromLocal;
  std::optional<remoteFile> fromServer;
  media::ReaderAt* source = nullptr;
  if (local) {
    source = &fromLocal.emplace(*local);
  } else {
    auto stat = FileStat(a.ID);
    if (!stat.ok()) return fileGone(stat.error());
    source = &fromServer.emplace(*this, a);
  }
  base::Bytes key = base::RandomBytes(32);
  VELMORA_ASSIGN_OR_RETURN(proto::Frame f,
                           request(proto::TypeFileCreate, proto::FileCreate{.RoomID = toRoom, .Size = a.Size}));
  proto::FileInfo info;
  VELMORA_TRY(info.Unmarshal(f.Payload));
  VELMORA_TRY(checkFileInfo(info, 0, toRoom, a.Size, true));
  // No upload record: an interrupted re-share starts again from the first chunk.
  store::Upload rec{.Room = toRoom, .File = info.ID, .Key = key, .Size = a.Size, .Hash = a.Hash, .Expires = info.Expires};
  VELMORA_TRY(uploadChunks(ctx, *source, rec, 0, info.Chunks, progress));
  base::Bytes digest = fromLocal ? fromLocal->sum() : fromServer->sum();
  if (digest != a.Hash) return ErrHashMismatch;

  store::Attachment out{.ID = info.ID, .Name = a.Name, .Size = a.Size, .Hash = a.Hash, .Key = key, .Mime = a.Mime,
                 .Width = a.Width, .Height = a.Height, .Duration = a.Duration, .Voice = a.Voice, .Wave = a.Wave,
                 .NoTranscribe = a.NoTranscribe};
  if (local) describe(out, *local, a.Size);
  return out;
}

}  // namespace velmora::client
