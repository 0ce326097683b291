/*
 * Runs the program's window as a Chromium process driven over a DevTools pipe. Run starts the
 * browser, attach prepares the page and navigates to the program's origin, and from then on
 * onEvent hands page requests, bound calls and the closing question to pool_. Answers go back as
 * DevTools commands, while Emit sends events through a queue of its own to keep their order. The
 * session and target ids are shared between threads under mu_. Run returns only after the pipe has
 * closed and the browser process is gone.
 */
#include "shell/window.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <sodium.h>

#include "base/format.h"
#include "native/spawn.h"
#include "shell/browser_log.h"
#include "shell/browser_prefs.h"
#include "shell/devtools.h"
#include "shell/pool.h"
#include "shell/script.h"
#include "shell/serve.h"

extern char** environ;

namespace velmora::shell {

namespace {

// The library's length includes the closing zero byte, so 3 bytes reserve 5 characters; the result
// is cut back to the 4 that are text.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Decoded data is never longer than its text, so the text's size is room enough. Text that is not
// valid base64 gives an empty string.
std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return "";
  }
  out.resize(len);
  return out;
}

// Decides which addresses may be handed to xdg-open; other schemes, such as file:, are not.
bool isWeb(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

// Moves a descriptor above the ones the browser expects (3 and 4), close-on-exec.
int lift(int fd) {
  // The child gets its pipe ends by dup2 onto 2, 3 and 4. A pipe that already had one of those
  // numbers could be overwritten before it was copied, hence 10 and up. The original is closed, so
  // the caller owns only the returned descriptor.
  int up = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return up;
}

// The app window opens on a blank page of the window's own colour: an "--app" address must be a
// web or data address (about:blank would open an ordinary browser window with its tab strip),
// and the page's origin is only served once the window is attached.
std::string blankAppPage(int r, int g, int b) {
  return base::Sprintf("data:text/html,<html style=\"background:rgb(%d,%d,%d)\"></html>", r, g, b);
}

// The browser's environment, with its own texts (form messages, dialogs) in Russian.
std::vector<std::string> browserEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // An inherited LANGUAGE is left out, so that the one added below is the only entry.
    if (std::strncmp(*e, "LANGUAGE=", 9) != 0) env.emplace_back(*e);
  }
  env.emplace_back("LANGUAGE=ru");
  return env;
}

}  // namespace

// The setting comes first, then VELMORA_CHROMIUM, then the usual names. A setting or variable that
// is given is final: if its program is not found, the names are not tried.
std::string FindChromium(const std::string& setting) {
  if (!setting.empty()) return native::FindProgram(setting);
  if (const char* env = std::getenv("VELMORA_CHROMIUM"); env && *env) return native::FindProgram(env);
  for (const char* name : {"chromium", "chromium-browser"}) {
    if (auto p = native::FindProgram(name); !p.empty()) return p;
  }
  return "";
}

// Removes the browser's form database together with its journal. Errors are ignored, so a fresh
// profile without these files is fine.
void ForgetFormHistory(const std::string& profileDir) {
  std::error_code ec;
  for (const char* f : {"Web Data", "Web Data-journal"}) {
    std::filesystem::remove(std::filesystem::path(profileDir) / "Default" / f, ec);
  }
}

Window::Window(WindowOptions opts) : opts_(std::move(opts)) {}

Window::~Window() = default;

// A variable that is set but empty counts as no display.
bool HasDisplay(const char* x11, const char* wayland, const std::vector<std::string>& extraArgs) {
  if ((x11 && *x11) || (wayland && *wayland)) return true;
  // A test build may run the browser without any display of its own.
  for (const auto& a : extraArgs) {
    if (a.starts_with("--headless") || a.starts_with("--ozone-platform=")) return true;
  }
  return false;
}

