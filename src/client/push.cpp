// Dispatch of the frames the server pushes, and fire-and-forget acknowledgements.
#include "client/client.h"

namespace velmora::client {

void Client::handlePush(const proto::Frame& f) {
  switch (f.Type) {
    case proto::TypePush211:
      // Its own thread, so that a full queue holds neither the reader nor a worker.
      spawn([this] {
        Events.PostFor(Event{.Kind = EventPush211}, std::chrono::milliseconds(push211Ms_.load()));
      });
      return;
    case proto::TypeWipeOrder:
      if (obeyWipe(f.Payload)) Close();
      return;
    case proto::TypeRoom: {
      proto::Room r;
      if (!r.Unmarshal(f.Payload).ok()) return;
      std::shared_ptr<const proto::Room> cached;
      bool proofDue;
      {
        std::lock_guard lock(mu);
        setRoomLocked(r);
        cached = rooms_[r.ID];
        proofDue = proofDueLocked();
      }
      // The room may have brought the inviting device along.
      if (proofDue) spawn([this] { (void)sendFamilyProof(); });
      Events.TryPost(Event{.Kind = EventRoom, .RoomID = r.ID, .Room = std::move(cached)});
      return;
    }
    case proto::TypeMessage: {
      proto::Message m;
      if (!m.Unmarshal(f.Payload).ok()) return;
      std::lock_guard lock(mu);
      handleMessageLocked(m);
      persistLocked();
      return;
    }
    case proto::TypeDirect: {
      proto::Direct d;
      if (d.Unmarshal(f.Payload).ok()) handleDirect(d);
      return;
    }
    case proto::TypeCallSignal:
      handleCallSignal(f.Payload);
      return;
    case proto::TypeLinkOpen:
    case proto::TypeLinkData:
    case proto::TypeLinkClose:
      handleLinkPush(f);
      return;
    case proto::TypeTranscript:
      // Its own task: storing the transcript takes the client's lock and may send a change.
      spawn([this, p = f.Payload] { handleTranscript(p); });
      return;
    // Every type not handled here changes nothing.
    default:
      return;
  }
}

void Client::ackAsync(const proto::Ack& ack) {
  // The frame is sent and its entry forgotten at once: the worker never waits for the reply,
  // which the reader then drops.
  exec_.submit([this, ack] {
    auto c = start(proto::TypeAck, ack);
    if (c.ok()) forget(*c);
  });
}

}  // namespace velmora::client
