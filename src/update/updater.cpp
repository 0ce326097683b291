/*
 * Finds a newer signed release and downloads its build into a temporary file. Check reads the
 * manifest from Source, has it opened with Keys, compares channel and version, and picks the
 * artifact for this system; the Release it returns is the input for Download. Download copies the
 * body in blocks through progressWriter, whose output function writes to a tempFile and feeds the
 * hash. The file survives only if size, digest, sync and mode change all succeed, because tempFile
 * removes it on each other way out.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "base/random.h"
#include "base/version.h"
#include "update/os_error.h"
#include "update/update_keys.h"

namespace velmora::update {
namespace {

constexpr size_t kCopyBlock = 64 * 1024;

// Lets unique_ptr free the digest context on every return path.
struct mdDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The file being downloaded: closed and removed on every exit unless kept.
class tempFile {
 public:
  ~tempFile() {
    if (fd_ >= 0) ::close(fd_);
    // The path stays empty until create succeeds, so a file that belongs to someone else is never
    // removed.
    if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
  }

  base::Status create(const std::string& dir) {
    std::string prefix = dir.empty() ? "." : dir;
    if (prefix.back() != '/') prefix += '/';
    // As the platform's temporary-file creation does: a new random name until one is free.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string path = prefix + ".velmora-update-" + base::Hex(base::RandomBytes(8));
      // O_EXCL makes the call fail if the name exists, so an existing file or link is not opened
      // by mistake. Mode 0600 keeps the unfinished download private to the user.
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        fd_ = fd;
        path_ = path;
        return {};
      }
      // Only a taken name is worth another try; a missing folder or a denied permission would fail
      // the same way each time.
      if (errno != EEXIST) return osError("open", path, errno);
    }
    return osError("open", prefix + ".velmora-update-*", EEXIST);
  }

  base::Status write(std::span<const uint8_t> b) {
    while (!b.empty()) {
      ssize_t n = ::write(fd_, b.data(), b.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return osError("write", path_, errno);
      }
      // The system may accept fewer bytes than offered: if 40000 of 65536 are taken, the next
      // round offers the remaining 25536.
      b = b.subspan(static_cast<size_t>(n));
    }
    return {};
  }

  base::Status syncAndClose() {
    // A disk error that write did not report can still show up here, before the file is kept.
    if (::fsync(fd_) != 0) return osError("sync", path_, errno);
    int fd = fd_;
    // Cleared before the close so that the destructor does not close the same number again, even
    // when this close fails.
    fd_ = -1;
    if (::close(fd) != 0) return osError("close", path_, errno);
    return {};
  }

  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  int fd_ = -1;
  std::string path_;
  bool kept_ = false;
};

}  // namespace

const char* builtinKeyText() { return kBuiltinUpdateKeys; }

base::Result<Updater> New(std::shared_ptr<Source> src, std::string name) {
  // Key text that cannot be parsed makes New fail, so no Updater exists with only part of its
  // keys.
  VELMORA_ASSIGN_OR_RETURN(std::vector<PublicKey> keys, ParseKeys(builtinKeyText()));
  Updater u;
  u.Source = std::move(src);
  u.Name = std::move(name);
  u.Keys = std::move(keys);
  // Releases are named vX.Y.Z; the program's own version constant is written without the "v".
  u.Current = std::string("v") + base::kProgramVersion;
  return u;
}

base::Status progressWriter::Write(std::span<const uint8_t> block) {
  base::Status st = out_(block);
  // What reached the destination counts, also when the write then failed part-way; the writes
  // here are all or nothing, so that is the block or none of it.
  if (st.ok()) {
    done_ += static_cast<int64_t>(block.size());
    if (progress_) progress_(done_, total_);
  }
  return st;
}

base::Result<std::optional<Release>> Updater::Check(const base::Context& ctx) const {
  // Both refusals come before the source is opened, so a build without keys or with a development
  // version makes no request.
  if (Keys.empty()) return ErrNoKeys;
  if (!ParseVersion(Current).ok()) return errDevelopmentBuild(Current);
  std::string file = "latest.json";
  std::string channel;
  // Only this exact name selects the family channel; any other value of File, including an empty
  // one, reads latest.json and expects no channel name.
  if (File == "family.json") {
    file = "family.json";
    channel = "family";
  }
  base::Bytes data;
  {
    VELMORA_ASSIGN_OR_RETURN(std::unique_ptr<Reader> in, Source->Open(ctx, file));
    data.resize(kManifestReadLimit);
    size_t got = 0;
    // One Read may return less than asked, so the loop goes on until the stream ends or the buffer
    // is full. A full buffer means the file is over the limit.
    while (got < data.size()) {
      VELMORA_ASSIGN_OR_RETURN(size_t n,
                               in->Read(std::span<uint8_t>(data.data() + got, data.size() - got)));
      if (n == 0) break;
      got += n;
    }
    data.resize(got);
  }
  VELMORA_ASSIGN_OR_RETURN(Manifest m, update::Open(data, Keys));
  // The channel is compared with the one inside the manifest, so a correctly signed family
  // manifest placed under latest.json is still refused.
  if (m.Channel != channel) return ErrOtherChannel;
  VELMORA_ASSIGN_OR_RETURN(bool newer, Newer(m.Version, Current));
  // Being up to date is a success with an empty optional, which callers must tell apart from an
  // error.
  if (!newer) return std::optional<Release>();
  std::string os = OS.empty() ? base::kPlatformOS : OS;
  std::string arch = Arch.empty() ? base::kPlatformArch : Arch;
  std::optional<Artifact> a = m.Find(Name, os, arch);
  if (!a) {
    return base::Errorf("%w: %s has no %s build for %s/%s", ErrNoBuild, m.Version, Name, os, arch);
  }
  return std::optional<Release>(Release{std::move(m), std::move(*a)});
}

base::Result<std::string> Updater::Download(const base::Context& ctx, const Release& rel,
                                            const std::string& dir) const {
  const Artifact& art = rel.Artifact;
  // Opened before the temporary file is created, so a build that is missing at the source touches
  // nothing in the folder.
  VELMORA_ASSIGN_OR_RETURN(std::unique_ptr<Reader> in, Source->Open(ctx, art.Path));
  tempFile out;
  VELMORA_TRY(out.create(dir));

  std::unique_ptr<EVP_MD_CTX, mdDeleter> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return base::Error::New("update: SHA-256 is not available");
  }
  progressWriter pw(
      [&](std::span<const uint8_t> b) -> base::Status {
        // The block is hashed only after it has been written whole, so the digest covers the bytes
        // handed to the file.
        VELMORA_TRY(out.write(b));
        EVP_DigestUpdate(md.get(), b.data(), b.size());
        return {};
      },
      art.Size, Progress);

  // At most Size + 1 bytes: enough to see that the body is too long, never more.
  const int64_t limit = art.Size + 1;
  std::vector<uint8_t> block(kCopyBlock);
  int64_t copied = 0;
  while (copied < limit) {
    // The last request is cut to what the limit leaves. For a size of 300000 the limit is 300001;
    // after four full blocks, 262144 bytes, at most 37857 are asked for.
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()),
                                                        limit - copied));
    VELMORA_ASSIGN_OR_RETURN(size_t n, in->Read(std::span<uint8_t>(block.data(), want)));
    if (n == 0) break;
    VELMORA_TRY(pw.Write(std::span<const uint8_t>(block.data(), n)));
    copied += static_cast<int64_t>(n);
  }
  in.reset();
  // Catches both directions: a stream that ended early, and one that delivered the extra byte.
  if (copied != art.Size) {
    return base::Errorf("update: %s: got %d bytes, manifest says %d", art.Path, copied, art.Size);
  }
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  std::string want = art.SHA256;
  // Hex digits may be written in either case, so the manifest's digest is lowered before the texts
  // are compared.
  for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (base::Hex(base::BytesView(digest, len)) != want) {
    return base::Errorf("update: %s: SHA-256 does not match the signed manifest", art.Path);
  }
  VELMORA_TRY(out.syncAndClose());
  // Only a "bin" artifact is made executable; other formats keep mode 0600. If this fails, the
  // file is not yet kept and gets removed.
  if (art.Format == "bin" && ::chmod(out.path().c_str(), 0755) != 0) {
    return osError("chmod", out.path(), errno);
  }
  // Must stay the last step, since every return above relies on the destructor to remove the file.
  out.keep();
  return out.path();
}

}  // namespace velmora::update
