/*
 * Stores each room's draft and the sealed copies of pasted files that a draft can carry. A paste
 * goes through StageClipboard, which encrypts the bytes into a file in the staged folder and hands
 * the key to the client; the path it returns holds only an id, and SaveDraft accepts that path
 * while the id still has its key. readStaged opens a copy again, dropStaged removes file and key,
 * and cleanStaged brings folder, keys and drafts back into agreement. readStaged and dropStaged
 * both check an id with stagedID before making a file name of it.
 */
#include "desktop/drafts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/format.h"
#include "base/random.h"
#include "client/outbox_keys.h"
#include "client/safe_name.h"
#include "desktop/app.h"
#include "desktop/line_views.h"
#include "desktop/send.h"
#include "e2e/primitives.h"

namespace velmora::desktop {

namespace {

const base::Error ErrDraftTooLong = base::Error::New("черновик слишком длинный");
const base::Error ErrStagedNotFound = base::Error::New("временная копия вложения не найдена");
const base::Error ErrPasteBroken = base::Error::New("вставленные данные повреждены");
const base::Error ErrPasteSize = base::Error::New("вставить можно файл до 64 МБ");
const base::Error ErrStagedGone = base::Error::New("временная копия вложения пропала");
const base::Error ErrNotHanded = base::Error::New("файл не добавлен в окне Velmora: добавьте его снова");
const base::Error ErrStagedDamaged = base::Error::New("временная копия вложения повреждена");

// XChaCha20-Poly1305 takes a 256-bit key.
constexpr size_t kStagedKeySize = 32;
// The ids of staged copies are the client's message keys: 12 random bytes as unpadded URL-safe base64.
constexpr size_t kStagedIDSize = 16;

// This alphabet has neither a dot nor a slash, so a name made of it cannot lead out of the folder
// it is joined to.
bool idChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A write may take fewer bytes than asked, so the loop moves on by what was written and repeats a
// call that a signal interrupted. Success is reported only after fsync and close, so
// StageClipboard adds the key once the data is flushed.
base::Status writeStaged(const std::string& path, base::BytesView data) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::Errorf("staging the pasted file: %s", std::strerror(errno));
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close may overwrite errno, so the cause is kept first.
      int e = errno;
      ::close(fd);
      return base::Errorf("staging the pasted file: %s", std::strerror(e));
    }
    off += size_t(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return base::Errorf("staging the pasted file: %s", std::strerror(errno));
  return base::Status::Ok();
}

}  // namespace

// Text that is more than blanks wins over the files; a draft with neither is shown as a reply.
std::string draftPreview(const store::Draft& d) {
  if (!trimSpace(d.Text).empty()) return clip(d.Text, 100);
  if (d.Files.size() == 1) return "Файл: " + d.Files[0].Name;
  if (d.Files.empty()) return "Ответ";
  return "Файлов: " + std::to_string(d.Files.size());
}

// After the prefix there must be exactly 16 characters, which is what 12 bytes give in base64 (12
// / 3 * 4).
std::string stagedID(std::string_view path) {
  if (!path.starts_with(kStagedPrefix)) return "";
  std::string_view id = path.substr(kStagedPrefix.size());
  if (id.size() != kStagedIDSize) return "";
  for (char c : id) {
    if (!idChar(c)) return "";
  }
  return std::string(id);
}

// Milliseconds are dropped, so two pastes within one second can get the same name; their ids still
// keep the copies apart.
std::string pasteName(const std::string& mime, int64_t unixMs) {
  std::time_t t = unixMs / 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  const char* ext = mime == "image/png"    ? ".png"
                    : mime == "image/jpeg" ? ".jpg"
                    : mime == "image/gif"  ? ".gif"
                    : mime == "image/webp" ? ".webp"
                                           : ".bin";
  return base::Sprintf("вставка-%04d-%02d-%02d-%02d%02d%02d%s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, ext);
}

base::Result<store::Draft> App::GetDraft(uint64_t room) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  return c->Draft(room);
}

// All checks run before SetDraft, so a refused draft leaves the stored one as it was.
base::Status App::SaveDraft(uint64_t room, const store::Draft& d) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  // The limit counts bytes, not letters: in UTF-8, 65536 bytes hold 32768 Cyrillic letters.
  if (d.Text.size() > kMaxDraftText) return ErrDraftTooLong;
  for (const auto& f : d.Files) {
    if (!f.Temp) continue;
    std::string id = stagedID(f.Path);
    // An id of the right shape is not enough: without its key readStaged could not open the copy.
    if (id.empty() || !c->HasStaged(id)) return ErrStagedNotFound;
  }
  // A disk path in a draft is sent later, so it must be one the page could have been handed.
  for (const auto& f : d.Files) {
    if (!f.Temp && !pathAllowed(*c, room, f.Path)) return ErrNotHanded;
  }
  // The room event depends on SetDraft's answer, so saving an unchanged draft again stays silent.
  if (c->SetDraft(room, d)) emitRoom(*c, room);
  return base::Status::Ok();
}

