/*
 * Finds, installs and starts a new version of the desktop program. CheckUpdate leaves a found
 * release in pending, InstallUpdate downloads it next to the program, puts it in place and records
 * its version in ready, and RestartToUpdate starts it and quits this process. The mutex mu guards
 * pending, ready and cancel, and is not held during network or disk work. Errors from the update
 * source are tagged on their way through the fetch wrappers, so that explainDesktopUpdate can tell
 * a silent server from a release that failed its checks.
 */
#include "desktop/updates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/format.h"
#include "base/version.h"
#include "desktop/app.h"
#include "native/spawn.h"
#include "update/install.h"
#include "update/os_error.h"

namespace velmora::desktop {
namespace {

constexpr const char* kArtifactName = "velmora-desktop";

std::string programVersion() { return std::string("v") + base::kProgramVersion; }

// A failure seen while the context was already done also counts as the context's reason: a
// cancelled or timed-out transfer may end with the transport's own words.
base::Error withContext(const base::Error& err, const base::Context& ctx) {
  base::Error why = ctx.Err();
  // A live context, or an error that already carries the reason, needs nothing added.
  if (why.ok() || err.Is(why)) return err;
  // The text stays the transport's, but both errors can now be found with Is: a dropped connection
  // after the time limit also counts as ErrDeadlineExceeded and is explained as a server that
  // doesn't answer.
  return base::Error::Wrap(err.Text(), {err, why});
}

// The explained form of a failure; the two texts the page may test keep their identity.
base::Error explained(const base::Error& err) {
  if (err.Is(ErrUpdateLocked)) return ErrUpdateLocked;
  if (err.Is(base::ErrCanceled)) return ErrUpdateCanceled;
  return base::Error::New(explainDesktopUpdate(err));
}

}  // namespace

// The page gets enabled, current and available in every answer; the other keys are left out when
// empty or zero.
base::OrderedJson UpdateInfo::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["enabled"] = Enabled;
  if (!Reason.empty()) j["reason"] = Reason;
  j["current"] = Current;
  j["available"] = Available;
  if (!Version.empty()) j["version"] = Version;
  if (!Notes.empty()) j["notes"] = Notes;
  if (Size != 0) j["size"] = Size;
  if (!Released.empty()) j["released"] = Released;
  if (!Ready.empty()) j["ready"] = Ready;
  return j;
}

base::OrderedJson UpdateProgress::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["version"] = Version;
  j["done"] = Done;
  j["total"] = Total;
  return j;
}

// Tags an error as coming from the update source while keeping its text. The inner error stays as
// the cause, so a cancellation underneath can still be recognised.
base::Error fetchError(base::Error inner) {
  std::string text = inner.Text();
  return base::Error::WithDetail(std::move(text), updateFetchError{inner}, {inner});
}

base::Result<std::unique_ptr<update::Reader>> updateFetchSource::Open(const base::Context& ctx,
                                                                      std::string_view name) {
  auto r = inner_->Open(ctx, name);
  if (!r.ok()) return fetchError(r.error());
  // Opening may succeed and the transfer fail later, so the reader is wrapped too and tags its own
  // errors.
  return std::unique_ptr<update::Reader>(std::make_unique<updateFetchReader>(std::move(r).value()));
}

base::Result<size_t> updateFetchReader::Read(std::span<uint8_t> buf) {
  auto n = inner_->Read(buf);
  if (!n.ok()) return fetchError(n.error());
  return n;
}

