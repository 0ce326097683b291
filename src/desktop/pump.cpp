// The client-event pump: the only reader of the open client's event queue while a link is up. It
// turns each event into page events in the client's order and tells the loop whether to connect
// again.
#include <thread>

#include "desktop/app.h"
#include "desktop/history_reads.h"

namespace velmora::desktop {

bool App::pump(const std::shared_ptr<client::Client>& c, const std::shared_ptr<stopper>& stop) {
  size_t backlog = summarize_ ? c->Events.Size() : 0;
  held_.clear();
  while (true) {
    std::optional<client::Event> ev = c->Events.Take(stop->sig);
    if (!ev) return false;
    switch (ev->Kind) {
      case client::EventLine: {
        base::OrderedJson msg;
        if (backlog > 0) {
          holdMessage(*c, *ev, msg);
        } else {
          noteMessage(*c, *ev, msg);
        }
        emit("message", base::Json(msg));
        break;
      }
      case client::EventRoom: {
        if (auto e = engine(); e.ok()) e->first->RoomChanged(ev->Room ? ev->Room->ID : ev->RoomID);
        if (ev->Room) {
          emitRecord("room", roomView(*c, *ev->Room));
        } else if (auto r = cachedRoom(*c, ev->RoomID)) {
          emitRecord("room", roomView(*c, *r));
        }
        break;
      }
      case client::EventWarning:
        warn(*c, *ev);
        break;
      case client::EventDisconnected: {
        auto l = c->cur();
        if (l && !l->closed.IsClosed()) break;  // from a link before the current one
        flushHeld();
        return true;
      }
      case client::EventWiped:
        std::thread([this] { wiped(); }).detach();
        return false;
      case client::EventLineChanged:
        changed(*c, ev->RoomID, ev->Line);
        break;
      case client::EventBarrier:
        if (ev->Done) ev->Done->Close();
        break;
      case client::EventReceipts:
        emit("receipts", base::Json{{"room", ev->RoomID}, {"receipts", ReceiptList(receiptsOf(*c, ev->RoomID))}});
        break;
      case client::EventFamily:
        familyEvent(*c, *ev);
        break;
      case client::EventTranscriptFailed:
        serverTranscriptFailed(ev->RoomID, ev->Line.ID, ev->Text);
        break;
      default:
        // Later kinds are not for the page.
        break;
    }
    if (backlog > 0 && --backlog == 0) flushHeld();
  }
}

void App::changed(client::Client& c, uint64_t room, const store::Line& line) {
  base::Json ev{{"room", room}};
  LineContext cx;
  HistoryReads h{c, clock_.NowMs()};
  cx.Login = h.login();
  cx.Lookup = [&](uint64_t id) { return h.line(room, id); };
  cx.Link = [this, &c](const store::Line& l) { return linkView(c, l); };
  ev["line"] = base::Json(lineView(cx, nullptr, line).ToJson());
  emit("changed", ev);
  emitRoom(c, room);
  transcriptArrived(room, line);
  linkDeleted(room, line);
}

}  // namespace velmora::desktop