base::Result<std::map<uint64_t, std::string>> App::DraftPreviews() {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  std::map<uint64_t, std::string> out;
  for (const auto& [room, d] : c->Drafts()) out[room] = draftPreview(d);
  return out;
}

base::Result<store::DraftFile> App::StageClipboard(const std::string& name, const std::string& mime,
                                                   const std::string& data) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  auto bytes = base::FromBase64(data);
  if (!bytes.ok()) return ErrPasteBroken;
  // The bounds apply to the decoded bytes, 1 to 67108864, not to the longer base64 text.
  if (bytes->empty() || bytes->size() > kMaxPaste) return ErrPasteSize;
  std::string safe = client::SafeName(name);
  // SafeName runs first, so a name that turns out empty only after cleaning is replaced too.
  if (safe.empty() || safe == "." || safe == "file") safe = pasteName(mime, clock_.NowMs());

  base::Bytes key = base::RandomBytes(kStagedKeySize);
  base::Bytes nonce = base::RandomBytes(e2e::kXChaChaNonceSize);
  std::string id = client::NewKey();
  std::error_code ec;
  std::filesystem::create_directories(stagedDir(), ec);
  if (ec) return base::Errorf("staging the pasted file: %s", ec.message());
  ::chmod(stagedDir().c_str(), 0700);
  // The id is authenticated along with the data, so a sealed file moved under another id does not
  // open there.
  base::BytesView ad(reinterpret_cast<const uint8_t*>(id.data()), id.size());
  VELMORA_ASSIGN_OR_RETURN(base::Bytes sealed, e2e::XChaChaSeal(key, nonce, ad, *bytes));
  // The nonce is stored in the clear ahead of the sealed data, and readStaged splits the file at
  // the same place.
  base::Bytes file = nonce;
  file.insert(file.end(), sealed.begin(), sealed.end());
  VELMORA_TRY(writeStaged((std::filesystem::path(stagedDir()) / id).string(), file));
  // The key goes in last: a file without its key is what the next clean-up removes.
  c->AddStaged(id, std::move(key));
  return store::DraftFile{.Path = std::string(kStagedPrefix) + id,
                          .Name = safe,
                          .Size = int64_t(bytes->size()),
                          .Temp = true};
}

base::Status App::DropStaged(const store::DraftFile& f) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  // The flag decides, not the path: a staged path without Temp is left alone and the call still
  // succeeds.
  if (!f.Temp) return base::Status::Ok();
  if (std::string id = stagedID(f.Path); !id.empty()) dropStaged(*c, id);
  return base::Status::Ok();
}

base::Result<base::Bytes> App::readStaged(client::Client& c, const std::string& id) {
  auto key = c.StagedKey(id);
  if (!key || stagedID(std::string(kStagedPrefix) + id).empty()) return ErrStagedGone;
  std::ifstream in(std::filesystem::path(stagedDir()) / id, std::ios::binary);
  if (!in) return ErrStagedGone;
  base::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // This size test must precede the split below, since a file shorter than the nonce would put the
  // spans out of range.
  if (in.bad() || file.size() < e2e::kXChaChaNonceSize) return ErrStagedGone;
  base::BytesView all(file);
  base::BytesView ad(reinterpret_cast<const uint8_t*>(id.data()), id.size());
  auto plain = e2e::XChaChaOpen(*key, all.subspan(0, e2e::kXChaChaNonceSize), ad, all.subspan(e2e::kXChaChaNonceSize),
                                ErrStagedDamaged);
  if (!plain.ok()) return ErrStagedDamaged;
  return std::move(plain).value();
}

// A failed removal is ignored and the key is dropped anyway; the file then has no key, so the
// folder sweep in cleanStaged tries it again.
void App::dropStaged(client::Client& c, const std::string& id) {
  if (stagedID(std::string(kStagedPrefix) + id).empty()) return;
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(stagedDir()) / id, ec);
  c.DropStaged(id);
}

// A copy stays when a draft names it and the client holds its key. A paste not yet saved in a
// draft counts as unwanted, so a run between StageClipboard and SaveDraft discards it.
void App::cleanStaged(client::Client& c) {
  std::set<std::string> wanted;
  for (const auto& [room, d] : c.Drafts()) {
    for (const auto& f : d.Files) {
      if (std::string id = stagedID(f.Path); !id.empty()) wanted.insert(id);
    }
  }
  std::set<std::string> keyed;
  for (const auto& id : c.StagedIDs()) {
    if (wanted.contains(id)) {
      keyed.insert(id);
    } else {
      dropStaged(c, id);
    }
  }
  std::error_code ec;
  // If the folder is missing, the iterator sets ec and the loop has no rounds. Otherwise any file
  // without a kept key goes, even one that a draft still names.
  for (const auto& e : std::filesystem::directory_iterator(stagedDir(), ec)) {
    std::string name = e.path().filename().string();
    if (!keyed.contains(name)) std::filesystem::remove(e.path(), ec);
  }
}

}  // namespace velmora::desktop
