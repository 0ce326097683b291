// The request path and the reader thread of a link.
#include "client/link.h"

#include "base/format.h"
#include "client/client.h"

namespace velmora::client {

void link::close() {
  std::call_once(once, [this] {
    closed.Close();
    nc->Close();
    std::vector<std::shared_ptr<replySlot>> waiting;
    {
      std::lock_guard lock(reqMu);
      shut = true;
      for (auto& [id, slot] : pending) waiting.push_back(slot);
    }
    for (auto& slot : waiting) {
      {
        std::lock_guard lock(slot->mu);
        slot->closed = true;
      }
      slot->cv.notify_all();
    }
  });
}

base::Result<call> Client::start(proto::Type t, const proto::AnyMarshaler& m) {
  std::shared_ptr<link> l = cur();
  // A reconnect installs its link before the login (which goes on that link by name): a request
  // sent on it meanwhile would come back as a login refusal, although the client is merely not
  // connected yet. Only the handshake's direct-path probe and a registration go before a login.
  if (l && !l->loggedIn.load() && t != proto::TypeProbe && t != proto::TypeRegister) return ErrNotConnected;
  return startOn(l, t, m);
}

base::Result<call> Client::startOn(const std::shared_ptr<link>& l, proto::Type t, const proto::AnyMarshaler& m) {
  if (!l || l->closed.IsClosed()) return ErrNotConnected;
  call c{l, 0, std::make_shared<replySlot>(), t};
  {
    std::lock_guard lock(l->reqMu);
    if (l->shut) return ErrNotConnected;
    c.id = ++l->nextID;
    l->pending.emplace(c.id, c.ch);
  }
  proto::Encoder e;
  m.MarshalTo(e);
  proto::Frame f{t, 0, c.id, e.Take()};
  base::Status st;
  {
    std::lock_guard lock(l->wmu);
    st = proto::WriteFrame(*l->nc, f);
  }
  if (!st.ok()) {
    forget(c);
    l->close();
    return base::Errorf("%w: %v", ErrNotConnected, st.error());
  }
  return c;
}

base::Result<proto::Frame> Client::finish(const call& c) {
  std::optional<proto::Frame> got;
  bool closed = false;
  {
    using steady = std::chrono::steady_clock;
    auto limit = std::chrono::milliseconds(requestTimeoutMs_.load());
    std::unique_lock lock(c.ch->mu);
    auto answered = [&] { return c.ch->frame.has_value() || c.ch->closed; };
    auto deadline = steady::now() + limit;
    while (!c.ch->cv.wait_until(lock, deadline, answered)) {
      // The server pushes everything waiting before it answers a sync: after a long absence
      // that takes longer than any fixed limit, so for a sync the limit is one of silence.
      if (c.type != proto::TypeSync) break;
      auto heard = steady::time_point(std::chrono::nanoseconds(c.l->heardNs.load()));
      if (heard + limit <= steady::now()) break;
      deadline = heard + limit;
    }
    if (c.ch->frame) {
      got = std::move(c.ch->frame);
    } else {
      closed = c.ch->closed;
    }
  }
  forget(c);
  if (!got) return closed ? errConnectionClosed : ErrTimedOut;
  if (got->Type == proto::TypeError) {
    proto::Error e;
    e.Unmarshal(got->Payload).IgnoreError();
    return e.ToError();
  }
  return std::move(*got);
}

void Client::forget(const call& c) {
  std::lock_guard lock(c.l->reqMu);
  c.l->pending.erase(c.id);
}

base::Result<proto::Frame> Client::request(proto::Type t, const proto::AnyMarshaler& m) {
  VELMORA_ASSIGN_OR_RETURN(call c, start(t, m));
  return finish(c);
}

void Client::reader(std::shared_ptr<link> l) {
  base::BufReader in(*l->nc, 16384);
  for (;;) {
    auto f = proto::ReadFrame(in);
    if (!f.ok()) break;
    l->heardNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count());
    if (!f->IsReply()) {
      handlePush(*f);
      continue;
    }
    std::shared_ptr<replySlot> slot;
    {
      std::lock_guard lock(l->reqMu);
      if (auto it = l->pending.find(f->ReqID); it != l->pending.end()) slot = it->second;
    }
    if (!slot) continue;  // never sent, timed out or answered already
    {
      std::lock_guard lock(slot->mu);
      // A second reply for a slot still full is dropped rather than stalling the reader.
      if (slot->frame) continue;
      slot->frame = std::move(f).value();
    }
    slot->cv.notify_all();
  }
  l->close();
  Events.TryPost(Event{.Kind = EventDisconnected});
}

}  // namespace velmora::client
