// Files coming in (command line, second launch, clipboard) and files going out of the downloads
// folder to other programs.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sys/stat.h>

#include "client/safe_name.h"
#include "desktop/links.h"
#include "desktop/system.h"

namespace velmora::desktop {

namespace fs = std::filesystem;

namespace {

// The cast matters: bytes of UTF-8 names above 0x7F can be negative as char, and std::tolower is
// undefined for such values.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips blanks at both ends and keeps those inside: " a b\n" has a = 1 and b = 3, which gives "a
// b". Text of blanks alone becomes empty.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\v\f");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(a, b - a + 1);
}

// Runnable() looks up the lower-cased text from the last dot on, so an entry must be lower case,
// start with its dot and contain no second one; ".tar.gz" would never match.
const char* const kRunnable[] = {
    ".exe", ".com", ".scr", ".pif", ".bat", ".cmd", ".msi", ".msp", ".mst", ".msix", ".msixbundle", ".appx",
    ".appxbundle", ".appinstaller", ".application", ".appref-ms", ".cpl", ".dll", ".ocx", ".sys", ".hta", ".js",
    ".jse", ".vbs", ".vbe", ".vb", ".wsf", ".wsh", ".ws", ".wsc", ".sct", ".ps1", ".psm1", ".psd1", ".ps1xml",
    ".psc1", ".msh", ".msh1", ".msh2", ".mshxml", ".lnk", ".url", ".scf", ".reg", ".inf", ".msc", ".gadget", ".chm",
    ".hlp", ".xll", ".xbap", ".settingcontent-ms", ".library-ms", ".search-ms", ".searchconnector-ms", ".diagcab",
    ".cab", ".iso", ".img", ".vhd", ".vhdx", ".app", ".command", ".tool", ".sh", ".csh", ".zsh", ".bash", ".ksh",
    ".pkg", ".mpkg", ".dmg", ".terminal", ".workflow", ".action", ".scpt", ".scptd", ".applescript", ".osax",
    ".prefpane", ".webloc", ".inetloc", ".fileloc", ".desktop", ".jar", ".jnlp", ".py", ".pyw", ".pl", ".rb",
    // What runs or installs on Linux desktops.
    ".appimage", ".run", ".deb", ".rpm", ".flatpak", ".flatpakref", ".snap"};

// Checks paths for sharing; `known` holds the paths already pending and `count` their number.
void sharedFiles(const std::vector<std::string>& paths, const std::string& base, std::set<std::string>& known,
                 size_t count, Shared& out) {
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string p = trim(paths[i]);
    // Blank entries are dropped without a line in Skipped.
    if (p.empty()) continue;
    fs::path path(p);
    // With base "/home/u" the name "a.txt" becomes "/home/u/a.txt". Without a base, fs::absolute
    // below uses the current folder of this process.
    if (path.is_relative() && !base.empty()) path = fs::path(base) / path;
    std::error_code ec;
    path = fs::absolute(path, ec);
    if (ec) continue;
    // Works on the text alone: "/a/b/../c" becomes "/a/c" without looking at the disk. One
    // spelling per path is what lets `known` find repeats.
    std::string abs = path.lexically_normal().string();
    // Taken before a link is resolved, so the file keeps the name the user picked.
    std::string name = fs::path(abs).filename().string();
    struct stat st;
    // stat follows links, so the type and size tested here are those of the target, and a link
    // that leads nowhere counts as not found.
    if (::stat(abs.c_str(), &st) != 0) {
      out.Skipped.push_back(name + " — файл не найден");
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      out.Skipped.push_back(name + " — это папка; отправить можно файлы из неё");
      continue;
    }
    // Pipes, sockets and devices end here; they have no fixed content to send.
    if (!S_ISREG(st.st_mode)) {
      out.Skipped.push_back(name + " — это не обычный файл");
      continue;
    }
    // A link is kept as the file it names: that is what sending reads, and sending refuses links.
    struct stat ls;
    // Only a link in the last part of the path is replaced. If "/tmp/l" points to "/data/r.pdf",
    // Path becomes "/data/r.pdf" while the name is still made from "l".
    if (::lstat(abs.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode)) {
      std::error_code rec;
      fs::path target = fs::canonical(abs, rec);
      // The target can vanish between the stat above and this call.
      if (rec) {
        out.Skipped.push_back(name + " — файл не найден");
        continue;
      }
      abs = target.string();
    }
    // Comes after links are resolved, so a link and its target count once, and before the limit,
    // so a repeat is not reported as one file too many.
    if (known.count(abs)) continue;
    // `count` starts with the files already pending. Of 130 good new paths with nothing pending,
    // the loop stops at i = 100 and reports 30. The rest is not examined, so that number may
    // include folders or repeats.
    if (count >= 100) {
      out.Skipped.push_back("ещё " + std::to_string(paths.size() - i) + " — за раз можно до 100 файлов");
      return;
    }
    known.insert(abs);
    out.Files.push_back(DraftFile{abs, safeName(name), int64_t(st.st_size)});
    ++count;
  }
}

}  // namespace

