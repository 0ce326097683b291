/*
 * Passes a call signal on to the device it names and answers TURN credentials from the model.
 * Connectivity is read once, so the recorded signal and the reply agree, and a signal refused as
 * not connected is still recorded.
 */
#include "server/call_handlers.h"

#include "proto/call.h"
#include "proto/types.h"

namespace velmora::testserver {

void InstallCallHandlers(Server& srv) {
  srv.Handle(proto::TypeCallSignal, [&srv](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    proto::CallSignal req;
    if (!req.Unmarshal(f.Payload).ok()) return Reply::Fail(proto::CodeBadRequest, "bad call signal");
    bool online = srv.Connected(req.ToDevice);
    uint64_t from = s.DeviceID.load();
    srv.model().Locked([&](World& w) {
      w.calls.carried.push_back(CarriedSignal{.From = from, .To = req.ToDevice, .Ring = req.Ring, .Delivered = online});
    });
    if (!online) return Reply::Fail(proto::CodeNotFound, "device not connected");
    // The sender's ID comes from the session, and the ring hint stays in the record without being
    // passed on.
    srv.PushTo(req.ToDevice, proto::TypeCallSignal, proto::Marshal(proto::CallSignal{.SenderID = from, .Body = req.Body}));
    return Reply{proto::TypeCallSignal, {}};
  });
  srv.Handle(proto::TypeTurnCreds, [&srv](Session&, const proto::Frame& f) -> std::optional<Reply> {
    return srv.model().Locked([&](World& w) -> Reply {
      // A set refusal wins over the credentials and goes out as an error frame.
      if (w.calls.TurnRefusal) return Reply::Of(proto::TypeError, *w.calls.TurnRefusal);
      return Reply::Of(static_cast<proto::Type>(f.Type), w.calls.Turn);
    });
  });
}

}  // namespace velmora::testserver
