// Placeholder bodies while the engine is being built: every operation answers honestly that
// nothing is there yet.
#include "xfer/engine.h"

namespace velmora::xfer {

namespace {
// Returned by the two calls that would create something, Prepare and Download.
const base::Error errNotYet = base::Error::New("xfer: the transfer engine is not built yet");
}

struct getRun {};
struct seedSess {};
struct waiter {};

// `clock_` is chosen from `opt_`, because `opt` has been moved from by then; this needs `opt_`
// declared before `clock_` in the class, as members are initialised in declaration order. A clock
// given in the options isn't owned and must outlive the engine.
Engine::Engine(std::shared_ptr<Net> net, std::shared_ptr<Host> host, std::shared_ptr<Store> store, Options opt)
    : net_(std::move(net)), host_(std::move(host)), store_(std::move(store)), opt_(std::move(opt)),
      clock_(opt_.Clock ? opt_.Clock : &base::SystemClock()) {}
Engine::~Engine() = default;

base::Result<std::shared_ptr<Engine>> Engine::New(std::shared_ptr<Net> net, std::shared_ptr<Host> host,
                                                  std::shared_ptr<Store> store, Options opt) {
  // No step here can report a failure, so the result holds an engine whatever the arguments.
  return std::shared_ptr<Engine>(new Engine(std::move(net), std::move(host), std::move(store), std::move(opt)));
}
void Engine::Start() {}
void Engine::Close() {}
void Engine::SetOptions(bool, int) {}
void Engine::Online() {}
// Signals are dropped without an answer, so a peer's get meets silence, not a deny.
void Engine::OnSignal(const store::CallPeer&, const store::LinkSignal&) {}
void Engine::LinkOpened(const proto::LinkOpen&) {}
void Engine::LinkData(base::BytesView, base::BytesView) {}
void Engine::LinkClosed(base::BytesView, uint64_t) {}
std::vector<Offer> Engine::Offers() { return {}; }
std::vector<Get> Engine::Gets() { return {}; }
std::vector<Event> Engine::Events() { return {}; }
BusyCount Engine::Busy() { return {}; }
base::Result<store::FileLink> Engine::Prepare(const base::Context&, uint64_t, const std::string&, const std::string&,
                                              const std::string&, HashProgress) {
  // The file isn't opened and the progress callback isn't called.
  return errNotYet;
}
void Engine::SetLine(const std::string&, uint64_t) {}
// With no offers or downloads kept, every id is unknown, so ErrNoTransfer is the true answer here
// and in Pause, Resume and Cancel.
base::Status Engine::Stop(const std::string&) { return ErrNoTransfer; }
void Engine::Forget(const std::string&) {}
void Engine::RoomChanged(uint64_t) {}
base::Result<std::string> Engine::Download(uint64_t, uint64_t, uint64_t, const store::FileLink&, const std::string&,
                                           const std::string&) {
  return errNotYet;
}
base::Status Engine::Pause(const std::string&) { return ErrNoTransfer; }
base::Status Engine::Resume(const std::string&) { return ErrNoTransfer; }
base::Status Engine::Cancel(const std::string&) { return ErrNoTransfer; }
void Engine::Remove(const std::string&) {}

}  // namespace velmora::xfer
