/*
 * Hands files to GIO, the file manager, zenity and xclip, and turns each outcome into a status or
 * a value. The file manager and the clipboard speak in file URIs, so ShowInFolder encodes with
 * FileURI and ClipboardFiles decodes with PathFromURI. The outside programs are looked up first,
 * and their exit codes then tell an empty answer from a failure.
 */
#include "native/files.h"

#include <filesystem>
#include <sstream>

#include "base/format.h"
#include "native/dbus.h"
#include "native/spawn.h"

#include <gio/gio.h>

namespace velmora::native {

base::Status Open(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* err = nullptr;
  GAppInfo* app = g_file_query_default_handler(file, nullptr, &err);
  if (err) g_error_free(err);
  bool launched = false;
  if (app) {
    // A one-element list on the stack is enough, as GIO only reads it during the launch; `file`
    // must stay referenced until then, so it is released afterwards.
    GList files{file, nullptr, nullptr};
    err = nullptr;
    launched = g_app_info_launch(app, &files, nullptr, &err);
    if (err) g_error_free(err);
    g_object_unref(app);
  }
  g_object_unref(file);
  if (!launched) return ErrNoProgram;
  return base::Status::Ok();
}

std::string FileURI(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      // The high four bits pick the first digit and the low four the second: a space, 0x20,
      // becomes %20. Text outside ASCII is encoded byte by byte, so one Cyrillic letter in UTF-8
      // gives two such groups.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string PathFromURI(const std::string& uri) {
  if (uri.rfind("file://", 0) != 0) return "";
  std::string rest = uri.substr(7);
  if (!rest.empty() && rest[0] != '/') {
    size_t slash = rest.find('/');  // "file://host/path": only the local host is ours
    std::string host = rest.substr(0, slash);
    if (host != "localhost" || slash == std::string::npos) return "";
    rest = rest.substr(slash);
  }
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    // A percent sign without two hex digits after it is kept as it stands, so stoi below is not
    // given text it would throw on.
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      out.push_back(char(std::stoi(rest.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(rest[i]);
    }
  }
  return out;
}

base::Status ShowInFolder(const std::string& path) {
  if (auto bus = SessionBus(); bus.ok()) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", FileURI(path).c_str());
    auto r = Call(bus->get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                  "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, 3000);
    if (r.ok()) return base::Status::Ok();
  }
  // Without a session bus, or when the call fails or takes over 3 seconds, the user still gets the
  // folder, though with nothing selected.
  return Open(std::filesystem::path(path).parent_path().string());
}

bool CanPick() { return !FindProgram("zenity").empty(); }

namespace {
base::Result<std::string> zenity(std::vector<std::string> args) {
  if (!CanPick()) return ErrNotAvailable;
  args.insert(args.begin(), "zenity");
  VELMORA_ASSIGN_OR_RETURN(RunResult r, Run(args));
  if (r.ExitCode == 1) return std::string();  // cancelled
  if (r.ExitCode != 0) return base::Errorf("native: file dialog failed (%d)", r.ExitCode);
  while (!r.Out.empty() && (r.Out.back() == '\n' || r.Out.back() == '\r')) r.Out.pop_back();
  return r.Out;
}
}  // namespace

base::Result<std::string> PickFile(const std::string& title) {
  return zenity({"--file-selection", "--title=" + title});
}

base::Result<std::string> PickFolder(const std::string& title) {
  return zenity({"--file-selection", "--directory", "--title=" + title});
}

bool CanReadClipboardFiles() { return !FindProgram("xclip").empty(); }

base::Result<std::vector<std::string>> ClipboardFiles() {
  if (!CanReadClipboardFiles()) return ErrNotAvailable;
  // A clipboard without a file list (text only, or no owner at all) holds no files; xclip fails on
  // a target the owner does not offer, so the offered targets are asked first.
  VELMORA_ASSIGN_OR_RETURN(RunResult targets, Run({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}));
  if (targets.ExitCode != 0) return std::vector<std::string>{};
  bool offered = false;
  {
    std::stringstream ts(targets.Out);
    std::string t;
    while (std::getline(ts, t)) offered = offered || t == "text/uri-list" || t == "text/uri-list\r";
  }
  if (!offered) return std::vector<std::string>{};
  VELMORA_ASSIGN_OR_RETURN(RunResult r, Run({"xclip", "-selection", "clipboard", "-o", "-t", "text/uri-list"}));
  if (r.ExitCode != 0) return base::Errorf("native: clipboard: xclip exited with %d", r.ExitCode);
  std::vector<std::string> out;
  std::stringstream ss(r.Out);
  std::string line;
  while (std::getline(ss, line)) {
    // The text/uri-list format ends its lines with CRLF, of which getline removes only the LF, and
    // marks comment lines with #.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Entries that are not local files, such as http links, come back empty and are dropped.
    std::string p = PathFromURI(line);
    if (!p.empty()) out.push_back(p);
  }
  return out;
}

}  // namespace velmora::native
