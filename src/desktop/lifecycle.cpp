/*
 * Opens, runs and closes the account's session and reports its state. Join and Unlock both end in
 * start, which publishes the session under mu_ and spawns its background loops; Lock takes it away
 * again and finishes the closing on a separate thread. Callers get the client as a shared pointer
 * that also keeps the session alive, so work in progress survives a Lock. Where mu_ and the
 * client's mutex are both needed, mu_ is taken first.
 */
#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "client/new_account.h"
#include "desktop/app.h"
#include "desktop/explain.h"
#include "desktop/history_reads.h"

namespace velmora::desktop {

namespace {
bool fileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}
}  // namespace

// Role 0 and unknown numbers both read as a plain member.
std::string roleWord(uint64_t role) {
  switch (role) {
    case 1: return "admin";
    case 2: return "owner";
    case 3: return "agent";
    default: return "member";
  }
}

// The ordered object keeps keys in the order they are added, so moving a line changes the text.
// The version, outdated and no-lock keys appear only when they have something to say.
base::OrderedJson Status::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["hasAccount"] = HasAccount;
  j["unlocked"] = Unlocked;
  j["online"] = Online;
  j["username"] = Username;
  j["server"] = Server;
  j["role"] = Role;
  j["deviceId"] = DeviceID;
  if (!ServerVersion.empty()) j["serverVersion"] = ServerVersion;
  if (ServerOutdated) j["serverOutdated"] = true;
  j["roomsLoaded"] = RoomsLoaded;
  if (NoLock) j["noLock"] = true;
  return j;
}

// Missing Emit, Notify and Theme callbacks become empty functions, so they can be called without a
// check; the pickers, the gate and the other optional hooks are stored as given. An AutoLock of 0
// stands for the default of 15.
App::App(AppOptions o)
    : path_(std::move(o.StatePath)),
      emit_(o.Emit ? std::move(o.Emit) : Emitter([](const std::string&, const base::Json&) {})),
      notify_(o.Notify ? std::move(o.Notify) : [](const Notice&) {}),
      pick_(std::move(o.Pick)),
      pickDir_(std::move(o.PickDir)),
      theme_(o.Theme ? std::move(o.Theme) : [](const std::string&) {}),
      modules_(std::move(o.Modules)),
      lock_(o.AutoLock == 0 ? 15 : o.AutoLock),
      sound_(o.Sound),
      dlDir_(o.Downloads.empty() ? desktop::DownloadDir() : std::move(o.Downloads)),
      gate_(std::move(o.Gate)),
      deviceKey_(o.DeviceKey),
      summarize_(o.Summarize),
      secrets_(o.Secrets ? std::move(o.Secrets) : std::shared_ptr<native::SecretKeeper>(native::systemSecrets())),
      clock_(o.Clock ? *o.Clock : base::SystemClock()),
      lockWait_(o.LockWait),
      heldRetry_(o.HeldRetry),
      clientSetup_(std::move(o.ClientSetup)),
      keepAwake_(std::move(o.KeepAwake)),
      linkPlatform_(o.LinkPlatform ? std::move(o.LinkPlatform) : std::make_shared<osLinks>()),
      linkUsable_(std::move(o.LinkUsable)),
      voice_(newVoiceState(std::move(o.Transcriber))),
      previewClient_(std::make_unique<previewClient>(std::move(o.PreviewSeam))) {}

App::~App() {
  Lock();
  // Tasks that outlived Lock's wait still use this object; they end once the account's context is
  // cancelled, so waiting here is bounded by their own time limits.
  std::vector<client::Signal> left;
  {
    std::lock_guard l(mu_);
    // Swapping the list out lets the waits below run without mu_, which the remaining tasks may
    // need in order to finish.
    left.swap(closing_);
  }
  for (auto& s : left) s.Wait();
}

void App::emit(const std::string& name, const base::Json& payload) { emit_(name, payload); }

