/*
 * Connects the page's call commands to the call manager of the attached account. attach creates
 * the manager and a thread that hands its events to the page; detach hangs up, lets that thread
 * finish and closes the manager. The commands in between fetch the manager or the client under
 * `mu` and then work on their own shared pointer without the lock. With nothing attached they
 * return ErrCallsClosed, except Current and VideoQuality, which fall back to a plain value.
 */
#include "desktop/calls.h"

#include <array>

#include "desktop/explain.h"

namespace velmora::desktop {
namespace {

constexpr size_t kMaxDeviceID = 256;
// The position is the number kept in the account's settings, so reordering the names would change
// what stored values mean.
const std::array<std::string, 4> kQualities = {"auto", "low", "medium", "high"};

// A missing key or a value of another type gives "", so odd input from the page does not throw.
std::string str(const base::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

bool flag(const base::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

base::OrderedJson CallDevices::ToJson() const {
  return base::OrderedJson{{"audioInput", AudioInput}, {"audioOutput", AudioOutput}, {"videoInput", VideoInput}};
}

CallDevices CallDevices::FromJson(const base::Json& j) {
  if (!j.is_object()) return {};
  return CallDevices{str(j, "audioInput"), str(j, "audioOutput"), str(j, "videoInput")};
}

base::OrderedJson CallOptions::ToJson() const {
  return base::OrderedJson{{"phoneAudio", PhoneAudio}, {"shareQuality", ShareQuality}, {"maxFps", MaxFps}};
}

CallOptions CallOptions::FromJson(const base::Json& j) {
  CallOptions o;
  if (!j.is_object()) return o;
  o.PhoneAudio = flag(j, "phoneAudio");
  o.ShareQuality = flag(j, "shareQuality");
  // Missing or null leaves 0, while 12.5 or "15" gives -1, which SetOptions refuses.
  auto it = j.find("maxFps");
  // A value that is not a whole number is no allowed limit.
  if (it != j.end() && it->is_number_integer()) o.MaxFps = it->get<int64_t>();
  else if (it != j.end() && !it->is_null()) o.MaxFps = -1;
  return o;
}

base::OrderedJson CallPeerInfo::ToJson() const {
  base::OrderedJson j{{"device", Device}, {"user", User}, {"deviceName", DeviceName}};
  if (!Code.empty()) j["code"] = Code;
  return j;
}

Calls::Calls(call::ManagerOptions o) : opts_(std::move(o)) {}

// Destroying a std::thread that is still joinable ends the program, so the forwarder must be
// joined first.
Calls::~Calls() { detach(); }

void SetCallLogDirs(Calls& calls, const std::string& dir, const std::string& exportDir) {
  calls.logs.SetDirs(dir, exportDir);
}

// The module keeps a reference to this object, which must therefore outlive it.
std::shared_ptr<desktop::Module> Calls::Module() { return std::make_shared<callsModule>(*this); }

void Calls::attach(std::shared_ptr<client::Client> cl, Emitter emit) {
  if (cl->State().Role == 3) return;  // agent accounts have no calls
  detach();  // at most one attachment
  auto mgr = call::NewManager(call::ClientTransport(cl), opts_);
  client::Signal st;
  // The thread holds its own pointer to the manager, so the event queue lives as long as the loop
  // reads it.
  std::thread fw([mgr, st, emit = std::move(emit)] {
    // What was queued before the stop still goes out, in order.
    while (auto e = mgr->Events().Take(st)) {
      if (emit) emit("call", base::Json(e->ToJson()));
    }
  });
  std::thread old;
  {
    std::lock_guard l(mu);
    m = mgr;
    c = cl;
    stop = st;
    // Assigning over a joinable thread would end the program, so one set meanwhile by another
    // attach is swapped out here and joined after the lock is released.
    old = std::exchange(forward, std::move(fw));
  }
  if (old.joinable()) old.join();
}

// Takes the members out under `mu` and does the slow work without it, so an emit in progress can
// still call methods that lock. A second call finds them empty and does nothing. It joins the
// thread that runs emit, so emit must not call it.
void Calls::detach() {
  std::shared_ptr<call::Manager> mgr;
  client::Signal st;
  std::thread fw;
  {
    std::lock_guard l(mu);
    mgr = std::exchange(m, nullptr);
    c.reset();
    st = stop;
    fw = std::exchange(forward, std::thread());
  }
  if (mgr) {
    // Hanging up comes before the stop, while the forwarder is still running, and a failure does
    // not hold up the rest.
    if (std::string cur = mgr->Current(); !cur.empty()) mgr->Hangup(cur).IgnoreError();
    st.Close();
    // The signal is closed before the wake, so that a forwarder roused here finds it closed.
    mgr->Events().Wake();
  }
  if (fw.joinable()) fw.join();
  // The leave of the hang-up goes out before the client closes.
  if (mgr) mgr->Close();
}

// The copy handed out keeps the manager alive even if detach runs during the caller's work.
base::Result<std::shared_ptr<call::Manager>> Calls::manager() {
  std::lock_guard l(mu);
  if (!m) return ErrCallsClosed;
  return m;
}

base::Result<std::shared_ptr<client::Client>> Calls::client() {
  std::lock_guard l(mu);
  if (!c) return ErrCallsClosed;
  return c;
}

base::Result<std::string> Calls::Start(uint64_t room, bool video) {
  VELMORA_ASSIGN_OR_RETURN(auto mgr, manager());
  return mgr->Start(room, video);
}

base::Status Calls::Accept(const std::string& id, bool video) {
  VELMORA_ASSIGN_OR_RETURN(auto mgr, manager());
  return mgr->Accept(id, video);
}

base::Status Calls::Decline(const std::string& id) {
  VELMORA_ASSIGN_OR_RETURN(auto mgr, manager());
  return mgr->Decline(id);
}

base::Status Calls::Hangup(const std::string& id) {
  VELMORA_ASSIGN_OR_RETURN(auto mgr, manager());
  return mgr->Hangup(id);
}

base::Status Calls::Signal(const std::string& id, uint64_t device, const std::string& kind, const std::string& data) {
  VELMORA_ASSIGN_OR_RETURN(auto mgr, manager());
  return mgr->Signal(id, device, kind, data);
}

base::Result<std::vector<call::ICEServer>> Calls::ICEServers() {
  VELMORA_ASSIGN_OR_RETURN(auto mgr, manager());
  return mgr->ICEServers();
}

// "" stands for no call and for no account alike; inCall reads both as not in a call.
std::string Calls::Current() {
  auto mgr = manager();
  return mgr.ok() ? (*mgr)->Current() : "";
}

base::Result<CallDevices> Calls::Devices() {
  VELMORA_ASSIGN_OR_RETURN(auto cl, client());
  store::LocalSettings s = cl->LocalSettings();
  return CallDevices{s.AudioInput, s.AudioOutput, s.VideoInput};
}

base::Status Calls::SetDevices(const CallDevices& d) {
  // The three lengths are checked before anything is stored, so one that is too long changes
  // nothing. The length is in bytes, and 256 still passes.
  for (const std::string* id : {&d.AudioInput, &d.AudioOutput, &d.VideoInput}) {
    if (id->size() > kMaxDeviceID) return ErrDeviceIDTooLong;
  }
  VELMORA_ASSIGN_OR_RETURN(auto cl, client());
  cl->UpdateLocalSettings([&](store::LocalSettings& s) {
    s.AudioInput = d.AudioInput;
    s.AudioOutput = d.AudioOutput;
    s.VideoInput = d.VideoInput;
  });
  return base::Status::Ok();
}

std::string Calls::VideoQuality() {
  auto cl = client();
  if (!cl.ok()) return "auto";
  auto s = (*cl)->MySettings();
  if (!s.ok()) return "auto";
  // A stored number above 3 is read as the last name: 7 gives "high".
  return kQualities[std::min<uint64_t>(s->VideoQuality, 3)];
}

base::Status Calls::SetVideoQuality(const std::string& name) {
  auto it = std::find(kQualities.begin(), kQualities.end(), name);
  if (it == kQualities.end()) return ErrVideoQuality;
  VELMORA_ASSIGN_OR_RETURN(auto cl, client());
  // The settings are read, changed in one field and written back whole, so the others keep their
  // values; "medium" is stored as 2.
  auto s = cl->MySettings();
  if (!s.ok()) return explain(s.error());
  s->VideoQuality = uint64_t(it - kQualities.begin());
  auto w = cl->SetMySettings(*s);
  if (!w.ok()) return explain(w.error());
  return base::Status::Ok();
}

base::Result<CallOptions> Calls::Options() {
  VELMORA_ASSIGN_OR_RETURN(auto cl, client());
  store::LocalSettings s = cl->LocalSettings();
  return CallOptions{s.CallPhoneAudio, s.CallShareQuality, s.CallMaxFps};
}

base::Status Calls::SetOptions(const CallOptions& o) {
  // 0 is no limit. The -1 that FromJson gives for a malformed value is refused here.
  if (o.MaxFps != 0 && o.MaxFps != 10 && o.MaxFps != 15 && o.MaxFps != 20) return ErrMaxFps;
  VELMORA_ASSIGN_OR_RETURN(auto cl, client());
  cl->UpdateLocalSettings([&](store::LocalSettings& s) {
    s.CallPhoneAudio = o.PhoneAudio;
    s.CallShareQuality = o.ShareQuality;
    s.CallMaxFps = o.MaxFps;
  });
  return base::Status::Ok();
}

base::Result<CallPeerInfo> Calls::Peer(uint64_t device) {
  VELMORA_ASSIGN_OR_RETURN(auto cl, client());
  for (const proto::Room& r : cl->CachedRooms()) {
    for (const proto::Member& mem : r.Members) {
      for (const proto::Device& d : mem.Devices) {
        if (d.ID != device) continue;
        CallPeerInfo info{.Device = d.ID, .User = mem.Username, .DeviceName = d.Name};
        // Without a safety number the peer is still returned; Code stays empty and ToJson leaves
        // it out.
        if (auto sn = cl->SafetyNumber(d.ID); sn.ok()) info.Code = *sn;
        return info;
      }
    }
  }
  // Reached when no cached room lists the device, since the search does not ask the server.
  return ErrPeerNotFound;
}

base::Status Calls::LogAppend(const std::string& id, const std::vector<std::string>& lines) {
  // The manager itself is not used: this closes the logs to the page while no account is attached,
  // and the other log methods do the same.
  VELMORA_TRY(manager().status());
  return logs.Append(id, lines);
}

base::Result<std::vector<CallLogInfo>> Calls::Logs() {
  VELMORA_TRY(manager().status());
  return logs.List();
}

base::Result<std::string> Calls::LogPath(const std::string& name) {
  VELMORA_TRY(manager().status());
  return logs.Path(name);
}

base::Result<std::string> Calls::LogExport(const std::string& name) {
  VELMORA_TRY(manager().status());
  return logs.Export(name);
}

base::Status Calls::LogDelete(const std::string& name) {
  VELMORA_TRY(manager().status());
  return logs.Delete(name);
}

}  // namespace velmora::desktop
