// The outbox flush after each connect: first the server is asked which earlier sends it already
// holds (those move into history), and only then is what is safe to send again sent, room by room
// under each room's send lock. One flush at a time; a second caller returns at once.
#include <algorithm>

#include "client/client.h"

namespace velmora::client {

base::Status Client::Flush(const OutboxHook& hook) {
  std::unique_lock flushLock(ob_.flushMu, std::try_to_lock);
  if (!flushLock.owns_lock()) return base::Status::Ok();
  OutboxHook onChange = hook ? hook : [](uint64_t, const store::Line&, bool) {};

  auto [sendOnce, window] = SendOnce();
  (void)window;
  if (sendOnce) {
    std::vector<store::OutboxRecord> asked;
    for (store::OutboxRecord& r : PendingRecords(0)) {
      if (r.FirstSent != 0 && !r.ClientID.empty() && !r.Body.empty() && r.Line.Status != store::kStatusSending) {
        asked.push_back(std::move(r));
      }
    }
    for (size_t from = 0; from < asked.size(); from += kSettleBatch) {
      std::vector<store::OutboxRecord> batch(asked.begin() + std::ptrdiff_t(from),
                                      asked.begin() + std::ptrdiff_t(std::min(asked.size(), from + kSettleBatch)));
      VELMORA_ASSIGN_OR_RETURN(std::vector<proto::SendResult> results, settle(batch, false));
      for (size_t i = 0; i < batch.size(); ++i) {
        if (results[i].State != proto::kSendStored) continue;
        // A record another delivery holds is left to it; one gone meanwhile needs nothing.
        auto t = take(batch[i].Room, batch[i].Line.Key);
        if (!t.ok()) continue;
        auto [line, err] = accept(t->rec, results[i].ID, results[i].Time);
        t->mark.release();
        if (!err.ok()) return err;
        onChange(batch[i].Room, line, true);
      }
    }
  }

  for (const store::OutboxRecord& r : PendingRecords(0)) {
    if (!resendable(r, sendOnce)) continue;
    VELMORA_TRY(flushRecord(r.Room, r.Line.Key, onChange));
  }
  return base::Status::Ok();
}

base::Status Client::flushRecord(uint64_t room, const std::string& key, const OutboxHook& onChange) {
  auto sendLock = lockSend(room);
  auto [sendOnce, window] = SendOnce();
  (void)window;
  auto r = PendingRecord(room, key);
  if (!r || !resendable(*r, sendOnce)) return base::Status::Ok();
  base::Error err = flushOne(*r, true, onChange);
  if (!err.ok()) return err;
  return base::Status::Ok();
}

}  // namespace velmora::client
