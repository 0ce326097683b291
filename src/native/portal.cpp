/*
 * Asks the desktop portal to let the user choose a program for a file. The portal's method call
 * returns only a request object; the choice comes later as a Response signal on it, so OpenWith
 * subscribes first, makes the call, then runs a private main loop until the signal comes or the
 * portal leaves the bus. Both handlers end that loop and share one Wait on the stack, which has to
 * outlive the subscriptions.
 */
#include "native/portal.h"

#include <fcntl.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>

#include "base/bytes.h"
#include "base/random.h"
#include "native/dbus.h"

namespace velmora::native {

namespace {
const char* const kPortal = "org.freedesktop.portal.Desktop";
const char* const kPortalPath = "/org/freedesktop/portal/desktop";

struct Wait {
  GMainLoop* loop;
  int response = -1;  // -1: no answer (the portal left the bus)
};
}  // namespace

bool HasPortal() {
  auto bus = SessionBus();
  if (!bus.ok()) return false;
  // This asks the bus and not the portal, so the question itself does not start one.
  auto r = Call(bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", kPortal), "(b)", 2000);
  if (!r.ok()) return false;
  gboolean has = FALSE;
  g_variant_get(r->get(), "(b)", &has);
  return has;
}

base::Status OpenWith(const std::string& path) {
  auto bus = SessionBus();
  if (!bus.ok()) return ErrOpenWith;
  GDBusConnection* conn = bus->get();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrOpenWith;

  // The request object's path is known before the call (sender and token), so the answer cannot
  // slip past before we listen for it.
  std::string sender = g_dbus_connection_get_unique_name(conn);
  // The unique name :1.42 appears in the request path as 1_42.
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  std::string token = "velmora" + base::Hex(base::RandomBytes(8));
  std::string request = std::string(kPortalPath) + "/request/" + sender + "/" + token;

  GMainContext* ctx = g_main_context_new();
  // GDBus delivers signals to the context that is the thread's default when subscribing. With our
  // own context they queue up during the blocking call and are handled once the loop runs, so a
  // quick answer is not missed.
  g_main_context_push_thread_default(ctx);
  Wait wait{g_main_loop_new(ctx, FALSE)};
  auto onResponse = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer data) {
    auto* w = static_cast<Wait*>(data);
    if (g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) {
      guint32 code = 2;
      g_variant_get(params, "(u@a{sv})", &code, nullptr);
      w->response = int(code);
    }
    g_main_loop_quit(w->loop);
  };
  auto subscribe = [&](const std::string& at) {
    return g_dbus_connection_signal_subscribe(conn, kPortal, "org.freedesktop.portal.Request", "Response", at.c_str(),
                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &wait, nullptr);
  };
  guint sub = subscribe(request);
  guint watch = g_bus_watch_name_on_connection(
      conn, kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer data) { g_main_loop_quit(static_cast<Wait*>(data)->loop); }, &wait,
      nullptr);

  GUnixFDList* fds = g_unix_fd_list_new();
  // The list keeps a duplicate, so ours can be closed at once; index is what the message carries
  // in place of the file.
  gint index = g_unix_fd_list_append(fds, fd, nullptr);
  ::close(fd);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "ask", g_variant_new_boolean(TRUE));
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      conn, kPortal, kPortalPath, "org.freedesktop.portal.OpenURI", "OpenFile",
      g_variant_new("(sh@a{sv})", "", index, g_variant_builder_end(&options)), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, 30000, fds, nullptr, nullptr, &err);
  g_object_unref(fds);
  bool asked = reply != nullptr;
  if (err) g_error_free(err);
  if (reply) {
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    if (handle && request != handle) {  // an older portal names the request itself
      g_dbus_connection_signal_unsubscribe(conn, sub);
      sub = subscribe(handle);
    }
    g_variant_unref(reply);
  }
  // The wait has no time limit, as the user may take long to choose. Without an accepted request
  // there is no answer to wait for, so the loop is not run.
  if (asked) g_main_loop_run(wait.loop);
  g_bus_unwatch_name(watch);
  g_dbus_connection_signal_unsubscribe(conn, sub);
  // Handles what is still queued for this context while `wait` and the loop exist.
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  g_main_loop_unref(wait.loop);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  // 0: a program was chosen; 1: the user cancelled, which is no failure.
  if (asked && (wait.response == 0 || wait.response == 1)) return base::Status::Ok();
  return ErrOpenWith;
}

}  // namespace velmora::native
