#include "native/scheme.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "native/icon.h"

namespace velmora::native {

namespace {

std::string executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? "" : p.string();
}

// The escapes of a desktop file's string values.
std::string fileEscape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == ' ' && i == 0) out += "\\s";
    else out.push_back(c);
  }
  return out;
}

// Writes beside the target and renames, so no reader sees half a file.
bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return false;
  auto tmp = path;
  tmp += ".new";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(bytes.data(), std::streamsize(bytes.size()));
    f.close();
    if (!f) return false;
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) std::filesystem::remove(tmp, ec);
  return !ec;
}

}  // namespace

std::string desktopExec(const std::string& exe) {
  std::string quoted = "\"";
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
    if (c == '%') quoted.push_back('%');
  }
  quoted += "\"";
  // GIO hides an entry whose first word names no program, and it checks that word before it turns
  // "%%" into "%": a path holding "%" would never be found. Such a path is started through env.
  if (exe.find('%') != std::string::npos) quoted = "env " + quoted;
  return fileEscape(quoted) + " %u";
}

bool registerScheme(const std::string& exe, const std::string& dataHome) {
  if (exe.empty() || dataHome.empty()) return false;
  namespace fs = std::filesystem;
  bool ok = true;
  for (const auto& png : IconPNGs()) {
    std::string size = std::to_string(png.Size);
    ok = writeFile(fs::path(dataHome) / "icons" / "hicolor" / (size + "x" + size) / "apps" / (std::string(kIconName) + ".png"),
                   std::string(reinterpret_cast<const char*>(png.Data), png.Bytes)) && ok;
  }
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Velmora\n"
      "Exec=" + desktopExec(exe) + "\n"
      "Icon=" + kIconName + "\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType=x-scheme-handler/velmora;\n";
  if (!writeFile(fs::path(dataHome) / "applications" / kDesktopId, entry)) return false;
  GDesktopAppInfo* app = g_desktop_app_info_new(kDesktopId);
  if (!app) return false;
  GError* err = nullptr;
  gboolean set = g_app_info_set_as_default_for_type(G_APP_INFO(app), "x-scheme-handler/velmora", &err);
  if (err) g_error_free(err);
  g_object_unref(app);
  return ok && set;
}

bool RegisterScheme() { return registerScheme(executable(), g_get_user_data_dir()); }

}  // namespace velmora::native
