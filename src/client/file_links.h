// The client's side of file links: the link-signal handler slot, the receiver of the relay's
// pushes, a started relay request, and the Russian size and fallback texts of a card.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "client/call_signal.h"
#include "client/link.h"
#include "proto/relay.h"
#include "store/call_signal.h"
#include "store/envelope.h"
#include "store/file_link.h"
#include "store/link_signal.h"

namespace velmora::client {

class Client;

inline const base::Error ErrLinksOff = base::Error::New("client: file links are off on the server");
inline const base::Error ErrNoLinkStore =
    base::Error::New("client: this account's storage cannot keep large-file transfers");

// "1023 Б", "1 КБ", "1,5 МБ", "1,0 ГБ".
std::string HumanSize(uint64_t n);
// What an app that does not know file-link cards shows in their place.
std::string LinkFallbackText(const std::string& name, uint64_t size);

// Receives each incoming link signal with its sender; runs on the reader thread and must not block.
using LinkHandler = std::function<void(const store::CallPeer& from, const store::LinkSignal& s)>;

// Receives the relay's pushes (241, 242, 244) on the reader thread; none of them may block.
class LinkRelay {
 public:
  virtual ~LinkRelay() = default;
  virtual void LinkOpened(const proto::LinkOpen& o) = 0;
  virtual void LinkData(base::BytesView session, base::BytesView body) = 0;
  virtual void LinkClosed(base::BytesView session, uint64_t code) = 0;
};

// A relayed frame (request 242) waiting for the server's answer.
struct LinkCall {
  Client* c = nullptr;
  call pending;
  struct answer {
    std::chrono::milliseconds wait{0};  // 0: the frame was taken
    uint64_t rate = 0;                  // 0: keep the rate
    base::Error err;
  };
  // Waits for the reply as any request does; a reply of type 243 asks to send again later.
  answer Wait() const;
};

// The relay receiver, under a small lock of its own so that a push never waits for the client's
// main lock.
struct linkRelayBox {
  std::mutex mu;
  std::shared_ptr<LinkRelay> relay;  // mu
};

}  // namespace velmora::client
