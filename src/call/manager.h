// `Manager`: the calls of one opened account. It places, rings, accepts, declines and hangs up
// calls, keeps the participant limits and the timers, and relays the page's WebRTC signals to the
// other devices. Media never pass through it. Every outgoing signal leaves from one sender thread,
// in the order made; the receive function only changes state and queues, it never waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "call/event.h"
#include "call/ice.h"
#include "call/queue.h"
#include "call/transport.h"

namespace velmora::call {

inline const base::Error ErrAlreadyInCall = base::Error::New("call: already in a call");
inline const base::Error ErrLimitReached = base::Error::New("call: participant limit reached");
inline const base::Error ErrNoSuchCall = base::Error::New("call: no such call");
inline const base::Error ErrUnknownKind = base::Error::New("call: unknown signal kind");

inline constexpr size_t kEventQueue = 256;
inline constexpr size_t kOutQueue = 1024;
inline constexpr size_t kMaxVideo = 4;
inline constexpr size_t kMaxAudio = 8;
inline constexpr std::chrono::seconds kNoAnswerTime{60};
inline constexpr std::chrono::seconds kRingingTime{45};
inline constexpr std::chrono::seconds kClockSkew{300};
inline constexpr size_t kEndedReset = 1000;

// A call id as the page and the manager's maps know it: 32 lower-case hexadecimal characters.
std::string callHex(base::BytesView raw);

struct ManagerOptions {
  // The clock of the timers and of the signals' times; the system clock when null.
  base::Clock* Clock = nullptr;
  // The STUN probe; stunRTT when empty.
  Probe RTT;
  // How long Close lets the sender send what is queued.
  std::chrono::milliseconds Drain{std::chrono::seconds(1)};
};

class Manager;

// Reads this device, installs the receive function and starts the sender. The owner calls Close
// before it drops the manager.
std::shared_ptr<Manager> NewManager(std::shared_ptr<Transport> t, ManagerOptions o = {});

class Manager {
 public:
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  base::Result<std::string> Start(uint64_t room, bool video);
  base::Status Accept(const std::string& id, bool video);
  base::Status Decline(const std::string& id);
  base::Status Hangup(const std::string& id);
  base::Status Signal(const std::string& id, uint64_t device, const std::string& kind, const std::string& data);
  base::Result<std::vector<ICEServer>> ICEServers();
  std::string Current();
  bool Ringing(const std::string& id);

  // The queue the owner reads events from.
  Queue<Event>& Events() { return events_; }

  // Stops the timers, uninstalls the receive function, lets the sender send what is queued for
  // at most the drain time, joins it and drops the transport. Later operations send nothing.
  void Close();

  // The receive function (the transport's call handler).
  void receive(const CallPeer& from, const CallSignal& s);

 private:
  enum State { kNew = 0, kRinging = 1, kActive = 2 };
  struct call {
    std::string id;
    base::Bytes raw;
    uint64_t room = 0;
    bool video = false;
    State state = kNew;
    CallPeer caller;
    std::map<uint64_t, CallPeer> peers;
    std::set<uint64_t> inCall;
    std::set<uint64_t> refused;
    std::set<uint64_t> busy;
    bool joined = false;
    base::CancelFunc timer;
  };
  struct outMsg {
    uint64_t to = 0;
    CallSignal s;
  };

  friend std::shared_ptr<Manager> NewManager(std::shared_ptr<Transport> t, ManagerOptions o);
  explicit Manager(std::shared_ptr<Transport> t, ManagerOptions o);
  void sender();

  // All of these expect mu_ held.
  void send(const call& c, uint64_t to, uint64_t kind, const std::string& data = "");
  void broadcast(const call& c, uint64_t kind);
  void emit(Event e);
  Event eventOf(const call& c, const std::string& type) const;
  void startTimer(call& c, std::chrono::milliseconds d);
  void end(std::string id, const std::string& reason);
  bool isTarget(uint64_t room, uint64_t device);
  void ringStep(const CallPeer& from, const CallSignal& s, const std::string& id);
  void joinStep(call& c, const CallPeer& from);
  void addPeer(call& c, const CallPeer& from);
  void leaveStep(call& c, const CallPeer& from);
  void refusalStep(call& c, const CallPeer& from, bool busy);
  void timeout(const std::string& id);

  std::shared_ptr<Transport> t_;
  CallPeer self_;
  Queue<Event> events_{kEventQueue};
  Queue<outMsg> out_{kOutQueue};
  base::Clock* clock_;
  Probe rtt_;
  std::chrono::milliseconds drain_;

  std::mutex mu_;
  std::map<std::string, call> calls_;  // mu_
  std::string current_;                // mu_
  std::set<std::string> ended_;        // mu_
  std::vector<ICEServer> ice_;         // mu_
  base::TimePoint iceExp_{};           // mu_
  bool closed_ = false;                // mu_

  // The sender and the timer threads.
  client::Signal stop_;
  std::thread sender_;
  std::mutex timersMu_;
  std::condition_variable timersCv_;
  int timers_ = 0;   // timersMu_
  int pending_ = 0;  // timersMu_: signals queued or being sent
};

}  // namespace velmora::call