// "files" is present even when empty, so a reader can rely on it; "skipped" appears only when
// there is something to tell.
base::OrderedJson Shared::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  base::OrderedJson files = base::OrderedJson::array();
  for (const auto& f : Files) files.push_back({{"path", f.Path}, {"name", f.Name}, {"size", f.Size}});
  j["files"] = files;
  if (!Skipped.empty()) j["skipped"] = Skipped;
  return j;
}

// After "--send", in any letter case, every argument is taken as it stands and the flag is true
// even if none follow. Without it the arguments are sifted and the flag says whether a path was
// found: {"--send", "a.txt"} gives "a.txt" and true, {"a.txt"} gives nothing and false.
std::pair<std::vector<std::string>, bool> SendArgs(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (lower(args[i]) == "--send") return {std::vector<std::string>(args.begin() + long(i) + 1, args.end()), true};
  }
  std::vector<std::string> out;
  for (const auto& a : args) {
    // Without "--send" only absolute paths count, so options and application links on the command
    // line are not mistaken for files.
    if (a.empty() || a[0] != '/' || lower(a).rfind("velmora:", 0) == 0) continue;
    out.push_back(a);
  }
  return {out, !out.empty()};
}

// Judges by the name alone and never opens the file. The folder part is cut first, so a dot in a
// folder name plays no role.
bool Runnable(const std::string& name) {
  // Windows drops trailing dots and spaces when it opens a file, so "run.bat." runs as "run.bat".
  std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
  while (!base.empty() && (base.back() == '.' || base.back() == ' ')) base.pop_back();
  // Only the last extension decides: "report.pdf.EXE" is looked up as ".exe" and found, "a.tar.gz"
  // as ".gz" and not found. A name without a dot is not runnable.
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = lower(base.substr(dot));
  return std::find(std::begin(kRunnable), std::end(kRunnable), ext) != std::end(kRunnable);
}

std::string safeName(const std::string& name) { return client::SafeName(name); }

// Files wait in share_ until the page collects them with TakeShare, so they may arrive before the
// account is unlocked. Several calls add up to one share.
void System::ShareIn(const std::vector<std::string>& paths, const std::string& base) {
  Hooks h;
  size_t files = 0;
  {
    std::lock_guard lk(mu_);
    // Rebuilt from the pending files, so sending the same file twice does not list it twice, and
    // the limit of 100 covers the whole share.
    std::set<std::string> known;
    for (const auto& f : share_.Files) known.insert(f.Path);
    Shared add;
    sharedFiles(paths, base, known, share_.Files.size(), add);
    share_.Files.insert(share_.Files.end(), add.Files.begin(), add.Files.end());
    share_.Skipped.insert(share_.Skipped.end(), add.Skipped.begin(), add.Skipped.end());
    // Looks at everything pending, not only at what this call added, so launching again with the
    // same file still brings up the window.
    if (share_.empty()) return;
    files = share_.Files.size();
    // The hooks are copied under the lock and called after it is released, because Show or a
    // listener of the event may come back to TakeShare or ShareWaiting, which take mu_.
    h = h_;
  }
  if (h.Show) h.Show();
  // The event carries only the number of pending files; the list itself is fetched with TakeShare.
  emit_("share", files);
}

// Hands the pending share over once: a second call returns an empty one unless ShareIn has run in
// between.
Shared System::TakeShare() {
  // Must come before the swap. While the account is locked the caller gets nothing and the files
  // stay pending for a later call.
  if (!app_.Status().Unlocked) return Shared{};
  Shared out;
  {
    std::lock_guard lk(mu_);
    std::swap(out, share_);
  }
  // Runs after mu_ is released, so app_ is not called under this lock for the hand-over.
  handOver(out.Files);
  return out;
}

// Only looks and takes nothing. Unlike TakeShare it does not ask whether the account is unlocked,
// so it can be true while TakeShare still returns an empty share.
bool System::ShareWaiting() {
  std::lock_guard lk(mu_);
  return !share_.empty();
}

