#include "desktop_fakes/fakes.h"

#include <unistd.h>

#include <filesystem>

#include <gio/gunixfdlist.h>

namespace velmora::testing {

namespace {
const char* const kWatcherXml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
 <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
 <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
 <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
 <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
 <property name="ProtocolVersion" type="i" access="read"/>
 <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
 <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
 <signal name="StatusNotifierHostRegistered"/>
</interface></node>)xml";

// Only the manager is described. Lock and Unlock belong to the session interface and are emitted
// without it, as GDBus does not check signals against registered objects.
const char* const kLogindXml = R"xml(<node><interface name="org.freedesktop.login1.Manager">
 <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
 <signal name="PrepareForSleep"><arg type="b"/></signal>
</interface></node>)xml";

const char* const kPortalXml = R"xml(<node><interface name="org.freedesktop.portal.OpenURI">
 <method name="OpenFile">
  <arg name="parent_window" type="s" direction="in"/><arg name="fd" type="h" direction="in"/>
  <arg name="options" type="a{sv}" direction="in"/><arg name="handle" type="o" direction="out"/>
 </method>
</interface></node>)xml";
}  // namespace

FakeWatcher::FakeWatcher(bool host)
    : host_(host),
      svc_(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
           {{"/StatusNotifierWatcher", kWatcherXml,
             [this](const std::string& method, GVariant* params, GDBusMethodInvocation* inv) {
               if (method == "RegisterStatusNotifierItem") {
                 const gchar* service = nullptr;
                 g_variant_get(params, "(&s)", &service);
                 // An item may register by bus name or by object path; a path is replaced by the
                 // sender's unique name. "/Item" from :1.7 is kept as ":1.7", while
                 // "org.example.Item" is kept as given.
                 std::string name = service[0] == '/' ? g_dbus_method_invocation_get_sender(inv) : service;
                 std::lock_guard lk(mu_);
                 // One watch per name: a repeated registration would otherwise overwrite the
                 // stored id and leave the first watch running.
                 if (!items_.count(name)) {
                   auto* self = this;
                   struct Drop {
                     FakeWatcher* w;
                   };
                   // Made on the service's thread, so the callback runs on its context later, not
                   // inside this call, which holds the mu_ that drop() takes. GLib also reports a
                   // name that has no owner from the start, so such an item goes too.
                   guint watch = g_bus_watch_name_on_connection(
                       g_dbus_method_invocation_get_connection(inv), name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                       nullptr,
                       [](GDBusConnection*, const gchar* gone, gpointer data) {
                         static_cast<Drop*>(data)->w->drop(gone);
                       },
                       new Drop{self}, [](gpointer d) { delete static_cast<Drop*>(d); });
                   items_[name] = watch;
                 }
               }
               g_dbus_method_invocation_return_value(inv, nullptr);
             },
             [this](const std::string& name) -> GVariant* {
               if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(host_);
               if (name == "ProtocolVersion") return g_variant_new_int32(0);
               if (name == "RegisteredStatusNotifierItems") {
                 GVariantBuilder b;
                 g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
                 std::lock_guard lk(mu_);
                 for (auto& [n, w] : items_) g_variant_builder_add(&b, "s", n.c_str());
                 return g_variant_builder_end(&b);
               }
               return nullptr;
             }}}) {}

void FakeWatcher::drop(const std::string& name) {
  std::lock_guard lk(mu_);
  auto it = items_.find(name);
  if (it == items_.end()) return;
  // The watch is removed from its own callback's thread, which GLib allows.
  g_bus_unwatch_name(it->second);
  items_.erase(it);
}

void FakeWatcher::Stop() {
  {
    std::lock_guard lk(mu_);
    // The watches use the service's connection and go first. svc_.Stop() comes after the lock is
    // released, because it joins a thread whose handler or drop() may be waiting for mu_.
    for (auto& [n, w] : items_) g_bus_unwatch_name(w);
    items_.clear();
  }
  svc_.Stop();
}

std::vector<std::string> FakeWatcher::Items() {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  // Names come in map order, so two equal sets of items compare equal as lists.
  for (auto& [n, w] : items_) out.push_back(n);
  return out;
}

FakeLogind::FakeLogind()
    : svc_(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1",
           {{"/org/freedesktop/login1", kLogindXml,
             [](const std::string&, GVariant*, GDBusMethodInvocation* inv) {
               g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", kSession));
             },
             nullptr}}) {}

FakeScreenSaver::FakeScreenSaver(std::string name)
    : name_(name), svc_(G_BUS_TYPE_SESSION, name, {}) {}

void FakeScreenSaver::Active(bool on) {
  // The object path follows from the name: "org.gnome.ScreenSaver" gives "/org/gnome/ScreenSaver".
  std::string path = "/" + name_;
  for (char& c : path)
    if (c == '.') c = '/';
  svc_.Emit(path, name_, "ActiveChanged", g_variant_new("(b)", on));
}

FakePortal::FakePortal(uint32_t response)
    : response_(response),
      svc_(G_BUS_TYPE_SESSION, "org.freedesktop.portal.Desktop",
           {{"/org/freedesktop/portal/desktop", kPortalXml,
             [this](const std::string&, GVariant* params, GDBusMethodInvocation* inv) {
               const gchar* parent = nullptr;
               gint32 index = -1;
               GVariant* options = nullptr;
               // The h value is not a descriptor but an index into the list that travels with the
               // message.
               g_variant_get(params, "(&sh@a{sv})", &parent, &index, &options);
               PortalRequest req;
               req.Parent = parent;
               gboolean ask = FALSE;
               g_variant_lookup(options, "ask", "b", &ask);
               req.Ask = ask;
               const gchar* token = "t";
               g_variant_lookup(options, "handle_token", "&s", &token);
               GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(inv));
               if (fds && index >= 0) {
                 // The list gives out a duplicate, which has to be closed here. Its /proc link
                 // tells which file the caller opened; if that cannot be read, Path stays empty
                 // and the request is still noted.
                 int fd = g_unix_fd_list_get(fds, index, nullptr);
                 if (fd >= 0) {
                   std::error_code ec;
                   req.Path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
                   ::close(fd);
                 }
               }
               // Builds the request path by the portal's rule, which lets a caller know it
               // beforehand: sender :1.42 with token t gives a path ending in request/1_42/t. The
               // + 1 skips the colon.
               std::string sender = g_dbus_method_invocation_get_sender(inv) + 1;
               for (char& c : sender)
                 if (c == '.') c = '_';
               std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
               g_variant_unref(options);
               {
                 std::lock_guard lk(mu_);
                 // Noted before the reply, so a caller that has its answer finds the request in
                 // Requests().
                 requests_.push_back(req);
               }
               GDBusConnection* conn = g_dbus_method_invocation_get_connection(inv);
               g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", handle.c_str()));
               GVariantBuilder results;
               g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
               // Sent after the reply on the same connection, so the caller has the handle before
               // the Response arrives.
               g_dbus_connection_emit_signal(conn, nullptr, handle.c_str(), "org.freedesktop.portal.Request",
                                             "Response", g_variant_new("(u@a{sv})", response_,
                                                                       g_variant_builder_end(&results)),
                                             nullptr);
             },
             nullptr}}) {}

std::vector<PortalRequest> FakePortal::Requests() {
  std::lock_guard lk(mu_);
  return requests_;
}

}  // namespace velmora::testing