// The first match wins, so the order matters. Cancellation is tested before the fetch tag, because
// a cancelled download can carry both, and permission before PathError, so an error matching both
// gets the advice about rights instead of disk space.
std::string explainDesktopUpdate(const base::Error& err) {
  if (err.Is(ErrUpdateLocked)) return ErrUpdateLocked.Text();
  if (err.Is(base::ErrCanceled)) return ErrUpdateCanceled.Text();
  if (err.Is(base::ErrDeadlineExceeded) || err.As<updateFetchError>()) {
    return "сервер обновлений не отвечает или на нём ещё нет выпуска, попробуйте позже";
  }
  if (err.Is(update::ErrNoBuild)) return "в новой версии нет сборки окна для этого компьютера, обновите его вручную";
  if (err.Is(base::ErrPermission)) {
    return "нет прав на запись в папку программы: обновите Velmora вручную или запустите её из папки, куда можно "
           "писать";
  }
  if (err.As<update::PathError>()) return "не удалось записать новую версию рядом с программой: возможно, мало места на диске";
  // Reached by any error that no test above matched, so a new kind of failure gets this text until
  // it has a branch of its own.
  return "обновление не прошло проверку подписи и не установлено, сообщите администратору";
}

// The caller must hold mu. The reasons are tried in order and the first that applies is shown. A
// pending release is reported only when updating is enabled, but ready is reported either way.
UpdateInfo Updates::stateLocked() {
  UpdateInfo info;
  info.Current = programVersion();
  if (os != "windows" && os != "linux" && os != "darwin") {
    info.Reason = "На этой системе окно обновляется вручную.";
  } else if (keys.empty()) {
    info.Reason = "В этой сборке нет ключа обновлений: её обновляют только вручную.";
  } else if (!update::ParseVersion(info.Current).ok()) {
    info.Reason = "Это сборка для разработки: она не обновляется сама.";
  } else {
    info.Enabled = true;
  }
  info.Ready = ready;
  if (info.Enabled && pending) {
    info.Available = true;
    info.Version = pending->Manifest.Version;
    info.Notes = pending->Manifest.Notes;
    info.Released = pending->Manifest.Released;
    info.Size = pending->Artifact.Size;
  }
  return info;
}

UpdateInfo Updates::UpdateState() {
  std::lock_guard l(mu);
  return stateLocked();
}

// Built anew for each check or installation, so the source is asked every time; with the account
// locked since the last call this fails with ErrUpdateLocked.
base::Result<update::Updater> Updates::updater() {
  if (!source) return base::Error::New("update: no update source");
  VELMORA_ASSIGN_OR_RETURN(std::shared_ptr<update::Source> src, source());
  VELMORA_ASSIGN_OR_RETURN(update::Updater u,
                           update::New(std::make_shared<updateFetchSource>(std::move(src)), kArtifactName));
  u.Keys = keys;
  u.OS = os;
  u.Arch = arch;
  return u;
}

std::pair<UpdateInfo, base::Status> Updates::CheckUpdate() {
  UpdateInfo before = UpdateState();
  if (!before.Enabled) return {before, base::Status::Ok()};
  auto u = updater();
  if (!u.ok()) return {before, explained(u.error())};
  auto [ctx, stop] = base::Context::WithTimeout(base::Context::Background(), base::SystemClock(), checkLimit);
  auto found = u->Check(ctx);
  // The context must be read before stop() below: stopping cancels it, and every failure would
  // then look like a cancellation.
  base::Error why = found.ok() ? base::Error() : withContext(found.error(), ctx);
  stop();
  if (!why.ok()) return {before, explained(why)};
  std::lock_guard l(mu);
  std::optional<update::Release> rel = std::move(found).value();
  // After an installation this process still runs the old version, so the check finds the same
  // release again; it is not offered a second time while it waits for a restart. An empty result
  // also clears an earlier pending release.
  if (rel && rel->Manifest.Version == ready) rel.reset();
  pending = std::move(rel);
  return {stateLocked(), base::Status::Ok()};
}

