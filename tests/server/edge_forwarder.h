// An edge relay for tests: a loopback TCP port whose connections are passed byte for byte to a
// target address by a small thread each, as a real edge passes them to the home server. It can
// be told to stall (connections are taken but nothing moves), which plays a blocked path. Also
// the test server's handlers of the edge list (224) and the direct-path probe (226).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace velmora::testserver {

class Server;

class EdgeForwarder {
 public:
  // Listens on 127.0.0.1 (port chosen by the system) and relays to `target` ("127.0.0.1:port").
  static base::Result<std::unique_ptr<EdgeForwarder>> Start(std::string target);
  ~EdgeForwarder();
  EdgeForwarder(const EdgeForwarder&) = delete;
  EdgeForwarder& operator=(const EdgeForwarder&) = delete;

  // "127.0.0.1:port"
  std::string Address() const;
  // Connections taken so far.
  int Accepted() const { return accepted_.load(); }
  // While stalled, new connections are taken and held open, and nothing is relayed on them.
  void SetStalled(bool on) { stalled_.store(on); }
  void Stop();

 private:
  explicit EdgeForwarder(std::string target) : target_(std::move(target)) {}
  void acceptLoop();
  void relay(int client);
  void hold(int client);

  const std::string target_;
  int listenFd_ = -1;
  int stopFd_ = -1;  // an eventfd written once at stop; stays readable for every thread
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<std::thread> threads_;  // mu_
  std::thread acceptor_;
};

// Installs the handlers of 224 (the model's edge list) and 226 (answered with the type in
// `Options::ProbeReply`; 0 sends nothing); the server does so at start.
void InstallEdgeHandlers(Server& s);

}  // namespace velmora::testserver