// Expects mu_ held and takes the client's lock inside it. Code that holds the client's lock must
// therefore not call this or wait for mu_.
desktop::Status App::statusLocked() {
  desktop::Status s;
  s.Unlocked = c_ != nullptr;
  s.HasAccount = s.Unlocked || fileExists(path_);
  if (c_) {
    s.Online = online_;
    {
      std::lock_guard cl(c_->mu);
      const store::State& st = c_->State();
      s.Username = st.Username;
      s.Server = st.Server;
      s.Role = roleWord(st.Role);
      s.DeviceID = st.DeviceID;
    }
    if (s.Online) {
      auto [version, up] = c_->ServerVersion();
      if (up && !version.empty()) s.ServerVersion = version;
      // An online server that gave no version is reported as outdated.
      s.ServerOutdated = version.empty();
    }
    s.RoomsLoaded = listed_;
  }
  s.NoLock = s.HasAccount && fileExists(path_ + ".nolock");
  return s;
}

desktop::Status App::GetStatus() {
  std::lock_guard l(mu_);
  return statusLocked();
}

// Reads nothing from the client itself, so it never waits for the client's lock.
AppStatus App::Status() {
  std::lock_guard l(mu_);
  return AppStatus{.HasAccount = c_ != nullptr || fileExists(path_), .Unlocked = c_ != nullptr, .Online = c_ && online_};
}

std::optional<OpenAccount> App::Account() {
  auto c = current();
  if (!c) return std::nullopt;
  std::lock_guard cl(c->mu);
  return OpenAccount{c->State().Server, c->State().Username};
}

// No value means that the account is closed or the room isn't cached; an empty list means a cached
// room without members.
std::optional<std::vector<std::string>> App::RoomMembers(uint64_t room) {
  auto c = current();
  if (!c) return std::nullopt;
  auto r = cachedRoom(*c, room);
  if (!r) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& m : r->Members) out.push_back(m.Username);
  return out;
}


std::shared_ptr<client::Client> App::current() {
  std::lock_guard l(mu_);
  return c_;
}

std::string App::DeviceName() {
  // The zeroed buffer and the size less one keep the name terminated even when it is cut short.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::vector<std::string> App::Features() {
  std::vector<std::string> out{"outbox", "actions"};
  for (const auto& m : modules_) out.push_back(m->Name());
  return out;
}

bool App::InCall() {
  for (const auto& m : modules_) {
    if (auto* p = dynamic_cast<CallPresence*>(m.get()); p && p->inCall()) return true;
  }
  return false;
}

base::Status App::Unlock(const std::string& passphrase) {
  base::Status st = open(passphrase);
  if (st.ok()) return st;
  return explainOpen(st.error());
}

