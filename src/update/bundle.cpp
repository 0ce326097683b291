// Unpacking an application bundle archive. Names and links are checked as text first, and each
// link's target also as followed through the links already unpacked; the files
// are then created relative to the destination folder's descriptor, one folder at a time, never
// following a link and never replacing an existing entry, so that no entry can reach outside the
// destination whatever links an earlier entry made.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include "base/format.h"
#include "update/install.h"
#include "update/os_error.h"

namespace velmora::update {
namespace {

struct archiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

class fd {
 public:
  explicit fd(int v = -1) : v_(v) {}
  fd(fd&& o) noexcept : v_(o.v_) { o.v_ = -1; }
  fd& operator=(fd&& o) noexcept {
    std::swap(v_, o.v_);
    return *this;
  }
  ~fd() {
    if (v_ >= 0) ::close(v_);
  }
  int get() const { return v_; }
  int release() {
    int v = v_;
    v_ = -1;
    return v;
  }

 private:
  int v_;
};

std::vector<std::string> splitPath(std::string_view p) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = p.find('/', start);
    parts.emplace_back(
        p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// Relative names only: cleaning would change a name with empty or "." parts.
bool isClean(std::string_view name) {
  for (const std::string& part : splitPath(name)) {
    if (part.empty() || part == ".") return false;
  }
  return true;
}

// Go's path.Clean of a relative path: "." and empty parts go, ".." eats the part before it.
std::string cleanRelative(std::string_view p) {
  std::vector<std::string> out;
  for (const std::string& part : splitPath(p)) {
    if (part.empty() || part == ".") continue;
    if (part == ".." && !out.empty() && out.back() != "..") {
      out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  std::string s;
  for (const std::string& part : out) {
    if (!s.empty()) s += "/";
    s += part;
  }
  return s.empty() ? "." : s;
}

std::string dirOf(std::string_view name) {
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? "." : std::string(name.substr(0, slash));
}

class unpacker {
 public:
  unpacker(std::string dest, const bundleLimits& limits) : dest_(std::move(dest)), lim_(limits) {}

  base::Result<std::string> run(const std::string& tgz) {
    fd in(::open(tgz.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return osError("open", tgz, errno);
    root_ = fd(::open(dest_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root_.get() < 0) return osError("open", dest_, errno);

    std::unique_ptr<archive, archiveDeleter> a(archive_read_new());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_fd(a.get(), in.get(), 64 * 1024) != ARCHIVE_OK) return archiveError(a.get());
    a_ = a.get();

    while (true) {
      archive_entry* e = nullptr;
      int rc = archive_read_next_header(a_, &e);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return archiveError(a_);
      VELMORA_TRY(entry(e));
    }
    if (bundle_.empty()) return base::Error::New("update: empty bundle");
    return bundle_;
  }

 private:
  base::Error archiveError(archive* a) {
    const char* msg = archive_error_string(a);
    return base::Error::New(msg ? msg : "archive read failed");
  }

  base::Status entry(archive_entry* e) {
    const char* raw = archive_entry_pathname(e);
    const std::string stored = raw ? raw : "";
    std::string name = stored;
    if (name.size() > 1 && name.rfind("./", 0) == 0) name = name.substr(2);
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty() || name == ".") return {};

    if (name[0] == '/' || name.find('\\') != std::string::npos || hasDotDot(name) ||
        !isClean(name)) {
      return base::Errorf("update: unsafe path in bundle: %q", stored);
    }
    std::vector<std::string> parts = splitPath(name);
    const std::string& bundle = parts[0];
    if (bundle.size() < 4 || bundle.compare(bundle.size() - 4, 4, ".app") != 0) {
      return base::Errorf("update: %q is outside an .app bundle", stored);
    }
    if (!bundle_.empty() && bundle != bundle_) {
      return base::Error::New("update: archive holds more than one bundle");
    }
    if (++count_ > lim_.MaxEntries) return base::Error::New("update: bundle has too many files");
    // A link made by an earlier entry may point anywhere inside the bundle, including at another
    // link; writing through it would escape the checks above, so nothing is written below one.
    std::string prefix;
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
      prefix += (k ? "/" : "") + parts[k];
      if (links_.contains(prefix)) {
        return base::Errorf("update: entry in bundle goes through a symlink: %q", stored);
      }
    }

    const mode_t type = archive_entry_filetype(e);
    if (archive_entry_hardlink(e) != nullptr) {
      return base::Errorf("update: unsupported entry in bundle: %q", stored);
    }
    if (type == AE_IFREG) {
      VELMORA_TRY(regular(e, name, parts));
    } else if (type == AE_IFLNK) {
      VELMORA_TRY(symlink(e, stored, name, parts));
    } else if (type == AE_IFDIR) {
      VELMORA_ASSIGN_OR_RETURN(fd dir, openDirs(parts, parts.size()));
    } else {
      return base::Errorf("update: unsupported entry in bundle: %q", stored);
    }
    bundle_ = bundle;
    return {};
  }

  // Opens (creating with 0755 where missing) the folders parts[0..n) below the destination,
  // refusing any that is a link.
  base::Result<fd> openDirs(const std::vector<std::string>& parts, size_t n) {
    fd cur(::dup(root_.get()));
    if (cur.get() < 0) return osError("dup", dest_, errno);
    std::string path = dest_;
    for (size_t k = 0; k < n; ++k) {
      path += "/" + parts[k];
      if (::mkdirat(cur.get(), parts[k].c_str(), 0755) != 0 && errno != EEXIST) {
        return osError("mkdir", path, errno);
      }
      fd next(::openat(cur.get(), parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) return osError("open", path, errno);
      cur = std::move(next);
    }
    return cur;
  }

  base::Status regular(archive_entry* e, const std::string& name,
                       const std::vector<std::string>& parts) {
    const int64_t size = archive_entry_size(e);
    total_ += size;
    if (size < 0 || total_ > lim_.MaxTotal) return base::Error::New("update: bundle too large");
    VELMORA_ASSIGN_OR_RETURN(fd dir, openDirs(parts, parts.size() - 1));
    const std::string path = dest_ + "/" + name;
    const mode_t mode = (archive_entry_perm(e) & 0755) | 0600;
    fd out(::openat(dir.get(), parts.back().c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0) return osError("open", path, errno);
    std::vector<char> buf(64 * 1024);
    int64_t left = size;
    base::Status copyErr;
    while (left > 0) {
      la_ssize_t n = archive_read_data(a_, buf.data(),
                                       static_cast<size_t>(std::min<int64_t>(left, buf.size())));
      if (n < 0) {
        copyErr = archiveError(a_);
        break;
      }
      if (n == 0) {
        copyErr = base::Error::New("unexpected EOF");
        break;
      }
      for (la_ssize_t off = 0; off < n && copyErr.ok();) {
        ssize_t w = ::write(out.get(), buf.data() + off, static_cast<size_t>(n - off));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) copyErr = osError("write", path, errno);
        else off += w;
      }
      if (!copyErr.ok()) break;
      left -= n;
    }
    int raw = out.release();
    int closeRc = ::close(raw);
    if (!copyErr.ok()) return copyErr;
    if (closeRc != 0) return osError("close", path, errno);
    return {};
  }

  base::Status symlink(archive_entry* e, const std::string& stored, const std::string& name,
                       const std::vector<std::string>& parts) {
    const char* rawText = archive_entry_symlink(e);
    const std::string text = rawText ? rawText : "";
    if (!text.empty() && (text[0] == '/' || text.find('\\') != std::string::npos)) {
      return base::Errorf("update: absolute symlink in bundle: %q", stored);
    }
    const std::string resolved = cleanRelative(dirOf(name) + "/" + text);
    int hops = 0;
    auto target = follow(std::vector<std::string>(parts.begin(), parts.end() - 1), text, hops);
    if (hasDotDot(resolved) || (resolved + "/").rfind(parts[0] + "/", 0) != 0 || !target || target->empty() ||
        (*target)[0] != parts[0]) {
      return base::Errorf("update: symlink leaves the bundle: %q -> %q", stored, text);
    }
    VELMORA_ASSIGN_OR_RETURN(fd dir, openDirs(parts, parts.size() - 1));
    if (::symlinkat(text.c_str(), dir.get(), parts.back().c_str()) != 0) {
      return linkError("symlink", text, dest_ + "/" + name, errno);
    }
    links_.emplace(name, text);
    return {};
  }

  // Where `text`, a link's target in the folder `at` (parts below the destination), leads on the
  // disk: through the links unpacked so far, each ".." taken after them, as the system will. None
  // when it climbs above the destination or passes too many links.
  std::optional<std::vector<std::string>> follow(std::vector<std::string> at, std::string_view text, int& hops) {
    constexpr int kMaxHops = 40;
    for (const std::string& part : splitPath(text)) {
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (at.empty()) return std::nullopt;
        at.pop_back();
        continue;
      }
      at.push_back(part);
      std::string path;
      for (const std::string& p : at) path += (path.empty() ? "" : "/") + p;
      auto link = links_.find(path);
      if (link == links_.end()) continue;
      if (++hops > kMaxHops) return std::nullopt;
      at.pop_back();
      auto next = follow(std::move(at), link->second, hops);
      if (!next) return std::nullopt;
      at = std::move(*next);
    }
    return at;
  }

  std::string dest_;
  bundleLimits lim_;
  fd root_;
  archive* a_ = nullptr;
  std::string bundle_;
  int count_ = 0;
  int64_t total_ = 0;
  std::map<std::string, std::string> links_;  // the links unpacked so far: name to target text
};

}  // namespace

base::Result<std::string> untarBundle(const std::string& tgz, const std::string& dest,
                                      const bundleLimits& limits) {
  unpacker u(dest, limits);
  return u.run(tgz);
}

}  // namespace velmora::update
