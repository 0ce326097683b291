// The program's window: Debian's Chromium started as an app window with its own profile, driven
// over the DevTools pipe. It binds the registered objects into the page, sends events in order,
// serves the page's origin (embedded files and media) through request interception, hands web
// links to the system's browser and asks the host before the window closes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "desktop/bindings.h"
#include "desktop/prefs.h"
#include "desktop/web.h"

namespace velmora::shell {

class DevTools;
class WorkerPool;
class SerialQueue;

struct WindowOptions {
  std::string Title = "Velmora";
  int Width = 1000, Height = 680;
  int MinWidth = 640, MinHeight = 420;
  int BackgroundR = 247, BackgroundG = 248, BackgroundB = 250;
  double BackgroundA = 1;
  std::string ProfileDir;     // Chromium's profile, inside the account folder
  std::string Chromium;       // the browser; empty: VELMORA_CHROMIUM, else "chromium" on PATH
  desktop::Bindings* Objects = nullptr;
  desktop::WebHandler Handler;  // serves every request of the page's origin
  std::function<void()> OnStartup;           // the window exists and the page is loading
  std::function<bool()> BeforeClose;         // true keeps the window open
  std::function<void()> OnShutdown;          // the window is gone
  std::vector<std::string> ExtraArgs;        // test builds: e.g. a DevTools port for a driver
  // The disk paths of files dropped on the page, before the page hears of them.
  std::function<void(const std::vector<std::string>&)> OnDropped;
  int Workers = 16;
};

inline const base::Error ErrNoBrowser = base::Error::New("shell: chromium not found");
inline const base::Error ErrNoDisplay =
    base::Error::New("нет дисплея: не заданы DISPLAY и WAYLAND_DISPLAY, окну программы негде открыться");

// Whether the browser has a display to open its window on: an X or Wayland display named in the
// environment (the values of DISPLAY and WAYLAND_DISPLAY, null when unset), or a test build's
// browser flag that needs none.
bool HasDisplay(const char* x11, const char* wayland, const std::vector<std::string>& extraArgs);

// The browser to run, or empty.
std::string FindChromium(const std::string& setting);

class Window {
 public:
  explicit Window(WindowOptions opts);
  ~Window();

  // Starts the browser and blocks until the window has closed.
  base::Status Run();

  // Safe from any thread once Run has started; before the page exists they do nothing.
  void Emit(const std::string& name, const base::Json& payload);
  void Show();
  void Hide();
  void Quit();
  void SetTheme(const std::string& theme);
  std::optional<desktop::Geometry> Frame();
  void Place(const desktop::Geometry& g);
  std::vector<desktop::Rect> WorkAreas();
  // For tests and the start-up code: a command on the page's session.
  base::Result<base::Json> PageCall(const std::string& method, base::Json params = base::Json::object());
  base::Result<base::Json> Evaluate(const std::string& expression);
  // A PNG of the page.
  base::Result<std::string> Screenshot();

 private:
  void onEvent(const std::string& method, const base::Json& params, const std::string& session);
  base::Status attach();
  void serve(const base::Json& params);
  void forgetStartPage();
  void bindingCalled(const base::Json& params);
  void shellCall(const std::string& method, const base::Json& args, int64_t id, int64_t context);
  void reply(int64_t context, int64_t id, bool ok, const base::Json& value);
  void beforeUnload();
  std::optional<int> windowId();

  WindowOptions opts_;
  std::unique_ptr<DevTools> dt_;
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<SerialQueue> events_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string session_;
  std::string targetId_;
  bool closed_ = false;
  std::atomic<bool> quitting_{false};
  std::atomic<bool> historyReset_{false};
  int pid_ = -1;
};

// Clears the browser's kept form entries before the window starts.
void ForgetFormHistory(const std::string& profileDir);

}  // namespace velmora::shell
