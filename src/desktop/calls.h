// `Calls`: the second object bound to the page. It holds the call manager of the opened account
// (none for an agent account), passes the page's call commands to it, forwards its events to the
// page as "call", keeps the call device settings and owns the call logs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "call/manager.h"
#include "client/client.h"
#include "client/signal.h"
#include "desktop/app.h"
#include "desktop/bindings.h"
#include "desktop/call_logs.h"
#include "desktop/emitter.h"

namespace velmora::desktop {

inline const base::Error ErrCallsClosed = base::Error::New("звонки недоступны: аккаунт закрыт");
inline const base::Error ErrDeviceIDTooLong = base::Error::New("слишком длинный идентификатор устройства");
inline const base::Error ErrVideoQuality = base::Error::New("качество видео: auto, low, medium или high");
inline const base::Error ErrMaxFps = base::Error::New("частота кадров: 10, 15, 20 или без ограничения");
inline const base::Error ErrPeerNotFound = base::Error::New("устройство не найдено в общих комнатах");

struct CallDevices {
  std::string AudioInput, AudioOutput, VideoInput;
  base::OrderedJson ToJson() const;
  static CallDevices FromJson(const base::Json& j);
  bool operator==(const CallDevices&) const = default;
};

struct CallOptions {
  bool PhoneAudio = false;
  bool ShareQuality = false;
  int64_t MaxFps = 0;
  base::OrderedJson ToJson() const;
  static CallOptions FromJson(const base::Json& j);
  bool operator==(const CallOptions&) const = default;
};

struct CallPeerInfo {
  uint64_t Device = 0;
  std::string User;
  std::string DeviceName;
  std::string Code;
  base::OrderedJson ToJson() const;
};

class Calls {
 public:
  explicit Calls(call::ManagerOptions o = {});
  ~Calls();
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  base::Result<std::string> Start(uint64_t room, bool video);
  base::Status Accept(const std::string& id, bool video);
  base::Status Decline(const std::string& id);
  base::Status Hangup(const std::string& id);
  base::Status Signal(const std::string& id, uint64_t device, const std::string& kind, const std::string& data);
  base::Result<std::vector<call::ICEServer>> ICEServers();
  std::string Current();
  base::Result<CallDevices> Devices();
  base::Status SetDevices(const CallDevices& d);
  std::string VideoQuality();
  base::Status SetVideoQuality(const std::string& name);
  base::Result<CallOptions> Options();
  base::Status SetOptions(const CallOptions& o);
  base::Result<CallPeerInfo> Peer(uint64_t device);
  base::Status LogAppend(const std::string& id, const std::vector<std::string>& lines);
  base::Result<std::vector<CallLogInfo>> Logs();
  base::Result<std::string> LogPath(const std::string& name);
  base::Result<std::string> LogExport(const std::string& name);
  base::Status LogDelete(const std::string& name);
  // The module the App attaches to every opened account.
  std::shared_ptr<desktop::Module> Module();

  // Binds the page's methods under "Calls".
  void Register(Bindings& b);

  void attach(std::shared_ptr<client::Client> c, Emitter emit);
  void detach();

  callLogs logs;

 private:
  base::Result<std::shared_ptr<call::Manager>> manager();
  base::Result<std::shared_ptr<client::Client>> client();

  call::ManagerOptions opts_;
  std::mutex mu;
  std::shared_ptr<call::Manager> m;   // mu
  std::shared_ptr<client::Client> c;  // mu
  client::Signal stop = client::Signal::Closed();  // mu
  std::thread forward;                // mu
};

// Sets both call-log folders: the logs' own and the one exports go to.
void SetCallLogDirs(Calls& calls, const std::string& dir, const std::string& exportDir);

// The value `Module` of `Calls` gives: it attaches and detaches the Calls and answers inCall.
class callsModule : public Module, public CallPresence {
 public:
  explicit callsModule(Calls& calls) : calls_(calls) {}
  void Attach(std::shared_ptr<client::Client> c, Emitter emit) override { calls_.attach(std::move(c), std::move(emit)); }
  void Detach() override { calls_.detach(); }
  std::string Name() override { return "calls"; }
  bool inCall() override { return !calls_.Current().empty(); }

 private:
  Calls& calls_;
};

}  // namespace velmora::desktop