// Blocks for the life of the window. The early returns come before any process exists; once the
// browser runs, success and failure take the same way out, so that it is always waited for.
base::Status Window::Run() {
  std::string chromium = FindChromium(opts_.Chromium);
  if (chromium.empty()) return ErrNoBrowser;
  if (!HasDisplay(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), opts_.ExtraArgs)) return ErrNoDisplay;
  // A browser that dies before reading a command must not take the program with it.
  ::signal(SIGPIPE, SIG_IGN);
  std::error_code ec;
  std::filesystem::create_directories(opts_.ProfileDir, ec);
  ::chmod(opts_.ProfileDir.c_str(), 0700);
  VELMORA_TRY(WriteBrowserPreferences(opts_.ProfileDir));

  // In each pair, 0 is the reading end and 1 the writing end: the browser reads toBrowser[0] and
  // writes fromBrowser[1] and errors[1], and this process holds the other three.
  int toBrowser[2], fromBrowser[2], errors[2];
  if (::pipe(toBrowser) != 0 || ::pipe(fromBrowser) != 0 || ::pipe(errors) != 0) {
    return base::Errorf("shell: pipe: %s", std::strerror(errno));
  }
  for (int* p : {toBrowser, fromBrowser, errors}) {
    p[0] = lift(p[0]);
    p[1] = lift(p[1]);
  }
  // With the remote-debugging-pipe switch the browser reads commands from descriptor 3 and writes
  // answers to 4, which the file actions below set up.
  std::vector<std::string> args = {
      chromium,
      "--remote-debugging-pipe",
      "--user-data-dir=" + opts_.ProfileDir,
      "--app=" + blankAppPage(opts_.BackgroundR, opts_.BackgroundG, opts_.BackgroundB),
      "--window-size=" + std::to_string(opts_.Width) + "," + std::to_string(opts_.Height),
      "--class=Velmora",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-features=Translate",
      "--password-store=basic",
  };
  // Chromium refuses to start as root with its sandbox on.
  if (::geteuid() == 0) {
    args.push_back("--no-sandbox");
    // Without it the window carries a bar warning about the flag above, which a user of the
    // program can do nothing about.
    args.push_back("--test-type");
  }
  for (const auto& a : opts_.ExtraArgs) args.push_back(a);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change or go away before the
  // spawn; the same holds for env and envp.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = browserEnvironment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, errors[1], 2);
  // The copies made by dup2 lose the close-on-exec flag, while the lifted originals keep it, so
  // the browser inherits just these numbers of the pipes.
  posix_spawn_file_actions_adddup2(&fa, toBrowser[0], 3);
  posix_spawn_file_actions_adddup2(&fa, fromBrowser[1], 4);
  pid_t pid = 0;
  // The error comes back as the return value, not through errno.
  int rc = posix_spawn(&pid, chromium.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(toBrowser[0]);
  ::close(fromBrowser[1]);
  ::close(errors[1]);
  // The browser's ends were closed here just before. Otherwise this process would itself hold the
  // writing ends open, and reading would not end when the browser goes.
  BrowserLog log(errors[0]);
  if (rc != 0) {
    ::close(toBrowser[1]);
    ::close(fromBrowser[0]);
    return base::Errorf("shell: start %s: %s", chromium, std::strerror(rc));
  }
  pid_ = pid;
  // Both queues exist before the connection does, because its events are submitted to pool_.
  pool_ = std::make_unique<WorkerPool>(opts_.Workers);
  events_ = std::make_unique<SerialQueue>();
  dt_ = std::make_unique<DevTools>(
      toBrowser[1], fromBrowser[0],
      [this](const std::string& m, const base::Json& p, const std::string& s) { onEvent(m, p, s); },
      [this] {
        std::lock_guard lk(mu_);
        closed_ = true;
        cv_.notify_all();
      });

  // A failed attach does not return at once: the browser is asked to close, and the wait below
  // ends when the pipe does.
  base::Status st = attach();
  if (st.ok() && opts_.OnStartup) pool_->Submit(opts_.OnStartup);
  if (!st.ok()) dt_->Post("Browser.close");
  {
    std::unique_lock lk(mu_);
    // closed_ covers a pipe that closed before this point, for which the notification has already
    // passed.
    cv_.wait(lk, [this] { return closed_; });
  }
  // Only a window that was attached gets the shutdown call, matching the startup call above.
  if (st.ok() && opts_.OnShutdown) opts_.OnShutdown();
  // Jobs in both queues use dt_, so the queues go first and the connection later.
  events_.reset();
  pool_.reset();
  // The pipe is closed; the browser is on its way out. Give it time, then insist.
  int status = 0;
  // 100 rounds of 100 ms, about 10 seconds. Once the process is reaped, pid becomes -1, so that
  // the kill below cannot hit another process given the same number.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  dt_.reset();
  // A browser gone before its window existed wrote why to its standard error.
  log.Finish();
  // The browser's own message is added only when the connection broke during attach; the result
  // still wraps ErrPipeClosed, so callers can test for it.
  if (!st.ok() && st.error().Is(ErrPipeClosed)) {
    if (std::string why = log.FirstError(); !why.empty()) return base::Errorf("%w: %s", ErrPipeClosed, why);
  }
  return st;
}

