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
      {
        std::lock_guard lock(mu);
        setRoomLocked(r);
        cached = rooms_[r.ID];
      }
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
    case proto::TypeTranscript:
      // Its own task: storing the transcript takes the client's lock and may send a change.
      spawn([this, p = f.Payload] { handleTranscript(p); });
      return;
    // Call and file-link signals (80) and relayed file links (241, 242, 244)
    // come with their layers. Until then they, and every type not handled here, change nothing.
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