// Retries only while another holder has the account file locked; a wrong passphrase or a missing
// file returns at once. The deadline is checked after an attempt, so a heldRetry_ of zero still
// tries once, and 300 ms gives tries at roughly 0, 100, 200 and 300 ms. The calling thread is
// blocked meanwhile.
base::Status App::open(const std::string& passphrase) {
  {
    std::lock_guard l(mu_);
    if (c_) return ErrAlreadyOpen;
  }
  auto deadline = std::chrono::steady_clock::now() + heldRetry_;
  while (true) {
    auto acc = store::OpenAccountGated(path_, base::AsBytes(passphrase), nullptr);
    if (acc.ok()) return start(std::move(acc).value());
    if (!acc.error().Is(store::ErrAccountLocked) || std::chrono::steady_clock::now() >= deadline) {
      return acc.error();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The caller must have added the task to the group beforehand, since this only counts it down. The
// thread is detached and holds its own reference to the group.
void App::spawnTask(const std::shared_ptr<taskGroup>& tasks, std::function<void()> body) {
  std::thread([tasks, body = std::move(body)] {
    body();
    tasks->done();
  }).detach();
}

base::Status App::start(std::unique_ptr<store::Account> acc) {
  auto sess = std::make_shared<session>();
  sess->acc = std::move(acc);
  auto made = client::NewAccount(*sess->acc);
  if (!made.ok()) {
    sess->acc->Close().IgnoreError();
    return made.error();
  }
  sess->c = std::move(made).value();
  if (clientSetup_) clientSetup_(*sess->c);
  // This pointer addresses the client but owns the whole session, so the account beneath the
  // client can't be destroyed while anyone still holds the client.
  std::shared_ptr<client::Client> c(sess, sess->c.get());
  auto stop = std::make_shared<stopper>();
  std::tie(stop->ctx, stop->cancel) = base::Context::WithCancel(base::Context::Background());
  auto tasks = std::make_shared<taskGroup>();
  {
    std::unique_lock l(mu_);
    // open made this check earlier, but mu_ was free while the file was being opened and another
    // call may have won. The loser lets go of mu_ first, then drops its client before closing the
    // account the client was built on.
    if (c_) {
      l.unlock();
      sess->c.reset();
      sess->acc->Close().IgnoreError();
      return ErrAlreadyOpen;
    }
    sess_ = sess;
    c_ = c;
    stop_ = stop;
    tasks_ = tasks;
    active_ = 0;
    autoRead_ = false;
    synced_ = false;
    listed_ = false;
    alerts_.clear();
  }
  for (const auto& m : modules_) m->Attach(c, emit_);
  // Inline thumbnails of arriving messages reach the cache through the thumbnail loop; the hook
  // runs on the client's reader thread and never waits. The file-link engine joins here with its part.
  auto thumbs = std::make_shared<ThumbQueue>();
  c->SetAttachmentHook([thumbs](uint64_t room, uint64_t message, const store::Attachment& a) {
    if (!a.Thumb.empty()) thumbs->TryPush(InlineThumb{room, message, a});
  });
  applySettings(*c);
  startLinks(c);
  if (!sess->acc->Warning().empty()) emit("warning", sess->acc->Warning());
  // Counted before the first spawn, so that a quick task can't bring the group to zero early. The
  // number must match the spawnTask calls below.
  tasks->add(4);
  spawnTask(tasks, [this, c, stop, tasks] { run(c, stop, tasks); });
  spawnTask(tasks, [this, c, stop] { expireLoop(c, stop); });
  spawnTask(tasks, [this, c, stop] { reminderLoop(c, stop); });
  spawnTask(tasks, [this, thumbs, stop] { thumbLoop(thumbs, stop); });
  return base::Status::Ok();
}

// Moving the members out under mu_ makes the App locked at once for other threads, and a second
// Lock finds no client and returns without a status event. Modules and links are detached before
// the context is cancelled and the client closed.
void App::Lock() {
  std::shared_ptr<session> sess;
  std::shared_ptr<client::Client> c;
  std::shared_ptr<stopper> stop;
  std::shared_ptr<taskGroup> tasks;
  {
    std::lock_guard l(mu_);
    sess = std::move(sess_);
    c = std::move(c_);
    stop = std::move(stop_);
    tasks = std::move(tasks_);
    sess_.reset();
    c_.reset();
    online_ = false;
    listed_ = false;
  }
  if (!c) return;
  for (const auto& m : modules_) m->Detach();
  stopLinks();
  stop->close();
  c->Close();
  client::Signal done;
  {
    std::lock_guard l(mu_);
    std::erase_if(closing_, [](const client::Signal& s) { return s.IsClosed(); });
    closing_.push_back(done);
  }
  // The account is closed only after the tasks and the client have finished, because they may
  // still use it. This runs on its own thread so that a hung task can't hold Lock longer than
  // lockWait_; after that limit the account may still be open when Lock returns.
  std::thread([sess, c, tasks, done]() mutable {
    tasks->wait();
    c->Close();
    c->Wait();
    sess->acc->Close().IgnoreError();
    c.reset();
    sess.reset();
    done.Close();
  }).detach();
  done.WaitFor(lockWait_);
  emitRecord("status", GetStatus());
}

// The connection check precedes the level check, so an unknown level reports the missing
// connection while offline. Levels are matched exactly: "server" sends 1, "all" sends 2 and "ALL"
// is refused.
base::Status App::Panic(const std::string& level, const std::string& pin) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  if (level != "server" && level != "all") return base::Error::New("неизвестный уровень тревоги");
  base::Status st = c->Panic(level == "all" ? 2 : 1, pin);
  if (!st.ok()) return explain(st.error());
  return base::Status::Ok();
}

}  // namespace velmora::desktop