// The order matters: the binding, the script and request interception must be in place before the
// navigation at the end, or the first page would load without them. Failures of the permission
// grant and the background colour are tolerated; other failed calls end the attempt.
base::Status Window::attach() {
  // The first page target is the app window; it appears shortly after the browser starts.
  std::string target;
  // 600 tries with pauses of 50 ms: about 30 seconds, plus the time of the calls.
  for (int i = 0; i < 600 && target.empty(); ++i) {
    auto targets = dt_->Call("Target.getTargets");
    if (!targets.ok()) return targets.error();
    for (const auto& t : (*targets)["targetInfos"]) {
      if (t.value("type", "") == "page") target = t.value("targetId", "");
    }
    if (target.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (target.empty()) return base::Error::New("shell: the browser opened no window");
  // Turns on the target events; without them onEvent would not learn that the window was closed.
  VELMORA_TRY(dt_->Call("Target.setDiscoverTargets", {{"discover", true}}));
  VELMORA_ASSIGN_OR_RETURN(base::Json att, dt_->Call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}));
  std::string s = att.value("sessionId", "");
  {
    // Stored before the domains are enabled, because onEvent drops events of any session but this
    // one.
    std::lock_guard lk(mu_);
    session_ = s;
    targetId_ = target;
  }
  std::string origin = std::string(kOrigin);
  dt_->Call("Browser.grantPermissions",
            {{"origin", origin},
             {"permissions", {"audioCapture", "videoCapture", "clipboardReadWrite", "clipboardSanitizedWrite"}}})
      .status()
      .IgnoreError();
  VELMORA_TRY(dt_->Call("Page.enable", base::Json::object(), s));
  VELMORA_TRY(dt_->Call("Runtime.enable", base::Json::object(), s));
  // Calling this function in the page raises Runtime.bindingCalled, which is how calls reach
  // bindingCalled.
  VELMORA_TRY(dt_->Call("Runtime.addBinding", {{"name", kBindingName}}, s));
  auto names = opts_.Objects ? opts_.Objects->Names() : std::map<std::string, std::vector<std::string>>{};
  // The browser runs this script in each new document before the page's own scripts, so a reload
  // gets it again without further work here.
  VELMORA_TRY(dt_->Call("Page.addScriptToEvaluateOnNewDocument", {{"source", BridgeScript(names)}}, s));
  // Pauses each request the pattern matches until serve fulfils or fails it. The program's own
  // origin is answered this way too, without a network server.
  VELMORA_TRY(dt_->Call("Fetch.enable", {{"patterns", {{{"urlPattern", "*"}, {"requestStage", "Request"}}}}}, s));
  dt_->Call("Emulation.setDefaultBackgroundColorOverride",
            {{"color", {{"r", opts_.BackgroundR}, {"g", opts_.BackgroundG}, {"b", opts_.BackgroundB}, {"a", opts_.BackgroundA}}}},
            s)
      .status()
      .IgnoreError();
  VELMORA_TRY(dt_->Call("Page.navigate", {{"url", origin + "/"}}, s));
  return base::Status::Ok();
}

