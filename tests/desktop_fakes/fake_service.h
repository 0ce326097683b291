// A fake D-Bus service for tests: its own connection to the session or system bus, its own thread
// and main context, a well-known name and objects described by introspection XML. Leaving and
// coming back (Stop, Start) looks to the others like the service restarting.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

namespace velmora::testing {

class FakeService {
 public:
  // Answers a call: the handler must return a value or an error on the invocation.
  using Method = std::function<void(const std::string& method, GVariant* params, GDBusMethodInvocation* inv)>;
  using Property = std::function<GVariant*(const std::string& name)>;
  struct Object {
    std::string Path;
    std::string Xml;  // one interface
    Method OnCall;
    Property OnGet;
  };

  FakeService(GBusType bus, std::string name, std::vector<Object> objects);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // True when the name is ours and the objects are served.
  bool Start();
  void Stop();
  void Emit(const std::string& path, const std::string& iface, const std::string& signal, GVariant* params);
  // The service's connection while it runs (for watching names of others), else null.
  GDBusConnection* Connection();
  GMainContext* Context();

 private:
  struct Run;
  GBusType bus_;
  std::string name_;
  std::vector<Object> objects_;
  std::mutex mu_;
  std::unique_ptr<Run> run_;
};

// Waits, checking every few milliseconds, until `done` holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& done, int seconds = 30);

// Whether the environment is the private desktop session of tests/desktop_fakes/run-in-desktop-session.
bool PrivateSession();
bool PrivateSystemBus();
bool HasDisplay();

}  // namespace velmora::testing