// A platform without the hook yields an empty list, not an error; any failure of the hook itself
// becomes ErrClipboard.
base::Result<std::vector<DraftFile>> System::ClipboardFiles() {
  auto hook = hooks().ClipboardFiles;
  if (!hook) return std::vector<DraftFile>{};
  auto paths = hook();
  if (!paths.ok()) return ErrClipboard;
  // Starts from an empty set and a count of 0, so the clipboard has its own limit of 100 and the
  // pending share is left alone. Paths that were skipped are not reported to the caller.
  std::set<std::string> known;
  Shared out;
  sharedFiles(*paths, "", known, 0, out);
  handOver(out.Files);
  return out.Files;
}

// Tells the App which paths the page is being given. Both ways in, TakeShare and ClipboardFiles,
// have to pass through here; an empty list is not passed on.
void System::handOver(const std::vector<DraftFile>& files) {
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.Path);
  if (!paths.empty()) app_.Handed(paths);
}

// The gate for paths that the page names. Each must be a regular file lying directly in the
// downloads folder, and the first that fails refuses the whole list. An empty list passes, so
// callers that need a file test for that themselves.
base::Status System::exportable(const std::vector<std::string>& paths) {
  if (paths.size() > 100) return ErrTooManyFiles;
  std::string dl = fs::path(app_.DownloadDir()).lexically_normal().string();
  while (dl.size() > 1 && dl.back() == '/') dl.pop_back();
  for (const auto& p : paths) {
    fs::path path(p);
    // A path that is not in its normal form is refused rather than corrected, because callers hand
    // the original string to the hook. "/d/../x" normalises to "/x", differs from the input and
    // fails.
    if (!path.is_absolute() || path.lexically_normal().string() != p) return ErrNotDownloads;
    // The parent must equal the folder exactly, so files in subfolders are refused as well. With
    // no downloads folder nothing can be exported.
    if (dl.empty() || path.parent_path().string() != dl) return ErrNotDownloads;
    struct stat st;
    // lstat does not follow links, so a link in the folder is seen as a link and fails the regular
    // file test below, wherever it points.
    if (::lstat(p.c_str(), &st) != 0) return ErrGoneFromDownloads;
    if (!S_ISREG(st.st_mode)) return ErrNotDownloads;
  }
  return base::Status::Ok();
}

// Tells the page which actions this platform offers: each is true when its hook is set. Calling
// one that is missing returns ErrNotHere.
base::OrderedJson System::ExportCaps() {
  Hooks h = hooks();
  base::OrderedJson j = base::OrderedJson::object();
  j["open"] = bool(h.Open);
  j["openWith"] = bool(h.OpenWith);
  j["copyFiles"] = bool(h.CopyFiles);
  j["share"] = bool(h.Share);
  // Sharing text goes through the Share hook, so the ShareText flag counts only together with it.
  j["shareText"] = h.ShareText && bool(h.Share);
  return j;
}

base::Status System::OpenFile(const std::string& path) {
  auto open = hooks().Open;
  if (!open) return ErrNotHere;
  VELMORA_TRY(exportable({path}));
  // Comes after the folder check, so a path from elsewhere gets ErrNotDownloads whatever its
  // extension.
  if (Runnable(path)) return ErrRunnable;
  return open(path);
}

// The caller gives an id and the App supplies the path, so exportable() is not used here; the
// program test still is.
base::Status System::LinkOpen(const std::string& id) {
  auto open = hooks().Open;
  if (!open) return ErrNotHere;
  VELMORA_ASSIGN_OR_RETURN(std::string path, app_.LinkFinal(id));
  if (isProgram(path)) return ErrRunnable;
  return open(path);
}

base::Status System::OpenFileWith(const std::string& path) {
  auto openWith = hooks().OpenWith;
  if (!openWith) return ErrNotHere;
  VELMORA_TRY(exportable({path}));
  return openWith(path);
}

base::Status System::CopyFiles(const std::vector<std::string>& paths, const std::string& text) {
  auto copy = hooks().CopyFiles;
  if (!copy) return ErrNotHere;
  // Needed because exportable() accepts an empty list. Text alone is not enough for a copy.
  if (paths.empty()) return ErrNoFiles;
  VELMORA_TRY(exportable(paths));
  return copy(paths, text);
}

base::Status System::ShareFiles(const std::vector<std::string>& paths, const std::string& text) {
  Hooks h = hooks();
  if (!h.Share) return ErrNotHere;
  // Text alone can be shared only if the platform takes text and it is not blank: no paths with "
  // " gives ErrNothingToShare. The text is trimmed for this test only and reaches the hook
  // unchanged.
  if (paths.empty() && !(h.ShareText && !trim(text).empty())) return ErrNothingToShare;
  VELMORA_TRY(exportable(paths));
  return h.Share(paths, text);
}