// Work that waits for the browser or runs the program's code goes to pool_; only Post is used
// directly here. Jobs take a copy of params, as the reference is good only for this call.
void Window::onEvent(const std::string& method, const base::Json& params, const std::string& session) {
  std::string mine;
  std::string target;
  {
    std::lock_guard lk(mu_);
    mine = session_;
    target = targetId_;
  }
  // Checked before the session, since target events belong to the browser as a whole. Closing the
  // browser closes the pipe, which in turn wakes Run.
  if (method == "Target.targetDestroyed") {
    if (params.value("targetId", "") == target) dt_->Post("Browser.close");
    return;
  }
  if (session.empty() || session != mine) return;
  if (method == "Fetch.requestPaused") {
    pool_->Submit([this, params] { serve(params); });
  } else if (method == "Runtime.bindingCalled") {
    if (params.value("name", "") == kBindingName) pool_->Submit([this, params] { bindingCalled(params); });
  } else if (method == "Page.javascriptDialogOpening") {
    // Only the question asked before leaving a page is answered here.
    if (params.value("type", "") == "beforeunload") pool_->Submit([this] { beforeUnload(); });
  } else if (method == "Page.loadEventFired") {
    if (!historyReset_.load()) pool_->Submit([this] { forgetStartPage(); });
    // The unload question needs the page to have seen a gesture; grant one so that closing the
    // window always reaches the host.
    dt_->Post("Runtime.evaluate", {{"expression", "0"}, {"userGesture", true}}, mine);
  }
}

// Once the program's page stands in the window, the blank start page must not be reachable by
// going back (Alt+Left): it is not the program's. Asked at each load until done, because the
// history takes the page's entry only some time after the page is there.
void Window::forgetStartPage() {
  auto h = PageCall("Page.getNavigationHistory");
  if (!h.ok()) return;
  const base::Json& entries = (*h)["entries"];
  size_t current = h->value("currentIndex", size_t(0));
  // Covers an empty or odd history as well; the next load tries again.
  if (!entries.is_array() || current >= entries.size()) return;
  // The current entry is still the blank page, and a reset would keep that one and drop the rest.
  if (entries[current].value("url", "").rfind(std::string(kOrigin), 0) != 0) return;
  // With a single entry there is nothing to go back to, so no reset is needed.
  if (entries.size() > 1 && !PageCall("Page.resetNavigationHistory").ok()) return;
  historyReset_.store(true);
}

