/*
 * Keeps call journals on disk: a batch of JSON lines is checked, then appended to the file of its
 * call, whose name is made on the first batch and remembered in `files`. That first batch also
 * prunes old files and gets a header line put ahead of it. Listing, exporting and deleting work
 * from the folder itself, so they also reach files of earlier runs. One mutex covers the folders,
 * the map and the file work, and the methods ending in Locked expect the caller to hold it.
 */
#include "desktop/call_logs.h"

#include <date/tz.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/version.h"

namespace velmora::desktop {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxLines = 500;
constexpr size_t kMaxLine = 16384;
constexpr int64_t kMaxFile = 4 * 1024 * 1024;
constexpr size_t kKeepFiles = 30;
constexpr int64_t kKeepBytes = 20 * 1024 * 1024;
constexpr size_t kPeek = 4096;

base::Error sysErr(const std::string& what, int err) { return base::Error::New(what + ": " + std::strerror(err)); }

// Writes all of `data` to an open descriptor.
base::Status writeAll(int fd, const std::string& data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    // write may take less than it was given: if 6 of 10 bytes go out, `off` becomes 6 and the next
    // turn offers the last 4.
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysErr("write " + path, errno);
    }
    off += size_t(n);
  }
  return base::Status::Ok();
}

std::string readRange(const std::string& path, int64_t from, size_t n) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "";
  f.seekg(from);
  std::string out(n, '\0');
  f.read(out.data(), std::streamsize(n));
  // Near the end of a file fewer than `n` bytes arrive, and the cut drops the unused zero bytes. A
  // file that cannot be opened gives "", just as an empty one does.
  out.resize(size_t(f.gcount()));
  return out;
}

}  // namespace

bool callLogName(const std::string& name) {
  // The pattern admits no slash and no dot but the one of the ending, so a matching name cannot
  // lead out of the folder: "../x.jsonl" fails.
  static const re2::RE2 pattern(R"(^[0-9]{8}-[0-9]{6}-[A-Za-z0-9_-]{1,40}\.jsonl$)");
  return re2::RE2::FullMatch(name, pattern);
}

base::OrderedJson CallLogInfo::ToJson() const {
  return base::OrderedJson{{"name", Name}, {"size", Size}, {"modified", Modified}, {"first", First}, {"last", Last}};
}

void callLogs::SetDirs(const std::string& d, const std::string& e) {
  std::lock_guard l(mu);
  dir = d;
  exportDir = e;
}

std::string callLogs::fileNameLocked(const std::string& callID) {
  base::Clock& clock = now ? *now : base::SystemClock();
  const date::time_zone* z = zone;
  if (!z) {
    try {
      z = date::current_zone();
    } catch (const std::exception&) {
      // current_zone throws when the system's zone cannot be found; UTC then keeps the journal
      // going.
      z = date::locate_zone("UTC");
    }
  }
  // Cut to whole seconds, because %S would otherwise print a fraction, and callLogName would not
  // recognise the name.
  auto t = std::chrono::time_point_cast<std::chrono::seconds>(clock.Now());
  std::string stamp = date::format("%Y%m%d-%H%M%S", date::make_zoned(z, t).get_local_time());
  std::string clean;
  for (char ch : callID) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-') {
      clean.push_back(ch);
    }
  }
  if (clean.size() > 16) clean.resize(16);
  // The pattern wants at least one character here, so an ID with nothing usable, such as ":/.",
  // becomes "call".
  if (clean.empty()) clean = "call";
  return stamp + "-" + clean + ".jsonl";
}

// The whole batch is checked before the lock is taken or a file touched, so one bad line refuses
// the batch and leaves nothing written.
base::Status callLogs::Append(const std::string& callID, const std::vector<std::string>& lines) {
  if (lines.size() > kMaxLines) return ErrLogTooMany;
  std::string batch;
  for (const std::string& line : lines) {
    if (line.size() > kMaxLine || line.find_first_of("\r\n") != std::string::npos || line.empty() || line[0] != '{') {
      return ErrLogBadLine;
    }
    // Valid JSON that begins with "{" is an object; checking it needs no document built.
    if (!base::Json::accept(line)) return ErrLogBadLine;
    batch += line;
    batch += '\n';
  }
  std::lock_guard l(mu);
  if (dir.empty()) return base::Status::Ok();
  auto known = files.find(callID);
  std::string name;
  if (known == files.end()) {
    name = fileNameLocked(callID);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return base::Error::New("create " + dir + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);
    files[callID] = name;
    // Pruning runs when a call gets its name, before the new file exists, which is why pruneLocked
    // counts that file without finding it.
    pruneLocked(name);
    base::Clock& clock = now ? *now : base::SystemClock();
    base::OrderedJson head{{"ev", "app"}, {"program", "velmora"}, {"t", clock.NowMs()},
                           {"version", std::string("v") + base::kProgramVersion}};
    batch = base::DumpJson(head) + "\n" + batch;
  } else {
    name = known->second;
  }
  std::string path = (fs::path(dir) / name).string();
  struct stat st{};
  // For a new file stat fails, so the first batch goes in whatever its size. A later batch that
  // would take the file past 4 MiB is dropped whole and still reported as Ok.
  if (::stat(path.c_str(), &st) == 0 && st.st_size + int64_t(batch.size()) > kMaxFile) return base::Status::Ok();
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return sysErr("open " + path, errno);
  base::Status w = writeAll(fd, batch, path);
  // Closed before either result is looked at, so a failed write does not leak the descriptor.
  int rc = ::close(fd);
  if (!w.ok()) return w;
  if (rc != 0) return sysErr("close " + path, errno);
  return base::Status::Ok();
}