base::Result<std::pair<std::string, std::string>> Updates::target() {
  if (!exe) return base::Error::New("update: no executable");
  VELMORA_ASSIGN_OR_RETURN(std::string path, exe());
  if (os != "darwin") return std::pair<std::string, std::string>{path, "bin"};
  std::filesystem::path p(path);
  std::filesystem::path macos = p.parent_path();
  // Two levels above the MacOS folder: for X.app/Contents/MacOS/prog the parent is MacOS, then
  // Contents, then X.app, which is replaced as a whole.
  std::filesystem::path bundle = macos.parent_path().parent_path();
  if (macos.filename() != "MacOS" || bundle.extension() != ".app") {
    return base::Error::New("Velmora запущена не из приложения Velmora.app, обновите её вручную");
  }
  return std::pair<std::string, std::string>{bundle.string(), "app.tar.gz"};
}

std::pair<UpdateInfo, base::Status> Updates::InstallUpdate() {
  update::Release rel;
  base::Context ctx = base::Context::Background();
  {
    std::lock_guard l(mu);
    if (!pending) return {stateLocked(), ErrUpdateNothingPending};
    // A set cancel function doubles as the mark of a running installation. It is tested and set
    // under one lock, so two calls can't both start.
    if (cancel) return {stateLocked(), ErrUpdateBusy};
    auto [c, stop] = base::Context::WithCancel(base::Context::Background());
    ctx = c;
    cancel = stop;
    // A copy, because a check during the download may replace or clear pending.
    rel = *pending;
  }
  std::string downloaded;
  // Every way out cancels the context, ends the "downloading" state and removes a download that
  // was not moved into place.
  struct finish {
    Updates& u;
    std::string& file;
    ~finish() {
      base::CancelFunc stop;
      {
        std::lock_guard l(u.mu);
        // Taken out under the lock but called after it is released, so the cancellation doesn't
        // run while mu is held.
        stop = std::move(u.cancel);
        u.cancel = nullptr;
      }
      if (stop) stop();
      if (!file.empty()) ::unlink(file.c_str());
    }
  } guard{*this, downloaded};
  // Locks mu through UpdateState, so it must not be called while this function holds the lock.
  auto fail = [&](base::Error err) -> std::pair<UpdateInfo, base::Status> { return {UpdateState(), err}; };

  auto where = target();
  if (!where.ok()) return fail(where.error());
  const auto& [path, format] = *where;
  // Compared before the download, so a release in the wrong form costs no traffic.
  if (rel.Artifact.Format != format) {
    return fail(base::Errorf("в выпуске %s сборка окна в неожиданном виде, сообщите администратору", rel.Manifest.Version));
  }
  auto u = updater();
  if (!u.ok()) return fail(explained(u.error()));
  // Starts below zero so that the first call, at 0 percent, is reported too.
  int last = -1;
  u->Progress = [&, version = rel.Manifest.Version](int64_t done, int64_t total) {
    // Events are sent only when the whole percent changes: 1500 of 200000 is still 0, 2000 gives
    // 1. An unknown total counts as 0 and avoids dividing by zero.
    int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
    if (percent == last) return;
    last = percent;
    if (emit) emit("update.progress", base::Json(UpdateProgress{version, done, total}.ToJson()));
  };
  // The download goes into the program's own folder, so that it lies beside the file or bundle it
  // replaces.
  std::string dir = std::filesystem::path(path).parent_path().string();
  auto got = u->Download(ctx, rel, dir);
  if (!got.ok()) return fail(explained(withContext(got.error(), ctx)));
  downloaded = *got;
  if (format == "app.tar.gz") {
    auto done = update::InstallAppBundle(path, downloaded);
    if (!done.ok()) return fail(explained(done.error()));
  } else {
    // The execute bits are set before the swap, so the program's path never holds a file that
    // can't be started.
    if (::chmod(downloaded.c_str(), 0755) != 0) return fail(explained(update::osError("chmod", downloaded, errno)));
    base::Status st = update::ReplaceExecutable(path, downloaded, "");
    if (!st.ok()) return fail(explained(st.error()));
  }
  // Declared after guard and so released before guard's destructor locks mu again; held across
  // both changes, it keeps the version from showing as available and ready at once.
  std::lock_guard l(mu);
  ready = rel.Manifest.Version;
  pending.reset();
  return {stateLocked(), base::Status::Ok()};
}