// Each paused request must get exactly one answer, a failure or a fulfilment, or the page would
// wait for it.
void Window::serve(const base::Json& params) {
  std::string id = params.value("requestId", "");
  const base::Json& req = params["request"];
  std::string url = req.value("url", "");
  std::string session;
  {
    std::lock_guard lk(mu_);
    session = session_;
  }
  std::string prefix = std::string(kOrigin) + "/";
  if (url.rfind(prefix, 0) != 0) {
    // A followed link opens in the system browser; images, scripts and the like from elsewhere are
    // only blocked.
    if (isWeb(url) && params.value("resourceType", "") == "Document") native::Start({"xdg-open", url}).IgnoreError();
    dt_->Post("Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}}, session);
    return;
  }
  desktop::WebRequest wr;
  wr.Method = req.value("method", "GET");
  std::string rest = url.substr(prefix.size() - 1);
  if (size_t hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  if (size_t q = rest.find('?'); q != std::string::npos) {
    wr.Query = rest.substr(q + 1);
    rest.resize(q);
  }
  wr.Path = rest;
  if (auto h = req.find("headers"); h != req.end() && h->is_object()) {
    for (const auto& [k, v] : h->items()) {
      if (v.is_string()) wr.Header.emplace_back(k, v.get<std::string>());
    }
  }
  desktop::WebResponse resp =
      opts_.Handler ? opts_.Handler(wr) : desktop::WebResponse::Text(404, "404 page not found");
  Fulfilment f = Fulfil(wr, resp);
  base::Json headers = base::Json::array();
  for (const auto& [k, v] : f.Header) headers.push_back({{"name", k}, {"value", v}});
  // The protocol carries the body as base64, which also lets binary data pass through JSON.
  dt_->Post("Fetch.fulfillRequest",
            {{"requestId", id}, {"responseCode", f.Status}, {"responseHeaders", headers}, {"body", base64(f.Body)}},
            session);
}

// Settles the page's call with this id, for example as reply(7,true,"text"); when ok is false,
// value is the error text. The context id sends it to the frame that asked, and the guard in the
// expression covers a document without the runtime.
void Window::reply(int64_t context, int64_t id, bool ok, const base::Json& value) {
  std::string session;
  {
    std::lock_guard lk(mu_);
    session = session_;
  }
  std::string expr = "window.__velmoraInternal && window.__velmoraInternal.reply(" + std::to_string(id) + "," +
                     (ok ? "true" : "false") + "," + base::DumpJson(value) + ")";
  dt_->Post("Runtime.evaluate", {{"expression", expr}, {"contextId", context}}, session);
}

void Window::bindingCalled(const base::Json& params) {
  int64_t context = params.value("executionContextId", int64_t(0));
  auto msg = base::ParseJson(params.value("payload", ""));
  // Without a readable message there is no id to answer, so it is dropped.
  if (!msg.ok() || !msg->is_object()) return;
  int64_t id = msg->value("id", int64_t(0));
  std::string obj = msg->value("obj", "");
  std::string method = msg->value("method", "");
  base::Json args = msg->value("args", base::Json::array());
  // Tested before the bound objects, so the runtime's own calls cannot be taken over by an object
  // of that name.
  if (obj == "__shell") {
    shellCall(method, args, id, context);
    return;
  }
  desktop::Method fn = opts_.Objects ? opts_.Objects->Find(obj, method) : desktop::Method();
  if (!fn) {
    reply(context, id, false, obj + "." + method + ": no such method");
    return;
  }
  base::Result<base::Json> r = base::Error::New("internal error");
  // An exception from a bound method becomes a failed call in the page instead of ending the
  // worker.
  try {
    r = fn(args);
  } catch (const std::exception& e) {
    r = base::Error::New(e.what());
  }
  if (r.ok()) reply(context, id, true, *r);
  else reply(context, id, false, r.error().Text());
}

void Window::shellCall(const std::string& method, const base::Json& args, int64_t id, int64_t context) {
  if (method == "BrowserOpenURL") {
    std::string url = args.size() > 0 && args[0].is_string() ? args[0].get<std::string>() : "";
    // The page is told of success whether or not the address was opened.
    if (isWeb(url)) native::Start({"xdg-open", url}).IgnoreError();
    reply(context, id, true, nullptr);
    return;
  }
  if (method == "SetTheme") {
    SetTheme(args.size() > 0 && args[0].is_string() ? args[0].get<std::string>() : "");
    reply(context, id, true, nullptr);
    return;
  }
  // A ringing call brings the window forward: out of the task bar and in front.
  if (method == "WindowUnminimise" || method == "WindowShow") {
    Show();
    reply(context, id, true, nullptr);
    return;
  }
  // The arguments are the drop's id, two values handed back unchanged to dropDone, and the number
  // of files. A call with fewer arguments falls through to the error at the end.
  if (method == "Drop" && args.size() >= 4) {
    int64_t dropId = args[0].get<int64_t>();
    std::vector<std::string> paths;
    for (int64_t i = 0; i < args[3].get<int64_t>(); ++i) {
      // The page cannot see a file's path, so each File is fetched as an object handle and the
      // browser is asked for its path. Files that give no handle or path are skipped, so paths may
      // be shorter than the count.
      auto obj = PageCall("Runtime.evaluate",
                          {{"expression", "window.__velmoraInternal.dropped.get(" + std::to_string(dropId) + ")[" +
                                              std::to_string(i) + "]"},
                           {"contextId", context}});
      if (!obj.ok()) continue;
      std::string objectId = (*obj)["result"].value("objectId", "");
      if (objectId.empty()) continue;
      auto info = PageCall("DOM.getFileInfo", {{"objectId", objectId}});
      if (info.ok() && !info->value("path", "").empty()) paths.push_back(info->value("path", ""));
      // A handle keeps the File alive in the page until it is released.
      PageCall("Runtime.releaseObject", {{"objectId", objectId}}).status().IgnoreError();
    }
    if (opts_.OnDropped && !paths.empty()) opts_.OnDropped(paths);
    std::string session;
    {
      std::lock_guard lk(mu_);
      session = session_;
    }
    std::string expr = "window.__velmoraInternal.dropDone(" + std::to_string(dropId) + "," + base::DumpJson(args[1]) +
                       "," + base::DumpJson(args[2]) + "," + base::DumpJson(base::Json(paths)) + ")";
    dt_->Post("Runtime.evaluate", {{"expression", expr}, {"contextId", context}}, session);
    reply(context, id, true, nullptr);
    return;
  }
  reply(context, id, false, "no such method");
}

void Window::beforeUnload() {
  // BeforeClose returning true keeps the window open. After Quit it is not asked at all, as
  // quitting_ is tested first.
  bool keep = !quitting_ && opts_.BeforeClose && opts_.BeforeClose();
  PageCall("Page.handleJavaScriptDialog", {{"accept", !keep}}).status().IgnoreError();
}

// The session is copied and the lock released before the call: onEvent needs mu_ too, and would
// stall if it were held while waiting. Before attach has stored a session the result is an error.
base::Result<base::Json> Window::PageCall(const std::string& method, base::Json params) {
  std::string session;
  {
    std::lock_guard lk(mu_);
    session = session_;
  }
  if (!dt_ || session.empty()) return base::Error::New("shell: no window");
  return dt_->Call(method, std::move(params), session);
}

// Waits for a promise and returns its value as JSON. An exception in the page becomes an error,
// and an expression without a value, such as undefined, gives null.
base::Result<base::Json> Window::Evaluate(const std::string& expression) {
  VELMORA_ASSIGN_OR_RETURN(base::Json r, PageCall("Runtime.evaluate", {{"expression", expression},
                                                                        {"returnByValue", true},
                                                                        {"awaitPromise", true}}));
  if (r.contains("exceptionDetails")) {
    return base::Error::New("shell: page exception: " + r["exceptionDetails"].dump());
  }
  return r["result"].value("value", base::Json());
}

// Events are submitted to a serial queue, and each job waits for its evaluation, so the page sees
// them in the order of the calls. Before Run has made the queue, events are dropped.
void Window::Emit(const std::string& name, const base::Json& payload) {
  if (!events_) return;
  std::string expr = "window.__velmoraInternal && window.__velmoraInternal.emit(" + base::DumpJson(base::Json(name)) +
                     "," + base::DumpJson(payload) + ")";
  events_->Submit([this, expr] { PageCall("Runtime.evaluate", {{"expression", expr}}).status().IgnoreError(); });
}

// Window bounds are addressed by a window id, not by the target, so it is looked up for each use.
// None before attach or when the browser does not answer.
std::optional<int> Window::windowId() {
  std::string target;
  {
    std::lock_guard lk(mu_);
    target = targetId_;
  }
  if (!dt_ || target.empty()) return std::nullopt;
  auto r = dt_->Call("Browser.getWindowForTarget", {{"targetId", target}});
  if (!r.ok()) return std::nullopt;
  return r->value("windowId", 0);
}

void Window::Show() {
  if (auto id = windowId()) {
    dt_->Call("Browser.setWindowBounds", {{"windowId", *id}, {"bounds", {{"windowState", "normal"}}}})
        .status()
        .IgnoreError();
  }
  // Sent even when the window id was not found, as it needs only the session.
  PageCall("Page.bringToFront").status().IgnoreError();
}

void Window::Hide() {
  if (auto id = windowId()) {
    dt_->Call("Browser.setWindowBounds", {{"windowId", *id}, {"bounds", {{"windowState", "minimized"}}}})
        .status()
        .IgnoreError();
  }
}

// The flag is set before the browser is asked to close, so that beforeUnload already sees it. This
// does not wait; Run returns once the pipe closes.
void Window::Quit() {
  quitting_ = true;
  if (dt_) dt_->Post("Browser.close");
}

void Window::SetTheme(const std::string& theme) {
  // Only the two known names are passed on; any other becomes an empty value.
  std::string value = theme == "dark" || theme == "light" ? theme : "";
  PageCall("Emulation.setEmulatedMedia", {{"features", {{{"name", "prefers-color-scheme"}, {"value", value}}}}})
      .status()
      .IgnoreError();
}

// None until the window is attached, or when the browser gives no answer; a bound missing from the
// answer counts as 0.
std::optional<desktop::Geometry> Window::Frame() {
  std::string target;
  {
    std::lock_guard lk(mu_);
    target = targetId_;
  }
  if (!dt_ || target.empty()) return std::nullopt;
  auto r = dt_->Call("Browser.getWindowForTarget", {{"targetId", target}});
  if (!r.ok()) return std::nullopt;
  const base::Json& b = (*r)["bounds"];
  desktop::Geometry g;
  g.X = b.value("left", 0);
  g.Y = b.value("top", 0);
  g.W = b.value("width", 0);
  g.H = b.value("height", 0);
  g.Maximised = b.value("windowState", "") == "maximized";
  return g;
}

void Window::Place(const desktop::Geometry& g) {
  auto id = windowId();
  if (!id) return;
  // The browser takes a position and size only for a window in the normal state, and not together
  // with another state. So the state is reset first, the frame is set next, and maximising comes
  // last, which leaves the frame to return to.
  dt_->Call("Browser.setWindowBounds", {{"windowId", *id}, {"bounds", {{"windowState", "normal"}}}}).status().IgnoreError();
  dt_->Call("Browser.setWindowBounds",
            {{"windowId", *id}, {"bounds", {{"left", g.X}, {"top", g.Y}, {"width", g.W}, {"height", g.H}}}})
      .status()
      .IgnoreError();
  if (g.Maximised) {
    dt_->Call("Browser.setWindowBounds", {{"windowId", *id}, {"bounds", {{"windowState", "maximized"}}}})
        .status()
        .IgnoreError();
  }
}

std::vector<desktop::Rect> Window::WorkAreas() {
  // Covers only the screen the window is on. A 1920 by 1080 screen with a 40 pixel bar at the top
  // gives 0, 40, 1920, 1040. The left and top offsets fall back to 0 where the page does not
  // define them.
  auto r = Evaluate("[screen.availLeft || 0, screen.availTop || 0, screen.availWidth, screen.availHeight]");
  if (!r.ok() || !r->is_array() || r->size() != 4) return {};
  // A value that is not a number throws on conversion and gives an empty list.
  try {
    return {desktop::Rect{(*r)[0].get<int>(), (*r)[1].get<int>(), (*r)[2].get<int>(), (*r)[3].get<int>()}};
  } catch (const std::exception&) {
    return {};
  }
}

base::Result<std::string> Window::Screenshot() {
  VELMORA_ASSIGN_OR_RETURN(base::Json r, PageCall("Page.captureScreenshot", {{"format", "png"}}));
  // The picture arrives as base64 text; missing or unreadable data gives an empty string, not an
  // error.
  return unbase64(r.value("data", ""));
}

}  // namespace velmora::shell