std::vector<callLogs::entry> callLogs::listLocked() {
  std::vector<entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!callLogName(name)) continue;
    struct stat st{};
    // lstat does not follow a symbolic link, so a link with a fitting name is passed over.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(entry{name, int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000});
  }
  // Names begin with a fixed-width date and time, so falling name order puts the latest stamp
  // first; pruneLocked depends on this.
  std::sort(out.begin(), out.end(), [](const entry& a, const entry& b) { return a.name > b.name; });
  return out;
}

void callLogs::pruneLocked(const std::string& keep) {
  // Starts at 1 for the file in `keep`, so up to 29 others stay.
  size_t count = 1;
  int64_t sum = 0;
  bool removing = false;
  for (const entry& e : listLocked()) {
    if (e.name == keep) continue;
    ++count;
    sum += e.size;
    // Once a limit is passed, the older files go too, however small: with 15, 8 and 1 MiB from the
    // newest, the sum reaches 23 at the second, and both it and the third are removed.
    if (count > kKeepFiles || sum > kKeepBytes) removing = true;
    if (removing) {
      std::error_code ec;
      fs::remove(fs::path(dir) / e.name, ec);
    }
  }
}

std::vector<CallLogInfo> callLogs::List() {
  std::lock_guard l(mu);
  std::vector<CallLogInfo> out;
  if (dir.empty()) return out;
  for (const entry& e : listLocked()) {
    CallLogInfo info{.Name = e.name, .Size = e.size, .Modified = e.modified};
    std::string path = (fs::path(dir) / e.name).string();
    std::string head = readRange(path, 0, kPeek);
    // With no line feed in the piece, find gives npos and substr takes it whole, so a longer first
    // line comes back cut at 4096 bytes.
    info.First = head.substr(0, head.find('\n'));
    bool whole = e.size <= int64_t(kPeek);
    std::string tail = whole ? head : readRange(path, e.size - int64_t(kPeek), kPeek);
    while (!tail.empty() && tail.back() == '\n') tail.pop_back();
    size_t nl = tail.rfind('\n');
    if (nl != std::string::npos) {
      info.Last = tail.substr(nl + 1);
    } else {
      // No line feed in a partial tail means the last line starts before it; an empty text is
      // given instead of a fragment.
      info.Last = whole ? tail : "";
    }
    out.push_back(std::move(info));
  }
  return out;
}

base::Result<std::string> callLogs::findLocked(const std::string& name) {
  // The name is checked before it is joined to the folder, and Path, Export and Delete of a single
  // file all pass through here.
  if (dir.empty() || !callLogName(name)) return ErrLogNotFound;
  std::string path = (fs::path(dir) / name).string();
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return ErrLogNotFound;
  return path;
}

base::Result<std::string> callLogs::Path(const std::string& name) {
  std::lock_guard l(mu);
  return findLocked(name);
}

base::Result<std::string> callLogs::Export(const std::string& name) {
  std::lock_guard l(mu);
  VELMORA_ASSIGN_OR_RETURN(std::string path, findLocked(name));
  if (exportDir.empty()) return ErrLogNoExport;
  std::ifstream in(path, std::ios::binary);
  if (!in) return sysErr("open " + path, errno);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code ec;
  // The mode is set just for a folder created here; an existing one keeps its own.
  if (!fs::exists(exportDir, ec)) {
    fs::create_directories(exportDir, ec);
    if (ec) return base::Error::New("create " + exportDir + ": " + ec.message());
    ::chmod(exportDir.c_str(), 0700);
  }
  // Takes off the six characters of ".jsonl", which findLocked has already made sure are there.
  std::string base = "velmora-call-" + name.substr(0, name.size() - 6);
  for (int n = 0; n < 1000; ++n) {
    std::string file = n == 0 ? base + ".jsonl" : base + " (" + std::to_string(n) + ").jsonl";
    std::string target = (fs::path(exportDir) / file).string();
    // O_EXCL makes the check and the creation one step, so an existing file is not overwritten;
    // EEXIST moves on to the next number, up to 999.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return sysErr("create " + target, errno);
    }
    base::Status w = writeAll(fd, content, target);
    int rc = ::close(fd);
    if (!w.ok()) return w.error();
    if (rc != 0) return sysErr("close " + target, errno);
    return target;
  }
  return ErrLogNoName;
}

base::Status callLogs::Delete(const std::string& name) {
  std::lock_guard l(mu);
  // An empty name deletes the files listLocked gives, leaving others in the folder alone; a file
  // that cannot be removed is passed over.
  if (name.empty()) {
    for (const entry& e : listLocked()) {
      std::error_code ec;
      fs::remove(fs::path(dir) / e.name, ec);
    }
    return base::Status::Ok();
  }
  VELMORA_ASSIGN_OR_RETURN(std::string path, findLocked(name));
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return base::Error::New("remove " + path + ": " + ec.message());
  return base::Status::Ok();
}

}  // namespace velmora::desktop
