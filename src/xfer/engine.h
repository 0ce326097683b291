// The transfer engine of one opened account: offers this device serves by link, downloads it
// fetches, their sessions over LAN or relay pipes, the one-second loop and the scheduler. It sees
// the world only through Net, Host, Store and pipes, and tells its owner about every visible change
// through Options::OnEvent, always outside its lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "store/call_signal.h"
#include "store/file_link.h"
#include "store/link_signal.h"
#include "xfer/client_net.h"
#include "xfer/errors.h"
#include "xfer/host.h"
#include "xfer/net.h"
#include "xfer/options.h"
#include "xfer/records.h"
#include "xfer/store.h"

namespace velmora::xfer {

struct getRun;
struct seedSess;
struct waiter;
class relayPipe;

// (offers being served, transfers moving)
struct BusyCount {
  int Serving = 0;
  int Active = 0;
  bool operator==(const BusyCount&) const = default;
};

using HashProgress = std::function<void(int64_t done, int64_t size)>;

class Engine final : public linkReceiver, public std::enable_shared_from_this<Engine> {
 public:
  // Reads the stored offers and downloads; starts nothing. Fails only when a kind cannot be read.
  static base::Result<std::shared_ptr<Engine>> New(std::shared_ptr<Net> net, std::shared_ptr<Host> host,
                                                   std::shared_ptr<Store> store, Options opt);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts the loop and the stored downloads.
  void Start();
  // Cancels every transfer and waits for the engine's tasks. Sends nothing, writes no row.
  void Close();
  void SetOptions(bool direct, int shareDays);
  // After each connect: waiting downloads are tried at once.
  void Online();

  // The client's link handler and relay pushes (never wait).
  void OnSignal(const store::CallPeer& from, const store::LinkSignal& s) override;
  void LinkOpened(const proto::LinkOpen& o) override;
  void LinkData(base::BytesView session, base::BytesView body) override;
  void LinkClosed(base::BytesView session, uint64_t code) override;

  // Copies without keys: offers newest first, downloads most recently changed first.
  std::vector<Offer> Offers();
  std::vector<Get> Gets();
  std::vector<Event> Events();
  BusyCount Busy();

  // Seeding: hashes the file into a new offer and returns its card.
  base::Result<store::FileLink> Prepare(const base::Context& ctx, uint64_t room, const std::string& path,
                                        const std::string& name, const std::string& mime,
                                        HashProgress progress = nullptr);
  void SetLine(const std::string& offer, uint64_t line);
  base::Status Stop(const std::string& offer);
  void Forget(const std::string& offer);
  void RoomChanged(uint64_t room);

  // Downloading: the download id (the card's offer id in hex).
  base::Result<std::string> Download(uint64_t room, uint64_t line, uint64_t seeder, const store::FileLink& card,
                                     const std::string& dest, const std::string& part);
  base::Status Pause(const std::string& id);
  base::Status Resume(const std::string& id);
  base::Status Cancel(const std::string& id);
  void Remove(const std::string& id);

 private:
  Engine(std::shared_ptr<Net> net, std::shared_ptr<Host> host, std::shared_ptr<Store> store, Options opt);
  friend struct engineImpl;

  std::shared_ptr<Net> net_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<Store> store_;
  Options opt_;  // Direct and ShareDays under mu_
  base::Clock* clock_;

  base::Context ctx_{base::Context::Background()};
  base::CancelFunc cancel_;

  std::timed_mutex mu_;
  std::map<std::string, Offer> offers_;                          // mu_
  std::map<std::string, std::shared_ptr<getRun>> gets_;          // mu_
  std::map<base::Bytes, std::shared_ptr<seedSess>> seeds_;       // mu_
  std::map<base::Bytes, std::shared_ptr<relayPipe>> relays_;     // mu_
  std::map<base::Bytes, std::shared_ptr<waiter>> waiters_;       // mu_
  bool started_ = false;                                         // mu_
  bool closed_ = false;                                          // mu_

  // The engine's long tasks; Close waits until none runs.
  std::mutex wgMu_;
  std::condition_variable wgCv_;
  int wg_ = 0;  // wgMu_
};

}  // namespace velmora::xfer
