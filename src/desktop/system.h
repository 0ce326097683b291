// The System host: the object bound to the page that stands for the window and the operating
// system. It keeps "window.json", holds the hooks the shell hands over, turns deep links into
// pending links for the page, decides what closing the window does, feeds the tray and locks the
// account when the session locks or the machine suspends.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "desktop/app_port.h"
#include "desktop/bindings.h"
#include "desktop/emitter.h"
#include "desktop/hooks.h"
#include "desktop/link.h"
#include "desktop/prefs.h"

namespace velmora::desktop {

struct DraftFile {
  std::string Path;
  std::string Name;
  int64_t Size = 0;
};

struct Shared {
  std::vector<DraftFile> Files;
  std::vector<std::string> Skipped;
  bool empty() const { return Files.empty() && Skipped.empty(); }
  base::OrderedJson ToJson() const;
};

struct SystemSettingsRecord {
  std::string Platform;
  bool Tray = false;
  bool Scheme = false;
  std::string CloseAction;
  bool NotifyPreview = false;
  bool LockWithOS = false;
  bool Badge = false;
  bool SendTo = false;
  bool HasSendTo = false;
  base::OrderedJson ToJson() const;
  static base::Result<SystemSettingsRecord> FromJson(const base::Json& j);
};

inline const base::Error ErrUnknownChoice = base::Error::New("неизвестный выбор");
inline const base::Error ErrCloseAction = base::Error::New("закрытие окна: ask, tray или quit");
inline const base::Error ErrNotHere = base::Error::New("на этом компьютере так нельзя");
inline const base::Error ErrTooManyFiles = base::Error::New("слишком много файлов за раз");
inline const base::Error ErrNothingToShare = base::Error::New("нечем поделиться");
inline const base::Error ErrNoFiles = base::Error::New("нет файлов");
inline const base::Error ErrClipboard = base::Error::New("буфер обмена недоступен");
inline const base::Error ErrNotDownloads =
    base::Error::New("можно отдавать только файлы из папки загрузок Velmora");
inline const base::Error ErrGoneFromDownloads =
    base::Error::New("файла уже нет в папке загрузок, скачайте его снова");
inline const base::Error ErrRunnable = base::Error::New(
    "этот файл может запустить программу, поэтому Velmora его не открывает; если доверяете отправителю, "
    "откройте его сами через «Показать в папке»");

class System {
 public:
  // The clock is for the close question's 60 seconds.
  System(AppPort& app, Emitter emit, base::Clock& clock = base::SystemClock());
  // The App may outlive the host: its change hook must not call into a host that is gone.
  ~System() { app_.SetLinksChanged(nullptr); }
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // Bound to the page.
  base::Result<std::string> LinkTo(uint64_t room, uint64_t line);
  Link TakeLink();
  bool LinkWaiting();
  SystemSettingsRecord SystemSettings();
  base::Status SaveSystemSettings(const SystemSettingsRecord& s);
  base::Status CloseChoice(const std::string& choice);
  void SetUnread(int64_t count);
  void QuitNow() { Quit(); }
  base::OrderedJson ExportCaps();
  base::Status OpenFile(const std::string& path);
  base::Status OpenFileWith(const std::string& path);
  // Opens a finished file-link download with its program; never one that may run a program.
  base::Status LinkOpen(const std::string& id);
  base::Status CopyFiles(const std::vector<std::string>& paths, const std::string& text);
  base::Status ShareFiles(const std::vector<std::string>& paths, const std::string& text);
  Shared TakeShare();
  bool ShareWaiting();
  base::Result<std::vector<DraftFile>> ClipboardFiles();

  // Adds every bound method above to the registry under "System".
  void Register(Bindings& b);

  // What the Host forwards.
  void SetHooks(Hooks h);
  std::optional<Geometry> Window();
  void SaveWindow(int x, int y, int w, int h, bool maximised);
  void OpenURL(const std::string& text);
  void NotificationClicked(uint64_t room, uint64_t line);
  void queue(const Link& link);
  void Command(const std::string& word);
  void Quit();
  bool BeforeClose();
  void SystemLocked();
  void StatusChanged();
  std::pair<std::string, std::string> Compose(const struct Notice& n);
  void ShareIn(const std::vector<std::string>& paths, const std::string& base);
  void ApplySendTo();

  AppPort& app() { return app_; }

 private:
  base::Status save();  // under mu_
  void indicate();
  Hooks hooks();
  base::Status exportable(const std::vector<std::string>& paths);
  // Tells the App which disk paths the page now holds from us.
  void handOver(const std::vector<DraftFile>& files);

  AppPort& app_;
  std::string path_;
  Emitter emit_;
  base::Clock& clock_;
  std::mutex mu_;
  Hooks h_;
  osPrefs prefs_;
  std::optional<Link> pending_;
  Shared share_;
  base::TimePoint asked_{};
  bool quitting_ = false;
  int unread_ = 0;
};

// Command-line paths to share: everything after "--send", else the absolute paths that are neither
// switches nor links.
std::pair<std::vector<std::string>, bool> SendArgs(const std::vector<std::string>& args);
// Whether a file name ends in an extension that can run a program.
bool Runnable(const std::string& name);
// The base name made safe to show and to use as a file name.
std::string safeName(const std::string& name);

}  // namespace velmora::desktop
