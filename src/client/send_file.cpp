// The client's one-call forms of sending a disk file: the photo shrink at the device's level, the
// upload, and a message of its own that carries only the attachment.
#include <filesystem>

#include "client/client.h"
#include "client/upload.h"
#include "media/shrink.h"

namespace velmora::client {
namespace {

// The photo shrink of an opened regular file; none when it is not a photo the level makes smaller.
std::optional<media::Shrunk> shrinkFile(const std::string& path, const std::string& name, const std::string& level) {
  auto f = fileReader::Open(path);
  if (!f.ok()) return std::nullopt;
  media::SectionReader r(*f, static_cast<int64_t>(f->size()));
  media::Shrunk s = media::Shrink(r, static_cast<int64_t>(f->size()), name, level);
  if (!s.Ok) return std::nullopt;
  return s;
}

}  // namespace

std::string Client::CompressLevel() {
  std::string level = LocalSettings().MediaCompress;
  return level.empty() ? "balanced" : level;
}

base::Result<store::Attachment> Client::UploadShrunk(const base::Context& ctx, uint64_t room, const std::string& path,
                                                     const std::string& name, const Progress& progress,
                                                     const std::string& level) {
  if (level != "off") {
    if (auto s = shrinkFile(path, name, level)) {
      media::BytesReader r(s->Jpeg);
      return UploadReader(ctx, room, r, s->Jpeg.size(), s->Name, progress);
    }
  }
  return UploadFile(ctx, room, path, name, progress);
}

base::Result<store::Attachment> Client::SendFile(const base::Context& ctx, uint64_t room, const std::string& path,
                                                 const Progress& progress) {
  return sendFile(ctx, room, path, CompressLevel(), progress);
}

base::Result<store::Attachment> Client::SendOriginal(const base::Context& ctx, uint64_t room, const std::string& path,
                                                     const Progress& progress) {
  return sendFile(ctx, room, path, "off", progress);
}

base::Result<store::Attachment> Client::sendFile(const base::Context& ctx, uint64_t room, const std::string& path,
                                                 const std::string& level, const Progress& progress) {
  std::string name = std::filesystem::path(path).filename().string();
  VELMORA_ASSIGN_OR_RETURN(store::Attachment a, UploadShrunk(ctx, room, path, name, progress, level));
  VELMORA_TRY(sendNow(room, store::Content{.File = a}));
  MarkUploadSent(room, a);
  return a;
}

}  // namespace velmora::client
