// Sending files: the composer's draft files with its text, a single chosen file, and the one-file
// path they share with voice messages. A file comes from its staged copy or from disk, photos are
// shrunk at the user's level, recorded M4A audio is repaired, the upload reports its progress as
// "transfer" events, and the message goes through the outbox.
#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "client/safe_name.h"
#include "client/upload.h"
#include "desktop/app.h"
#include "desktop/drafts.h"
#include "desktop/send.h"
#include "media/defragment.h"
#include "media/shrink.h"

namespace velmora::desktop {

namespace {

namespace fs = std::filesystem;

const base::Error ErrNotHanded = base::Error::New("файл не добавлен в окне Velmora: добавьте его снова");
const base::Error ErrNotAFile = base::Error::New("можно отправить только файл, не папку");

// Recorded audio is repaired in memory, so only up to this size.
constexpr int64_t kMaxRepair = int64_t(64) << 20;

bool isM4A(const std::string& name) {
  size_t sep = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return false;
  std::string ext = name.substr(dot);
  for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return ext == ".m4a";
}

// The form a handed path is kept and compared in; "" for a path that names no file of its own.
std::string handedForm(const std::string& path) {
  fs::path p(path);
  if (path.empty() || !p.is_absolute()) return "";
  return p.lexically_normal().string();
}

// A file the page names by its staged copy rather than a disk path.
bool isStaged(const store::DraftFile& f) { return f.Temp && f.Path.starts_with(kStagedPrefix); }

// Reads a whole regular file of `size` bytes; none on any failure.
std::optional<base::Bytes> readWhole(const std::string& path, int64_t size) {
  auto f = client::fileReader::Open(path);
  if (!f.ok() || int64_t(f->size()) != size) return std::nullopt;
  base::Bytes out(static_cast<size_t>(size));
  size_t got = 0;
  while (got < out.size()) {
    auto n = f->ReadAt(std::span(out.data() + got, out.size() - got), int64_t(got));
    if (!n.ok() || *n == 0) return std::nullopt;
    got += *n;
  }
  return out;
}

}  // namespace

void App::Handed(const std::vector<std::string>& paths) {
  std::lock_guard l(mu_);
  for (const auto& p : paths) {
    if (std::string k = handedForm(p); !k.empty()) handed_.insert(k);
  }
}

bool App::pathAllowed(client::Client& c, uint64_t room, const std::string& path) {
  std::string k = handedForm(path);
  if (k.empty()) return false;
  {
    std::lock_guard l(mu_);
    if (handed_.contains(k)) return true;
  }
  // A draft kept from an earlier run names files that were handed over then.
  for (const auto& f : c.Draft(room).Files) {
    if (!isStaged(f) && handedForm(f.Path) == k) return true;
  }
  return false;
}

base::Status App::SendFiles(uint64_t room, const std::vector<store::DraftFile>& files, const std::string& text,
                            uint64_t replyTo) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  // Every disk path is checked before anything goes out, so a refused one sends nothing at all.
  for (const auto& f : files) {
    if (!isStaged(f) && !pathAllowed(*c, room, f.Path)) return ErrNotHanded;
  }
  std::string body = trimSpace(text);
  for (size_t i = 0; i < files.size(); ++i) {
    std::string caption = trimSpace(files[i].Caption);
    std::string line = i == 0 ? trimSpace(body + "\n" + caption) : caption;
    VELMORA_TRY(sendFile(c, room, line, i == 0 ? replyTo : 0, nullptr, files[i]));
  }
  return base::Status::Ok();
}

base::Status App::SendFile(uint64_t room, const std::string& path) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  if (!pathAllowed(*c, room, path)) return ErrNotHanded;
  store::DraftFile f{.Path = path, .Name = fs::path(path).filename().string()};
  return sendFile(c, room, "", 0, nullptr, f);
}

base::Status App::PickAndSendFile(uint64_t room) {
  if (!pick_) return ErrNoPicker;
  VELMORA_ASSIGN_OR_RETURN(std::string path, pick_("Отправить файл"));
  if (path.empty()) return base::Status::Ok();
  Handed({path});
  return SendFile(room, path);
}

base::Status App::sendFile(const std::shared_ptr<client::Client>& c, uint64_t room, const std::string& text,
                           uint64_t replyTo, const AttachmentHook& hook, const store::DraftFile& f) {
  std::string name = client::SafeName(f.Name);

  // The source: the staged copy's bytes in memory, or a regular file on disk.
  std::optional<base::Bytes> mem;
  std::string staged;
  int64_t size = 0;
  if (isStaged(f)) {
    staged = f.Path.substr(kStagedPrefix.size());
    VELMORA_ASSIGN_OR_RETURN(base::Bytes b, readStaged(*c, staged));
    size = int64_t(b.size());
    mem = std::move(b);
  } else {
    struct stat st {};
    if (::lstat(f.Path.c_str(), &st) != 0) return base::Error::New("файл не найден: " + name);
    if (!S_ISREG(st.st_mode)) return ErrNotAFile;
    size = st.st_size;
  }

  if (!f.Original && !hook) {
    std::string level = c->CompressLevel();
    if (level != "off") {
      media::Shrunk s;
      if (mem) {
        media::BytesReader r(*mem);
        s = media::Shrink(r, size, name, level);
      } else if (auto file = client::fileReader::Open(f.Path); file.ok()) {
        media::SectionReader r(*file, size);
        s = media::Shrink(r, size, name, level);
      }
      if (s.Ok) {
        size = int64_t(s.Jpeg.size());
        name = s.Name;
        mem = std::move(s.Jpeg);
      }
    }
  }

  if (isM4A(name) && size <= kMaxRepair) {
    std::optional<base::Bytes> whole = mem ? std::nullopt : readWhole(f.Path, size);
    const base::Bytes* in = mem ? &*mem : whole ? &*whole : nullptr;
    if (in) {
      if (auto fixed = media::Defragment(*in)) {
        size = int64_t(fixed->size());
        mem = std::move(*fixed);
      }
    }
  }

  Transfer rec{.ID = nextTransferID("up-"), .Room = room, .Name = name, .Total = size};
  auto [ctx, done] = transferCtx(rec.ID);
  auto up = [&]() -> base::Result<store::Attachment> {
    if (!mem) return c->UploadFile(ctx, room, f.Path, name, progress(rec));
    media::BytesReader r(*mem);
    return c->UploadReader(ctx, room, r, mem->size(), name, progress(rec));
  }();
  if (!up.ok()) {
    base::Error err = failed(up.error(), rec);
    done();
    return err;
  }
  store::Attachment a = std::move(up).value();
  Transfer end = rec;
  end.Done = end.Total = int64_t(a.Size);
  end.State = "done";
  emitRecord("transfer", end);

  if (hook) hook(a);
  if (mem) {
    media::BytesReader r(*mem);
    keepOwnMedia(room, a, r);
  } else if (auto file = client::fileReader::Open(f.Path); file.ok()) {
    keepOwnMedia(room, a, *file);
  }

  // An earlier attempt that queued this very server file is delivered again, not sent twice.
  base::Status sent = base::Status::Ok();
  if (auto waiting = c->PendingFile(room, a.ID)) {
    sent = deliver(c, room, waiting->Line.Key);
  } else {
    store::Content content{.Text = text, .ReplyTo = replyTo, .File = a};
    sent = queue(c, room, content, "", false);
  }
  if (!sent.ok()) {
    done();
    return sent;
  }
  c->MarkUploadSent(room, a);
  if (!staged.empty()) dropStaged(*c, staged);
  done();
  return base::Status::Ok();
}

}  // namespace velmora::desktop
