/*
 * Keeps the window preferences between runs as a small JSON file. ToJson leaves out values that
 * equal the defaults and FromJson puts the same defaults back, so a key or default changed in one
 * must change in the other. Loading answers any trouble with no preferences at all, while saving
 * reports which step failed.
 */
#include "desktop/prefs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/format.h"

namespace velmora::desktop {

base::OrderedJson osPrefs::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  if (!CloseAction.empty()) j["close_action"] = CloseAction;
  if (NotifyPreview) j["notify_preview"] = true;
  if (NoLockWithOS) j["no_lock_with_os"] = true;
  if (NoBadge) j["no_badge"] = true;
  if (NoSendTo) j["no_send_to"] = true;
  if (Window) {
    base::OrderedJson w = base::OrderedJson::object();
    w["X"] = Window->X;
    w["Y"] = Window->Y;
    w["W"] = Window->W;
    w["H"] = Window->H;
    if (Window->Maximised) w["max"] = true;
    j["window"] = w;
  }
  return j;
}

namespace {
// An absent key and an explicit null both give the default; a value of the wrong type throws, and
// loadPrefs catches it.
template <class T>
T get(const base::Json& j, const char* key, T def) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return def;
  return it->get<T>();
}
}  // namespace

osPrefs osPrefs::FromJson(const base::Json& j) {
  osPrefs p;
  p.CloseAction = get<std::string>(j, "close_action", "");
  p.NotifyPreview = get<bool>(j, "notify_preview", false);
  p.NoLockWithOS = get<bool>(j, "no_lock_with_os", false);
  p.NoBadge = get<bool>(j, "no_badge", false);
  p.NoSendTo = get<bool>(j, "no_send_to", false);
  // A "window" that is not an object is ignored, but a badly typed field inside it throws and so
  // discards the other preferences too.
  if (auto w = j.find("window"); w != j.end() && w->is_object()) {
    Geometry g;
    g.X = get<int>(*w, "X", 0);
    g.Y = get<int>(*w, "Y", 0);
    g.W = get<int>(*w, "W", 0);
    g.H = get<int>(*w, "H", 0);
    g.Maximised = get<bool>(*w, "max", false);
    p.Window = g;
  }
  return p;
}

std::optional<osPrefs> loadPrefs(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = base::ParseJson(ss.str());
  if (!j.ok() || !j->is_object()) return std::nullopt;
  try {
    return osPrefs::FromJson(*j);
  } catch (const std::exception&) {
    return std::nullopt;  // a field of the wrong type: defaults
  }
}

base::Status savePrefs(const std::string& path, const osPrefs& prefs) {
  std::filesystem::path p(path);
  std::error_code ec;
  // Only a folder made here is set to 0700; one that already exists keeps its mode.
  if (p.has_parent_path() && !std::filesystem::exists(p.parent_path(), ec)) {
    std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) return base::Errorf("mkdir %s: %s", p.parent_path().string(), ec.message());
    ::chmod(p.parent_path().c_str(), 0700);
  }
  // The replace handler turns bytes that are not UTF-8 into U+FFFD, where the default handler
  // would throw.
  std::string text = prefs.ToJson().dump(2, ' ', false, base::OrderedJson::error_handler_t::replace);
  // The old file stays untouched until the rename swaps in the finished one. A sibling is on the
  // same file system, which rename needs.
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::Errorf("open %s: %s", tmp, std::strerror(errno));
  size_t off = 0;
  while (off < text.size()) {
    // write may take only part of the text, so the loop goes on from off.
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the cause is saved first.
      int e = errno;
      ::close(fd);
      return base::Errorf("write %s: %s", tmp, std::strerror(e));
    }
    off += size_t(n);
  }
  // close can report a write error that came late, so it is checked before the old file is
  // replaced.
  if (::close(fd) != 0) return base::Errorf("close %s: %s", tmp, std::strerror(errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return base::Errorf("rename %s: %s", path, std::strerror(errno));
  return base::Status::Ok();
}

}  // namespace velmora::desktop