namespace {
// For methods that return only a status: an error passes through, and success becomes a JSON null.
base::Result<base::Json> none(base::Status st) {
  if (!st.ok()) return st.error();
  return base::Json(nullptr);
}
// The ToJson methods build base::OrderedJson but a binding returns base::Json; writing the text
// and parsing it converts one into the other.
base::Json plain(const base::OrderedJson& j) { return base::Json::parse(j.dump()); }
}  // namespace

// The handlers capture `this`, so the System must outlive every call made through the bindings. A
// bad argument returns its error before the method behind it is called.
void System::Register(Bindings& b) {
  const std::string o = "System";
  b.Register(o, "LinkTo", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    uint64_t line = 0;
    // The line is optional: left out or null it stays 0, but any other value that is not a valid
    // number is an error.
    if (a.size() > 1 && !a[1].is_null()) {
      VELMORA_ASSIGN_OR_RETURN(line, ArgUint(a, 1));
    }
    VELMORA_ASSIGN_OR_RETURN(std::string link, LinkTo(room, line));
    return base::Json(link);
  });
  b.Register(o, "TakeLink", [this](const base::Json&) -> base::Result<base::Json> { return plain(TakeLink().ToJson()); });
  b.Register(o, "LinkWaiting", [this](const base::Json&) -> base::Result<base::Json> { return base::Json(LinkWaiting()); });
  b.Register(o, "SystemSettings",
             [this](const base::Json&) -> base::Result<base::Json> { return plain(SystemSettings().ToJson()); });
  b.Register(o, "SaveSystemSettings", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(base::Json j, Arg(a, 0));
    VELMORA_ASSIGN_OR_RETURN(SystemSettingsRecord s, SystemSettingsRecord::FromJson(j));
    return none(SaveSystemSettings(s));
  });
  b.Register(o, "CloseChoice", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string c, ArgString(a, 0));
    return none(CloseChoice(c));
  });
  b.Register(o, "SetUnread", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(int64_t n, ArgInt(a, 0));
    SetUnread(n);
    return base::Json(nullptr);
  });
  b.Register(o, "QuitNow", [this](const base::Json&) -> base::Result<base::Json> {
    QuitNow();
    return base::Json(nullptr);
  });
  b.Register(o, "ExportCaps", [this](const base::Json&) -> base::Result<base::Json> { return plain(ExportCaps()); });
  b.Register(o, "LinkOpen", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string id, ArgString(a, 0));
    return Done(LinkOpen(id));
  });
  b.Register(o, "OpenFile", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string p, ArgString(a, 0));
    return none(OpenFile(p));
  });
  b.Register(o, "OpenFileWith", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string p, ArgString(a, 0));
    return none(OpenFileWith(p));
  });
  // Shared by CopyFiles and ShareFiles. The paths are required, while a text that is missing or
  // not a string simply stays empty.
  auto pathsAndText = [](const base::Json& a, std::vector<std::string>& paths, std::string& text) -> base::Status {
    auto p = ArgStrings(a, 0);
    if (!p.ok()) return p.error();
    paths = *p;
    if (a.size() > 1 && a[1].is_string()) text = a[1].get<std::string>();
    return base::Status::Ok();
  };
  // Captures pathsAndText by value, because the handler lives on after Register has returned.
  b.Register(o, "CopyFiles", [this, pathsAndText](const base::Json& a) -> base::Result<base::Json> {
    std::vector<std::string> paths;
    std::string text;
    VELMORA_TRY(pathsAndText(a, paths, text));
    return none(CopyFiles(paths, text));
  });
  b.Register(o, "ShareFiles", [this, pathsAndText](const base::Json& a) -> base::Result<base::Json> {
    std::vector<std::string> paths;
    std::string text;
    VELMORA_TRY(pathsAndText(a, paths, text));
    return none(ShareFiles(paths, text));
  });
  b.Register(o, "TakeShare", [this](const base::Json&) -> base::Result<base::Json> { return plain(TakeShare().ToJson()); });
  b.Register(o, "ShareWaiting", [this](const base::Json&) -> base::Result<base::Json> { return base::Json(ShareWaiting()); });
  b.Register(o, "ClipboardFiles", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto files, ClipboardFiles());
    // Wrapped in a Shared only to give the files the same JSON form as TakeShare. "files" is there
    // even for an empty list, so the page gets an array in every successful case.
    Shared s;
    s.Files = files;
    return plain(s.ToJson())["files"];
  });
}

}  // namespace velmora::desktop
