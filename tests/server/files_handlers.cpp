// Stored files on the test server. Chunks are kept sealed exactly as they came; the server checks
// only what a real one can: the member, the index and the sealed length.
#include "server/files_handlers.h"

#include <algorithm>
#include <chrono>

#include "proto/delivery.h"
#include "server/model.h"

namespace velmora::testserver {
namespace {

// How many bytes a sealed chunk is longer than its plain content.
constexpr uint64_t kSeal = 16;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Rounds up, and gives an empty file one chunk so that there is still something to upload. A size
// of two full chunks plus one byte gives 3.
uint64_t chunksOf(uint64_t size) {
  return size == 0 ? 1 : (size + proto::kFileChunkSize - 1) / proto::kFileChunkSize;
}

// Needs an index below info.Chunks. Each chunk but the last is full and the last holds the rest:
// with two full chunks plus one byte, index 2 gives 1, so its sealed form must be 17 bytes. An
// empty file gives 0, sealed 16.
uint64_t plainLen(const proto::FileInfo& info, uint64_t index) {
  if (index + 1 < info.Chunks) return proto::kFileChunkSize;
  return info.Size - (info.Chunks - 1) * proto::kFileChunkSize;
}

// A room that does not exist counts as one the user is not in.
bool member(const World& w, uint64_t room, uint64_t user) {
  auto r = w.rooms.find(room);
  if (r == w.rooms.end()) return false;
  return std::any_of(r->second.Members.begin(), r->second.Members.end(),
                     [&](const proto::Member& m) { return m.UserID == user; });
}

// Missing, expired and not visible to the caller all get this same answer, so the reply does not
// tell them apart.
Reply gone() { return Reply::Fail(proto::CodeNotFound, "no such file"); }

// The record is taken by value, so EditInfo changes what is answered and leaves the stored file as
// it is.
Reply infoReply(const World& w, proto::Type t, proto::FileInfo info) {
  if (w.files.EditInfo) w.files.EditInfo(info);
  return Reply::Of(t, info);
}

// The file when it exists, has not expired, and the caller may see it.
StoredFile* visible(World& w, uint64_t id, uint64_t user) {
  auto it = w.files.files.find(id);
  if (it == w.files.files.end()) return nullptr;
  // Expired files are removed only when a request touches them; there is no sweep. A file whose
  // time equals the present millisecond is already expired.
  if (it->second.Info.Expires <= nowMs()) {
    w.files.files.erase(it);
    return nullptr;
  }
  // The pointer leads into the model's map, so it may be used only under the model's lock and
  // while the file is not erased.
  return member(w, it->second.Info.RoomID, user) ? &it->second : nullptr;
}

template <class R>
std::optional<R> decode(const proto::Frame& f) {
  R r;
  if (!r.Unmarshal(f.Payload).ok()) return std::nullopt;
  return r;
}

// Runs the whole of h under the model's lock, so a handler's checks and changes are one step and a
// pointer from visible holds until the reply is built.
Handler authed(std::function<std::optional<Reply>(Session&, World&, const proto::Frame&)> h) {
  return [h = std::move(h)](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    if (!s.Authed()) return Reply::Fail(proto::CodeAuth, "not logged in");
    return s.server().model().Locked([&](World& w) { return h(s, w, f); });
  };
}

}  // namespace

void InstallFileHandlers(Server& srv) {
  srv.Handle(proto::TypeFileCreate, authed([](Session& s, World& w, const proto::Frame& f) -> std::optional<Reply> {
               auto c = decode<proto::FileCreate>(f);
               if (!c) return Reply::Fail(proto::CodeBadRequest, "malformed request");
               if (!member(w, c->RoomID, s.UserID)) return Reply::Fail(proto::CodeForbidden, "not a member");
               StoredFile file;
               // The counter is raised before use, so with its initial 0 the first file gets ID 1.
               file.Info = proto::FileInfo{.ID = ++w.files.nextFile, .RoomID = c->RoomID, .Size = c->Size,
                                           .Chunks = chunksOf(c->Size), .Received = 0,
                                           .Expires = nowMs() + w.files.KeepMs};
               w.files.files[file.Info.ID] = file;
               return infoReply(w, f.Type, file.Info);
             }));

  srv.Handle(proto::TypeFileUpload, authed([](Session& s, World& w, const proto::Frame& f) -> std::optional<Reply> {
               auto c = decode<proto::FileChunk>(f);
               if (!c) return Reply::Fail(proto::CodeBadRequest, "malformed request");
               StoredFile* file = visible(w, c->FileID, s.UserID);
               if (!file) return gone();
               // The index test must stay first, because plainLen is right only for an index
               // inside the file.
               if (c->Index >= file->Info.Chunks || c->Data.size() != plainLen(file->Info, c->Index) + kSeal) {
                 return Reply::Fail(proto::CodeBadRequest, "chunk out of place");
               }
               // Comes before anything is stored, so a refused chunk changes neither Received nor
               // the upload count.
               if (w.files.RefuseUploadAt && *w.files.RefuseUploadAt == c->Index) {
                 return Reply::Fail(proto::CodeUnavailable, "storage is not answering");
               }
               file->Chunks[c->Index] = c->Data;
               // A repeated upload replaces the bytes but is counted again, so sending a chunk
               // twice leaves 2 here.
               ++w.files.stored[c->FileID][c->Index];
               // Received moves only over an unbroken run from chunk 0. With chunks 0 and 2 stored
               // it is 1; when chunk 1 arrives it goes to 3.
               while (file->Info.Received < file->Info.Chunks && file->Chunks.count(file->Info.Received)) {
                 ++file->Info.Received;
               }
               return Reply{f.Type, {}};
             }));

  srv.Handle(proto::TypeFileDownload, authed([](Session& s, World& w, const proto::Frame& f) -> std::optional<Reply> {
               auto r = decode<proto::FileRef>(f);
               if (!r) return Reply::Fail(proto::CodeBadRequest, "malformed request");
               // Tested before the file is looked up, so the request stays unanswered even when
               // the file does not exist.
               if (w.files.StallAt && *w.files.StallAt == r->Index) return std::nullopt;
               // Erasing first lets the ordinary lookup below produce the refusal.
               if (w.files.GoneAt && *w.files.GoneAt == r->Index) w.files.files.erase(r->FileID);
               StoredFile* file = visible(w, r->FileID, s.UserID);
               if (!file) return gone();
               // Below Received every chunk is present, so the map access below cannot create an
               // empty entry. A chunk stored beyond a gap is not served until the gap is filled.
               if (r->Index >= file->Info.Received) return Reply::Fail(proto::CodeBadRequest, "no such chunk");
               proto::FileChunk out{.FileID = r->FileID, .Index = r->Index, .Data = file->Chunks[r->Index]};
               // Flips a single bit of the first byte, such as 0x01 to 0x41, and keeps the length.
               if (w.files.DamageAt && *w.files.DamageAt == r->Index && !out.Data.empty()) out.Data[0] ^= 0x40;
               if (w.files.WrongIndexAt && *w.files.WrongIndexAt == r->Index) ++out.Index;
               return Reply::Of(f.Type, out);
             }));

  srv.Handle(proto::TypeFileStat, authed([](Session& s, World& w, const proto::Frame& f) -> std::optional<Reply> {
               // Only the file's ID matters here; the index in the reference is not looked at.
               auto r = decode<proto::FileRef>(f);
               if (!r) return Reply::Fail(proto::CodeBadRequest, "malformed request");
               StoredFile* file = visible(w, r->FileID, s.UserID);
               if (!file) return gone();
               return infoReply(w, f.Type, file->Info);
             }));

  srv.Handle(proto::TypeFileDone, authed([](Session& s, World& w, const proto::Frame& f) -> std::optional<Reply> {
               auto r = decode<proto::FileRef>(f);
               if (!r) return Reply::Fail(proto::CodeBadRequest, "malformed request");
               StoredFile* file = visible(w, r->FileID, s.UserID);
               if (!file) return gone();
               // A set, so a repeated report from one device changes nothing. The file stays
               // stored and can still be downloaded.
               file->DoneBy.insert(s.DeviceID);
               return Reply{f.Type, {}};
             }));
}

}  // namespace velmora::testserver
