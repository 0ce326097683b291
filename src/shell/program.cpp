#include "shell/program.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>

#include "client/client.h"
#include "desktop/app.h"
#include "desktop/app_port.h"
#include "desktop/bindings.h"
#include "desktop/calls.h"
#include "desktop/host.h"
#include "desktop/placement.h"
#include "desktop/system.h"
#include "native/clipboard.h"
#include "native/files.h"
#include "native/keep_awake.h"
#include "native/logind.h"
#include "native/notify.h"
#include "native/portal.h"
#include "native/scheme.h"
#include "native/tray.h"
#include "native/wait_exit.h"
#include "shell/assets.h"
#include "shell/instance.h"
#include "shell/update_setup.h"
#include "shell/window.h"

namespace velmora::shell {

namespace {
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string workingDir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? "" : p.string();
}
}  // namespace

std::vector<std::string> linkArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    std::string l = lower(a);
    if (l.size() > 7 && l.rfind("velmora:", 0) == 0) out.push_back(a);
  }
  return out;
}

bool TestChromiumFlag(const std::string& flag) {
  static const char* const exact[] = {"--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                                      "--allow-loopback-in-peer-connection"};
  for (const char* e : exact)
    if (flag == e) return true;
  const std::string file = "--use-file-for-fake-audio-capture=";
  return flag.size() > file.size() && flag.rfind(file, 0) == 0;
}

int WaitAfterUpdate(const std::vector<std::string>& args, base::Clock& clock) {
  const std::string prefix = "--after-update=";
  for (const auto& a : args) {
    if (a.rfind(prefix, 0) != 0) continue;
    std::string rest = a.substr(prefix.size());
    // Only a plain decimal id names the replaced process; anything else is skipped, not guessed at.
    if (rest.empty() || rest.size() > 9 || rest.find_first_not_of("0123456789") != std::string::npos) continue;
    int pid = std::stoi(rest);
    if (pid <= 0) continue;
    native::waitExit(pid, std::chrono::seconds(20), clock);
    return pid;
  }
  return 0;
}

std::string anyString(const std::string& raw) {
  auto j = base::ParseJson(raw);
  if (!j.ok()) return raw;  // D-Bus hands the data as text already
  if (j->is_string()) return j->get<std::string>();
  if (j->is_number()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", j->get<double>());
    return buf;
  }
  return "";
}

void setPlatformOptions(desktop::AppOptions& o, bool canPick) {
  if (canPick) {
    o.Pick = native::PickFile;
    o.PickDir = native::PickFolder;
  }
  o.KeepAwake = native::KeepAwake;
}

int RunProgram(const std::vector<std::string>& args) {
  // 1. The replaced executable must be gone before this one takes the account.
  WaitAfterUpdate(args);

  // 2. The client's name and its file-link flag, before anything can connect.
  client::ClientName = "velmora-desktop";
  client::ReceivesFileLinks = true;

  std::string statePath = desktop::DefaultStatePath();
  std::string home = std::filesystem::path(statePath).parent_path().string();
  std::string cwd = workingDir();

  // One instance per account folder; a second launch hands over its arguments and leaves. Taken
  // before anything touches the account folder or the browser profile.
  bool handedOver = false;
  auto instance = SingleInstance::Acquire(home, "com.tarvesk.velmora", args, cwd, handedOver);
  if (handedOver) return 0;
  if (!instance.ok()) {
    std::fprintf(stderr, "velmora: %s\n", instance.error().Text().c_str());
    return 1;
  }

  // 3. The window context slot: empty until the window starts; events before that are dropped.
  std::atomic<Window*> context{nullptr};
  std::atomic<bool> notificationsAllowed{false};
  desktop::Host host;
  desktop::Emitter rawEmit = [&](const std::string& name, const base::Json& payload) {
    if (Window* w = context.load()) w->Emit(name, payload);
  };

  // 4. The calls object, with its logs beside the state file and exports in the downloads folder.
  desktop::Calls calls;
  desktop::SetCallLogDirs(calls, (std::filesystem::path(home) / "call-logs").string(), desktop::DownloadDir());

  // 5. The application object. Its emitter also tells the host after each "status" event.
  desktop::Bindings objects;
  std::unique_ptr<native::Notifier> notifier;
  // The notifier the App is given: shows a notice only when notifications are allowed.
  auto notify = [&](const desktop::Notice& n) {
    if (!notificationsAllowed || !notifier) return;
    auto [title, body] = host.Compose(n);
    std::string id = n.Count < 2 ? "m" + std::to_string(n.Line) : "summary";
    notifier->Show(id, title, body, {{"room", std::to_string(n.Room)}, {"line", std::to_string(n.Line)}})
        .IgnoreError();
  };
  Window* window = nullptr;
  desktop::AppOptions appOpts;
  appOpts.Summarize = true;
  appOpts.StatePath = statePath;
  appOpts.Emit = [&](const std::string& name, const base::Json& payload) {
    rawEmit(name, payload);
    if (name == "status") host.StatusChanged();
  };
  appOpts.Modules = {calls.Module()};
  appOpts.Notify = notify;
  appOpts.Theme = [&](const std::string& name) {
    if (Window* w = context.load()) w->SetTheme(name);
  };
  setPlatformOptions(appOpts, native::CanPick());
#ifdef VELMORA_TEST_AUTOMATION
  // Test builds: the user's-key transcription talks to a local Gemini double trusted by its CA.
  if (const char* url = std::getenv("VELMORA_TEST_GEMINI_URL"); url && *url) {
    std::string ca;
    if (const char* caPath = std::getenv("VELMORA_TEST_GEMINI_CA"); caPath && *caPath) {
      std::ifstream in(caPath);
      ca.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    appOpts.Transcriber = desktop::geminiTranscriber(url, ca);
  }
  // Test builds: two instances on one machine share a loopback "home network" for direct file links.
  if (const char* net = std::getenv("VELMORA_TEST_LINK_NET"); net && *net) {
    if (auto p = xfer::parsePrefix(std::string(net) + "/8"); p && !p->V6 && (p->Addr >> 24) == 127) {
      appOpts.LinkPlatform = desktop::fixedNets(std::make_shared<desktop::osLinks>(), {*p});
      appOpts.LinkUsable = [](uint32_t a) { return (a >> 24) == 127; };
    }
  }
#endif
  desktop::App app(std::move(appOpts));
  app.Register(objects);
  calls.Register(objects);

  // 6. The System host.
  desktop::System system(app, rawEmit);
  host.Set(&system);
  system.Register(objects);

  // 7. Self-update, bound after the System host; restarting quits through the host, without the close question.
  auto updates = MakeUpdates(app, rawEmit, [&] { host.Quit(); }, args);
  updates->Register(objects);

  // 8-11. Hooks.
  auto frameSave = [&] {
    if (Window* w = context.load()) {
      if (auto g = w->Frame()) host.SaveWindow(g->X, g->Y, g->W, g->H, g->Maximised);
    }
  };
  native::Tray tray;
  native::ClipboardOwner clipboard;
  desktop::Hooks hooks;
  hooks.Platform = "linux";
  hooks.Show = [&] {
    if (Window* w = context.load()) w->Show();
  };
  hooks.Hide = [&] {
    frameSave();
    if (Window* w = context.load()) w->Hide();
  };
  hooks.Quit = [&] {
    if (Window* w = context.load()) w->Quit();
  };
  hooks.Indicate = [&](const desktop::Indicator& i) { tray.Indicate(i.Summary(), i.Unlocked); };
  hooks.Scheme = native::RegisterScheme();
  hooks.Open = native::Open;
  if (native::HasPortal()) hooks.OpenWith = native::OpenWith;
  if (native::CanCopyFiles()) {
    hooks.CopyFiles = [&](const std::vector<std::string>& paths, const std::string& text) {
      return clipboard.CopyFiles(paths, text);
    };
  }
  if (native::CanReadClipboardFiles()) hooks.ClipboardFiles = native::ClipboardFiles;
  host.SetHooks(hooks);
  host.ApplySendTo();

  // 13-14. Links and files named on the command line wait in the host for the page.
  for (const auto& l : linkArgs(args)) host.OpenURL(l);
  if (!cwd.empty()) {
    if (auto [paths, ok] = desktop::SendArgs(args); ok) host.ShareIn(paths, cwd);
  }

  std::string profile = (std::filesystem::path(home) / "chromium").string();
  ForgetFormHistory(profile);

  // 16. The initial size from the saved frame.
  auto saved = host.Window();
  WindowOptions opts;
  desktop::InitialSize(saved, opts.Width, opts.Height);
  opts.ProfileDir = profile;
  opts.Objects = &objects;
  opts.Handler = app.MediaHandler(AssetHandler());
  opts.OnDropped = [&](const std::vector<std::string>& paths) { app.Handed(paths); };
  for (const auto& a : args) {
#ifdef VELMORA_TEST_AUTOMATION
    if (a.rfind("--automation-port=", 0) == 0) {
      opts.ExtraArgs.push_back("--remote-debugging-address=127.0.0.1");
      opts.ExtraArgs.push_back("--remote-debugging-port=" + a.substr(18));
    }
    if (a.rfind("--chromium-arg=", 0) == 0 && TestChromiumFlag(a.substr(15))) opts.ExtraArgs.push_back(a.substr(15));
#endif
    (void)a;
  }
  std::unique_ptr<native::SessionWatch> session;

  opts.OnStartup = [&] {
    context.store(window);
    // Place the window on the monitors that exist now.
    if (auto g = host.Window()) window->Place(desktop::FitWindow(*g, window->WorkAreas(), 640, 420));
    if (auto n = native::Notifier::Open(); n.ok()) {
      notifier = std::move(*n);
      notificationsAllowed = true;
      notifier->OnClick([&](const native::NoticeData& data) {
        auto num = [&](const char* key) -> uint64_t {
          auto it = data.find(key);
          if (it == data.end()) return 0;
          std::string s = anyString(it->second);
          if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 20) return 0;
          try {
            return std::stoull(s);
          } catch (const std::exception&) {
            return 0;
          }
        };
        host.NotificationClicked(num("room"), num("line"));
      });
    }
    hooks.Tray = tray.Start({[&](const std::string& word) { host.Command(word); }});
    host.SetHooks(hooks);
    host.StatusChanged();
  };
  opts.BeforeClose = [&] {
    frameSave();
    return host.BeforeClose();
  };
  opts.OnShutdown = [&] {
    app.Lock();
    tray.Stop();
    if (notifier) notifier->Cleanup();
  };

  Window w(opts);
  window = &w;
  // Suspend and the session lock lock the account, unless the user chose otherwise.
  if (auto s = native::SessionWatch::Open([&] { host.SystemLocked(); }, [&] { host.SystemLocked(); }); s.ok()) {
    session = std::move(*s);
  }
  (*instance)->Serve([&](const std::vector<std::string>& second, const std::string& dir) {
    if (hooks.Show) hooks.Show();
    for (const auto& l : linkArgs(second)) host.OpenURL(l);
    if (auto [paths, ok] = desktop::SendArgs(second); ok) host.ShareIn(paths, dir);
  });
  base::Status st = w.Run();
  context.store(nullptr);
  session.reset();
  instance->reset();
  if (!st.ok()) {
    std::fprintf(stderr, "velmora: %s\n", st.Text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace velmora::shell