void Updates::CancelUpdate() {
  std::lock_guard l(mu);
  // Only signals: cancel stays set until InstallUpdate has unwound, and until then another
  // installation is answered with ErrUpdateBusy. Without a running one nothing happens.
  if (cancel) cancel();
}

base::Status Updates::RestartToUpdate() {
  {
    std::lock_guard l(mu);
    if (ready.empty()) return ErrUpdateNotInstalled;
  }
  VELMORA_ASSIGN_OR_RETURN(auto where, target());
  std::string handOver = "--after-update=" + std::to_string(::getpid());
  base::Status st;
  if (!start) {
    st = base::Error::New("update: no way to start a program");
  } else if (os == "darwin") {
    // On macOS the bundle is opened through the system; -n asks for a new instance although this
    // one still runs, and what follows --args goes to the program. restartArgs are passed only on
    // the other systems.
    st = start("open", {"-n", where.first, "--args", handOver});
  } else {
    std::vector<std::string> args{handOver};
    args.insert(args.end(), restartArgs.begin(), restartArgs.end());
    st = start(where.first, args);
  }
  if (!st.ok()) return base::Errorf("не удалось запустить новую версию, откройте Velmora заново: %w", st.error());
  // Quits only after a successful start, so a failed one leaves the user with the running program.
  if (quit) quit();
  return base::Status::Ok();
}

void Updates::Register(Bindings& b) {
  const std::string o = "Updates";
  // On failure only the error reaches the page; the state returned beside it is dropped. The
  // handlers below capture this object, so it must outlive the bindings' use of them.
  auto answer = [](const std::pair<UpdateInfo, base::Status>& r) -> base::Result<base::Json> {
    if (!r.second.ok()) return r.second.error();
    return base::Json(r.first.ToJson());
  };
  b.Register(o, "UpdateState", [this](const base::Json&) -> base::Result<base::Json> { return base::Json(UpdateState().ToJson()); });
  b.Register(o, "CheckUpdate", [this, answer](const base::Json&) { return answer(CheckUpdate()); });
  b.Register(o, "InstallUpdate", [this, answer](const base::Json&) { return answer(InstallUpdate()); });
  b.Register(o, "CancelUpdate", [this](const base::Json&) -> base::Result<base::Json> {
    CancelUpdate();
    return base::Json();
  });
  b.Register(o, "RestartToUpdate", [this](const base::Json&) -> base::Result<base::Json> { return Done(RestartToUpdate()); });
}

// The app is kept as a plain pointer here and in the source callback, so it must outlive the
// returned object.
std::unique_ptr<Updates> NewUpdates(App& app, Emitter emit, std::function<void()> quit) {
  auto u = std::make_unique<Updates>();
  u->app = &app;
  u->emit = std::move(emit);
  u->quit = std::move(quit);
  u->os = base::kPlatformOS;
  u->arch = base::kPlatformArch;
  // Resolved once, at start: after an installation the running file is named ".old", and the
  // system's link to the running executable follows that rename, while the restart must start
  // the new file at the program's own path.
  u->exe = [path = update::Executable()] { return path; };
  u->source = [a = &app]() -> base::Result<std::shared_ptr<update::Source>> {
    // Tested at each call, so locking the account later also stops new checks and installations.
    if (!a->Status().Unlocked) return ErrUpdateLocked;
    return a->UpdateSource();
  };
  u->start = [](const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return native::Start(argv);
  };
  // Keys that don't parse leave the list empty, and stateLocked then reports updates as disabled.
  if (auto k = update::ParseKeys(update::builtinKeyText()); k.ok()) u->keys = std::move(k).value();
  // The previous executable that the last installation kept aside is no longer running.
  if (u->os != "darwin") {
    if (auto path = u->exe(); path.ok()) update::CleanupOld(*path);
  }
  return u;
}

}  // namespace velmora::desktop
