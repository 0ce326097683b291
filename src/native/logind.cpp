#include "native/logind.h"

#include <unistd.h>

#include <gio/gunixfdlist.h>

namespace velmora::native {

namespace {
const char* const kDest = "org.freedesktop.login1";
const char* const kPath = "/org/freedesktop/login1";
const char* const kManager = "org.freedesktop.login1.Manager";
}  // namespace

base::Result<std::unique_ptr<SessionWatch>> SessionWatch::Open(std::function<void()> onSuspend,
                                                               std::function<void()> onLock) {
  VELMORA_ASSIGN_OR_RETURN(Bus bus, SystemBus());
  // Asking for our session proves logind is there and gives the object whose Lock we hear.
  VELMORA_ASSIGN_OR_RETURN(Variant session, Call(bus.get(), kDest, kPath, kManager, "GetSessionByPID",
                                                 g_variant_new("(u)", guint32(::getpid())), "(o)", 2000));
  const gchar* sessionPath = nullptr;
  g_variant_get(session.get(), "(&o)", &sessionPath);
  std::string path = sessionPath ? sessionPath : "";
  std::unique_ptr<SessionWatch> w(new SessionWatch());
  w->bus_ = std::move(bus);
  w->loop_ = std::make_unique<SignalLoop>();
  w->loop_->Subscribe(w->bus_.get(), kDest, kManager, "PrepareForSleep", kPath,
                      [onSuspend](const char*, GVariant* p) {
                        gboolean start = FALSE;
                        g_variant_get(p, "(b)", &start);
                        if (start && onSuspend) onSuspend();
                      });
  w->loop_->Subscribe(w->bus_.get(), kDest, "org.freedesktop.login1.Session", "Lock", path.c_str(),
                      [onLock](const char*, GVariant*) {
                        if (onLock) onLock();
                      });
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
  int fd = out ? g_unix_fd_list_get(out, index, nullptr) : -1;
  if (out) g_object_unref(out);
  return fd;
}

}  // namespace velmora::native
