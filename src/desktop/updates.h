// Self-update from the window: the object bound to the page as "Updates". It checks the account's
// server for a newer signed release, downloads and installs it beside the running executable,
// reports progress, turns failures into the texts the page shows, and restarts into the new
// version. Manifests, signatures and the download itself are the updater's work (src/update/).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "desktop/bindings.h"
#include "desktop/emitter.h"
#include "update/manifest.h"
#include "update/source.h"
#include "update/updater.h"

namespace velmora::desktop {

class App;

inline const base::Error ErrUpdateLocked = base::Error::New("разблокируйте Velmora, чтобы проверить обновления");
inline const base::Error ErrUpdateCanceled = base::Error::New("загрузка обновления отменена");
inline const base::Error ErrUpdateNothingPending = base::Error::New("сначала проверьте, есть ли обновление");
inline const base::Error ErrUpdateBusy = base::Error::New("обновление уже загружается");
inline const base::Error ErrUpdateNotInstalled = base::Error::New("обновление ещё не установлено");

// The self-update state as the page sees it.
struct UpdateInfo {
  bool Enabled = false;
  std::string Reason;
  std::string Current;
  bool Available = false;
  std::string Version;
  std::string Notes;
  int64_t Size = 0;
  std::string Released;
  std::string Ready;
  base::OrderedJson ToJson() const;
};

// The payload of "update.progress".
struct UpdateProgress {
  std::string Version;
  int64_t Done = 0;
  int64_t Total = 0;
  base::OrderedJson ToJson() const;
};

// Marks a failure of opening or reading the update source, so that it reads as "the server does
// not answer" and not as a failed verification. The error keeps the inner text and wraps it.
struct updateFetchError {
  base::Error Inner;
};
base::Error fetchError(base::Error inner);

// A source whose every failure, and every failed read of what it opened, is a fetch error.
class updateFetchSource : public update::Source {
 public:
  explicit updateFetchSource(std::shared_ptr<update::Source> inner) : inner_(std::move(inner)) {}
  base::Result<std::unique_ptr<update::Reader>> Open(const base::Context& ctx, std::string_view name) override;

 private:
  std::shared_ptr<update::Source> inner_;
};

class updateFetchReader : public update::Reader {
 public:
  explicit updateFetchReader(std::unique_ptr<update::Reader> inner) : inner_(std::move(inner)) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override;

 private:
  std::unique_ptr<update::Reader> inner_;
};

// The Russian text of a failed check or installation.
std::string explainDesktopUpdate(const base::Error& err);

using StartFunc = std::function<base::Status(const std::string& program, const std::vector<std::string>& args)>;

class Updates {
 public:
  // Bound to the page.
  UpdateInfo UpdateState();
  // Both give the state to draw whether or not they fail.
  std::pair<UpdateInfo, base::Status> CheckUpdate();
  std::pair<UpdateInfo, base::Status> InstallUpdate();
  void CancelUpdate();
  base::Status RestartToUpdate();

  // Adds the bound methods under "Updates".
  void Register(Bindings& b);

  // Asked for the account's status by `source`; may be null when `source` is replaced.
  App* app = nullptr;
  Emitter emit;
  std::function<void()> quit;
  std::string os;
  std::string arch;
  std::function<base::Result<std::string>()> exe;
  std::function<base::Result<std::shared_ptr<update::Source>>()> source;
  StartFunc start;
  // The trusted update-signing keys: the build's own, and in test builds those a run names.
  std::vector<update::PublicKey> keys;
  // Arguments passed on to the new process after the hand-over argument (test builds only).
  std::vector<std::string> restartArgs;
  // How long a check may take.
  std::chrono::milliseconds checkLimit{std::chrono::seconds(60)};

 private:
  base::Result<update::Updater> updater();
  // The path to replace and the artifact format it takes.
  base::Result<std::pair<std::string, std::string>> target();
  UpdateInfo stateLocked();

  std::mutex mu;
  std::optional<update::Release> pending;
  base::CancelFunc cancel;
  std::string ready;
};

// The object the program binds: platform from the build, the running executable, the App's update
// source while unlocked, detached process start; removes the previous executable's ".old" copy.
std::unique_ptr<Updates> NewUpdates(App& app, Emitter emit, std::function<void()> quit);

}  // namespace velmora::desktop
