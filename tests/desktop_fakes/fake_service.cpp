/*
 * Serves scripted D-Bus objects from a thread with a GLib context of its own. Start() hands the
 * work to that thread and waits for its verdict; the thread connects, registers the objects, asks
 * for the name, runs the loop and, once Stop() quits it, takes everything down again. mu_ guards
 * run_, which is set only while the service is up; at other times Emit() just drops its
 * parameters, and Connection() and Context() return null. Polling and environment checks for tests
 * follow.
 */
#include "desktop_fakes/fake_service.h"

#include <chrono>
#include <cstdlib>
#include <future>

namespace velmora::testing {

struct FakeService::Run {
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  GDBusConnection* conn = nullptr;
  std::vector<GDBusNodeInfo*> nodes;
  std::vector<guint> ids;
  std::vector<Object>* objects = nullptr;
  std::thread thread;
  ~Run() {
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  }
};

namespace {
void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* inv, gpointer data) {
  auto* o = static_cast<FakeService::Object*>(data);
  if (o->OnCall) o->OnCall(method, params, inv);
  else g_dbus_method_invocation_return_value(inv, nullptr);
}
GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** err,
                gpointer data) {
  auto* o = static_cast<FakeService::Object*>(data);
  GVariant* v = o->OnGet ? o->OnGet(name) : nullptr;
  // GDBus needs either a value or an error from a getter, so null from OnGet, or no OnGet at all,
  // becomes an unknown-property error.
  if (!v) g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return v;
}
}  // namespace

FakeService::FakeService(GBusType bus, std::string name, std::vector<Object> objects)
    : bus_(bus), name_(std::move(name)), objects_(std::move(objects)) {}

FakeService::~FakeService() { Stop(); }

bool FakeService::Start() {
  // Called before the lock, because Stop() takes mu_ itself.
  Stop();
  std::lock_guard lk(mu_);
  auto r = std::make_unique<Run>();
  std::promise<bool> ready;
  auto answer = ready.get_future();
  Run* run = r.get();
  run->thread = std::thread([this, run, &ready] {
    // GDBus delivers to the context that is the thread's default at registration, so this must
    // come first for onCall and onGet to run on this thread.
    g_main_context_push_thread_default(run->ctx);
    gchar* address = g_dbus_address_get_for_bus_sync(bus_, nullptr, nullptr);
    if (address) {
      run->conn = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    bool ok = run->conn != nullptr;
    if (ok) {
      g_dbus_connection_set_exit_on_close(run->conn, FALSE);
      for (auto& o : objects_) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(o.Xml.c_str(), nullptr);
        if (!node) {
          ok = false;
          continue;
        }
        run->nodes.push_back(node);
        GDBusInterfaceVTable vt{onCall, onGet, nullptr, {}};
        // GDBus keeps &o as user data, so objects_ must not change or move while the service runs.
        guint id = g_dbus_connection_register_object(run->conn, o.Path.c_str(), node->interfaces[0], &vt, &o,
                                                     nullptr, nullptr);
        ok = ok && id != 0;
        run->ids.push_back(id);
      }
      // The name is asked for after the objects are registered, so whoever sees it appear can call
      // them at once. A reply of 1 means primary owner; a failed call leaves code at 0 and Start()
      // returns false.
      GVariant* reply = g_dbus_connection_call_sync(run->conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 code = 0;
      if (reply) {
        g_variant_get(reply, "(u)", &code);
        g_variant_unref(reply);
      }
      ok = ok && code == 1;
    }
    ready.set_value(ok);
    if (ok) g_main_loop_run(run->loop);
    if (run->conn) {
      for (guint id : run->ids)
        if (id) g_dbus_connection_unregister_object(run->conn, id);
      g_dbus_connection_close_sync(run->conn, nullptr, nullptr);
      while (g_main_context_iteration(run->ctx, FALSE)) {
      }
      g_object_unref(run->conn);
    }
    for (auto* n : run->nodes) g_dbus_node_info_unref(n);
    g_main_context_pop_thread_default(run->ctx);
  });
  bool ok = answer.get();
  if (!ok) {
    run->thread.join();
    return false;
  }
  run_ = std::move(r);
  return true;
}

void FakeService::Stop() {
  std::unique_ptr<Run> r;
  {
    std::lock_guard lk(mu_);
    // The Run is taken out under the lock but joined outside it: a handler on that thread may be
    // in Emit(), waiting for mu_. A handler must not call Stop() itself, as it would join its own
    // thread.
    r = std::move(run_);
  }
  if (!r) return;
  g_main_loop_quit(r->loop);
  r->thread.join();
}

void FakeService::Emit(const std::string& path, const std::string& iface, const std::string& signal,
                       GVariant* params) {
  std::lock_guard lk(mu_);
  if (!run_) {
    // params may be floating; sinking it and dropping that reference frees it, as emitting would
    // have.
    if (params) g_variant_unref(g_variant_ref_sink(params));
    return;
  }
  g_dbus_connection_emit_signal(run_->conn, nullptr, path.c_str(), iface.c_str(), signal.c_str(), params, nullptr);
  g_dbus_connection_flush_sync(run_->conn, nullptr, nullptr);
}

GDBusConnection* FakeService::Connection() {
  std::lock_guard lk(mu_);
  return run_ ? run_->conn : nullptr;
}

GMainContext* FakeService::Context() {
  std::lock_guard lk(mu_);
  return run_ ? run_->ctx : nullptr;
}

bool WaitUntil(const std::function<bool()>& done, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool PrivateSession() {
  const char* h = std::getenv("VELMORA_PRIVATE_HOME");
  const char* b = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return h && *h && b && *b;
}

bool PrivateSystemBus() {
  const char* s = std::getenv("VELMORA_PRIVATE_SYSTEM_BUS");
  return PrivateSession() && s && *s;
}

bool HasDisplay() {
  const char* d = std::getenv("DISPLAY");
  // DISPLAY alone, as on an ordinary desktop, does not count; the private session must be there
  // too.
  return PrivateSession() && d && *d;
}

}  // namespace velmora::testing
