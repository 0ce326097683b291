// A small layer over GLib's GDBus: owned references to bus connections, and one background thread
// that runs a main loop so signal subscriptions (notification clicks, suspend, session lock) are
// delivered. A missing bus is an error value; callers then report the service as absent.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gio/gio.h>

#include "base/result.h"

namespace velmora::native {

struct GObjectUnref {
  void operator()(gpointer p) const { if (p) g_object_unref(p); }
};
using Bus = std::unique_ptr<GDBusConnection, GObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* v) const { if (v) g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

base::Result<Bus> SessionBus();
base::Result<Bus> SystemBus();

// Calls a method and waits up to timeoutMs for the reply.
base::Result<Variant> Call(GDBusConnection* bus, const char* dest, const char* path, const char* iface,
                           const char* method, GVariant* params, const char* replyType, int timeoutMs = 5000);

// The thread that dispatches signal callbacks. Subscriptions made through it call back on it.
class SignalLoop {
 public:
  SignalLoop();
  ~SignalLoop();
  SignalLoop(const SignalLoop&) = delete;
  SignalLoop& operator=(const SignalLoop&) = delete;

  using Handler = std::function<void(const char* signal, GVariant* params)>;
  // Subscribes to a signal (sender, interface, member and path may be null for any).
  void Subscribe(GDBusConnection* bus, const char* sender, const char* iface, const char* member,
                 const char* path, Handler h);

 private:
  struct Sub;
  GMainContext* ctx_;
  GMainLoop* loop_;
  std::thread thread_;
  std::vector<std::pair<GDBusConnection*, guint>> subs_;
  std::vector<std::unique_ptr<Sub>> handlers_;
};

}  // namespace velmora::native
