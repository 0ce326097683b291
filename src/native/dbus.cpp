/*
 * Wraps GLib's D-Bus calls: connecting to a bus, calling a method and waiting for its reply, and
 * receiving signals. Failures of the first two come back as error values with GLib's message.
 * SignalLoop runs a main loop on a thread of its own, and Subscribe has that thread make each
 * subscription, so handlers run there and not on the caller's thread.
 */
#include "native/dbus.h"

#include <future>

#include "base/format.h"

namespace velmora::native {

namespace {
base::Result<Bus> bus(GBusType type, const char* what) {
  GError* err = nullptr;
  GDBusConnection* c = g_bus_get_sync(type, nullptr, &err);
  if (!c) {
    std::string msg = err ? err->message : "unknown";
    if (err) g_error_free(err);
    return base::Errorf("native: no %s bus: %s", what, msg);
  }
  // GLib by default ends the process when a shared bus connection closes.
  g_dbus_connection_set_exit_on_close(c, FALSE);
  return Bus(c);
}
}  // namespace

base::Result<Bus> SessionBus() { return bus(G_BUS_TYPE_SESSION, "session"); }
base::Result<Bus> SystemBus() { return bus(G_BUS_TYPE_SYSTEM, "system"); }

base::Result<Variant> Call(GDBusConnection* bus, const char* dest, const char* path, const char* iface,
                           const char* method, GVariant* params, const char* replyType, int timeoutMs) {
  GError* err = nullptr;
  // Blocks until the reply or the timeout. GLib takes over a floating params value, so a caller
  // must not free one it has just built. A null replyType accepts a reply of any type.
  GVariant* r = g_dbus_connection_call_sync(bus, dest, path, iface, method, params,
                                            replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &err);
  if (!r) {
    std::string msg = err ? err->message : "unknown";
    if (err) g_error_free(err);
    return base::Errorf("native: %s.%s: %s", iface, method, msg);
  }
  return Variant(r);
}

// Allocated on the heap because GLib keeps its plain address; handlers_ may grow without moving
// it.
struct SignalLoop::Sub {
  Handler h;
};

SignalLoop::SignalLoop() : ctx_(g_main_context_new()), loop_(g_main_loop_new(ctx_, FALSE)) {
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(ctx_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(ctx_);
  });
}

SignalLoop::~SignalLoop() {
  // Subscriptions go first, then the loop is stopped and joined, and only then is the context
  // released. The handlers are members, destroyed after this body, so the thread is gone by then.
  for (auto& [bus, id] : subs_) g_dbus_connection_signal_unsubscribe(bus, id);
  g_main_loop_quit(loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(ctx_);
}

void SignalLoop::Subscribe(GDBusConnection* bus, const char* sender, const char* iface, const char* member,
                           const char* path, Handler h) {
  auto sub = std::make_unique<Sub>(Sub{std::move(h)});
  // A subscription calls back in the context that is the thread default where it is made. That
  // context belongs to the loop's thread while it runs, so the subscription is made there.
  struct Ask {
    GDBusConnection* bus;
    const char *sender, *iface, *member, *path;
    Sub* sub;
    std::promise<guint> id;
  } ask{bus, sender, iface, member, path, sub.get(), {}};
  auto id = ask.id.get_future();
  g_main_context_invoke(
      ctx_,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Ask*>(data);
        a->id.set_value(g_dbus_connection_signal_subscribe(
            a->bus, a->sender, a->iface, a->member, a->path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* params,
               gpointer d) { static_cast<Sub*>(d)->h(signal, params); },
            a->sub, nullptr));
        // Runs the function once; a second run would set the promise again, which throws.
        return G_SOURCE_REMOVE;
      },
      &ask);
  // Waiting for the id also keeps ask, which lives on this stack, alive while the loop's thread
  // reads it.
  subs_.emplace_back(bus, id.get());
  handlers_.push_back(std::move(sub));
}

}  // namespace velmora::native
