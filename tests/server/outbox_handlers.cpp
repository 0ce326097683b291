// Send-once on the test server. The de-dup table lives in the model; one lock of its own keeps a
// check, the store and its record together, so that two sends under one id never both store.
#include "server/outbox_handlers.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "proto/delivery.h"

namespace velmora::testserver {
namespace {

// Reads the options anew on each call, so a change through Configure counts from the next request.
bool dedupOn(Server& s, std::chrono::seconds& window) {
  Options o = s.Current();
  window = std::chrono::seconds(std::min<uint64_t>(o.DedupSecs, proto::kMaxDedupSecs));
  return (o.Features & proto::FeatureDedup) && o.DedupSecs > 0;
}

// The id's entry while it counts; an entry past the window is forgotten.
SentID* live(World& w, const base::Bytes& id, std::chrono::seconds window) {
  auto it = w.outbox.ids.find(id);
  if (it == w.outbox.ids.end()) return nullptr;
  if (std::chrono::steady_clock::now() - it->second.At >= window) {
    // Erasing here is what lets an id be used again: the next send under it is stored as a new
    // message.
    w.outbox.ids.erase(it);
    return nullptr;
  }
  return &it->second;
}

}  // namespace

void InstallOutboxHandlers(Server& srv) {
  // The handler registered so far must be fetched before the next Handle call replaces it in the
  // table; the wrapper reaches the real store only through this copy.
  Handler store = srv.HandlerOf(proto::TypeSend);
  auto mu = std::make_shared<std::mutex>();
  srv.Handle(proto::TypeSend, [store, mu](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    std::chrono::seconds window{0};
    proto::Send m;
    // A send that fails a check here still goes to the wrapped handler, which gives its own error
    // or, with de-dup off or no client id, stores the message without a record.
    if (!s.Authed() || !dedupOn(s.server(), window) || !m.Unmarshal(f.Payload).ok() || m.ClientID.empty()) {
      return store ? store(s, f) : std::nullopt;
    }
    // Held over the check, the store and the record. The model's lock cannot serve for this,
    // because `store` takes it itself and a std::mutex must not be locked twice by one thread.
    std::lock_guard lock(*mu);
    std::optional<Reply> known = s.server().model().Locked([&](World& w) -> std::optional<Reply> {
      SentID* e = live(w, m.ClientID, window);
      if (!e) return std::nullopt;
      if (e->Withdrawn) return Reply::Fail(proto::CodeForbidden, "the client id was withdrawn");
      // A repeat must match in room and body to get the stored answer; the same id with other
      // content is refused, not stored.
      if (e->Room != m.RoomID || e->Body != m.Body) {
        return Reply::Fail(proto::CodeConflict, "another message has this client id");
      }
      return Reply::Of(f.Type, proto::SendOK{.ID = e->ID, .Time = e->Time});
    });
    if (known) return known;
    std::optional<Reply> r = store ? store(s, f) : std::nullopt;
    proto::SendOK ok;
    // Only a reply that parses as SendOK is recorded; after any other outcome the id stays free
    // for a retry.
    if (r && r->Type == f.Type && ok.Unmarshal(r->Payload).ok()) {
      s.server().model().Locked([&](World& w) {
        w.outbox.ids[m.ClientID] = SentID{.Room = m.RoomID, .ID = ok.ID, .Time = ok.Time, .Body = m.Body,
                                          .At = std::chrono::steady_clock::now()};
      });
    }
    return r;
  });

  srv.Handle(proto::TypeSendQuery, [mu](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    if (!s.Authed()) return Reply::Fail(proto::CodeAuth, "not logged in");
    proto::SendQuery q;
    if (!q.Unmarshal(f.Payload).ok()) return Reply::Fail(proto::CodeBadRequest, "malformed request");
    std::chrono::seconds window{0};
    bool on = dedupOn(s.server(), window);
    // Waits for a send that is between its check and its record, so a cancel sees that message as
    // stored or else withdraws the id before the send checks it.
    std::lock_guard lock(*mu);
    proto::SendStatusReply out = s.server().model().Locked([&](World& w) {
      proto::SendStatusReply out;
      for (const base::Bytes& id : q.ClientIDs) {
        proto::SendResult res{.ClientID = id};
        SentID* e = on ? live(w, id, window) : nullptr;
        // A withdrawn id and an unknown one both keep the default state of the result.
        if (e && !e->Withdrawn) {
          res.State = proto::kSendStored;
          res.RoomID = e->Room;
          res.ID = e->ID;
          res.Time = e->Time;
        } else if (on && q.Cancel && !e) {
          // A send under this id that is still on its way must not be stored after this answer.
          w.outbox.ids[id] = SentID{.At = std::chrono::steady_clock::now(), .Withdrawn = true};
        }
        out.Results.push_back(std::move(res));
      }
      if (w.outbox.QueryReversed) std::reverse(out.Results.begin(), out.Results.end());
      for (int i = 0; i < w.outbox.QueryExtra; ++i) out.Results.push_back(proto::SendResult{.State = 2});
      // Counts down from 0, so -2 drops the last two results; it stops early once the list is
      // empty.
      for (int i = 0; i > w.outbox.QueryExtra && !out.Results.empty(); --i) out.Results.pop_back();
      return out;
    });
    return Reply::Of(f.Type, out);
  });
}

}  // namespace velmora::testserver
