// A transport for the manager's tests: fixed call targets per room, every sent signal recorded,
// pushes delivered by the test through the installed receiver, and sending that can be held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "call/transport.h"

namespace velmora::call {

class fakeTransport : public Transport {
 public:
  struct sentSignal {
    uint64_t to;
    CallSignal s;
  };

  CallPeer self;
  std::map<uint64_t, std::vector<CallPeer>> targets;  // mu
  proto::TurnCreds creds;                             // mu
  base::Error credsErr;                               // mu
  int credsAsked = 0;                                 // mu

  CallPeer CallSelf() override { return self; }
  std::vector<CallPeer> CallTargets(uint64_t room) override {
    std::lock_guard l(mu);
    return targets[room];
  }
  base::Status SendCall(uint64_t device, const CallSignal& s) override {
    std::unique_lock l(mu);
    sent.push_back({device, s});
    cv.notify_all();
    cv.wait(l, [&] { return !hold; });
    return base::Status::Ok();
  }
  void SetCallHandler(client::CallHandler h) override {
    std::lock_guard l(mu);
    handler = std::move(h);
  }
  base::Result<proto::TurnCreds> TURNCreds() override {
    std::lock_guard l(mu);
    ++credsAsked;
    if (credsErr) return credsErr;
    return creds;
  }

  // Hands one signal to the installed receiver as the reader thread would.
  void push(const CallPeer& from, const CallSignal& s) {
    client::CallHandler h;
    {
      std::lock_guard l(mu);
      h = handler;
    }
    if (h) h(from, s);
  }
  bool hasHandler() {
    std::lock_guard l(mu);
    return bool(handler);
  }
  void setTargets(uint64_t room, std::vector<CallPeer> t) {
    std::lock_guard l(mu);
    targets[room] = std::move(t);
  }
  void setHold(bool on) {
    std::lock_guard l(mu);
    hold = on;
    cv.notify_all();
  }
  // Waits (bounded, real time) until `n` signals were sent; a copy of them.
  std::vector<sentSignal> waitSent(size_t n) {
    std::unique_lock l(mu);
    cv.wait_for(l, std::chrono::seconds(20), [&] { return sent.size() >= n; });
    return sent;
  }
  std::vector<sentSignal> sentNow() {
    std::lock_guard l(mu);
    return sent;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<sentSignal> sent;
  bool hold = false;
  client::CallHandler handler;
};

}  // namespace velmora::call
