/*
 * Listens for suspend and session lock over D-Bus and takes the sleep inhibitor. Open keeps the
 * buses that answer, then subscribes through one SignalLoop; the lock sources share one Locked
 * state, so a lock reported by several of them counts once. The user callbacks run on detached
 * threads, so they can still be running after the SessionWatch is gone and must not rely on it.
 */
#include "native/logind.h"

#include <unistd.h>

#include <mutex>
#include <thread>

#include <gio/gunixfdlist.h>

#include "base/format.h"

namespace velmora::native {

namespace {
const char* const kDest = "org.freedesktop.login1";
const char* const kPath = "/org/freedesktop/login1";
const char* const kManager = "org.freedesktop.login1.Manager";
}  // namespace

struct SessionWatch::Locked {
  std::mutex mu;
  bool locked = false;
  std::function<void()> onLock;

  // The first report sets the flag and starts onLock; further ones return early until unlock()
  // clears it. With Lock, ActiveChanged(true), Unlock and Lock in turn, onLock runs twice.
  void lock() {
    {
      std::lock_guard lk(mu);
      if (locked) return;
      locked = true;
    }
    if (onLock) std::thread(onLock).detach();
  }
  void unlock() {
    std::lock_guard lk(mu);
    locked = false;
  }
};

base::Result<std::unique_ptr<SessionWatch>> SessionWatch::Open(std::function<void()> onSuspend,
                                                               std::function<void()> onLock) {
  std::unique_ptr<SessionWatch> w(new SessionWatch());
  auto state = std::make_shared<Locked>();
  state->onLock = std::move(onLock);
  auto system = SystemBus();
  std::string path;
  if (system.ok()) {
    // Asking for our session proves logind is there and gives the object whose Lock we hear.
    auto session = Call(system->get(), kDest, kPath, kManager, "GetSessionByPID",
                        g_variant_new("(u)", guint32(::getpid())), "(o)", 2000);
    if (session.ok()) {
      const gchar* sessionPath = nullptr;
      g_variant_get(session->get(), "(&o)", &sessionPath);
      path = sessionPath ? sessionPath : "";
      // The bus is kept only once logind has named our session, so a set system_ also means that
      // path is filled in for the Session subscription below.
      w->system_ = std::move(*system);
    }
  }
  auto sessionBus = SessionBus();
  if (sessionBus.ok()) w->session_ = std::move(*sessionBus);
  if (!w->system_ && !w->session_) {
    return base::Errorf("native: neither logind nor a session bus: %s",
                        system.ok() ? sessionBus.error().Text() : system.error().Text());
  }
  // loop_ is the last member, so it is destroyed before the connections its subscriptions use.
  w->loop_ = std::make_unique<SignalLoop>();
  if (w->system_) {
    w->loop_->Subscribe(w->system_.get(), kDest, kManager, "PrepareForSleep", kPath,
                        [onSuspend](const char*, GVariant* p) {
                          gboolean start = FALSE;
                          g_variant_get(p, "(b)", &start);
                          // PrepareForSleep comes with true before the sleep and with false after
                          // waking; only the first matters here.
                          if (start && onSuspend) std::thread(onSuspend).detach();
                        });
    // A null member hears every signal of the session object's interface; Lock and Unlock are then
    // told apart by name.
    w->loop_->Subscribe(w->system_.get(), kDest, "org.freedesktop.login1.Session", nullptr, path.c_str(),
                        [state](const char* signal, GVariant*) {
                          if (g_strcmp0(signal, "Lock") == 0) state->lock();
                          else if (g_strcmp0(signal, "Unlock") == 0) state->unlock();
                        });
  }
  if (w->session_) {
    for (const char* saver : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
      // Only the screen saver itself is heard: the sender is the owner of its name.
      w->loop_->Subscribe(w->session_.get(), saver, saver, "ActiveChanged", nullptr,
                          [state](const char*, GVariant* p) {
                            // g_variant_get needs a matching type, so a signal with another
                            // signature is dropped first.
                            if (!g_variant_is_of_type(p, G_VARIANT_TYPE("(b)"))) return;
                            gboolean active = FALSE;
                            g_variant_get(p, "(b)", &active);
                            if (active) state->lock();
                            else state->unlock();
                          });
    }
  }
  return w;
}

int InhibitSleep() {
  auto bus = SystemBus();
  if (!bus.ok()) return -1;
  GUnixFDList* out = nullptr;
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
      bus->get(), kDest, kPath, kManager, "Inhibit",
      g_variant_new("(ssss)", "sleep", "Velmora", "Идёт передача файлов", "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &out, nullptr, &err);
  if (!r) {
    if (err) g_error_free(err);
    return -1;
  }
  gint32 index = 0;
  g_variant_get(r, "(h)", &index);
  g_variant_unref(r);
  // The reply carries only an index into the descriptor list. The list hands out a duplicate, so
  // it can be released here while the caller keeps the hold and has to close it.
  int fd = out ? g_unix_fd_list_get(out, index, nullptr) : -1;
  if (out) g_object_unref(out);
  return fd;
}

}  // namespace velmora::native
