// Giving up a pending message. Cancelling asks the server first where it can, so that a message
// said to be removed cannot arrive later; discarding removes it without asking. Neither takes a
// room's send lock: the busy mark keeps both off a record in flight.
#include "client/client.h"

namespace velmora::client {

std::tuple<store::Line, CancelResult, base::Error> Client::Cancel(uint64_t room, const std::string& key) {
  auto t = take(room, key);
  if (!t.ok()) return {store::Line{}, CancelResult::kNone, t.error()};
  const store::OutboxRecord& r = t->rec;
  if (r.FirstSent == 0) return {r.Line, CancelResult::Removed, drop(r).error()};
  if (SendOnce().first && !r.ClientID.empty()) {
    auto results = settle({r}, true);
    if (results.ok()) {
      const proto::SendResult& res = results->front();
      if (res.State == proto::kSendStored) {
        auto [line, err] = accept(r, res.ID, res.Time);
        return {line, CancelResult::Delivered, err};
      }
      return {r.Line, CancelResult::Removed, drop(r).error()};
    }
  }
  return {r.Line, CancelResult::RemovedUnsure, drop(r).error()};
}

bool Client::Discard(uint64_t room, const std::string& key) {
  std::lock_guard lock(mu);
  if (ob_.busy.contains(busyName(room, key))) return false;
  store::OutboxRecord r;
  if (!repo_->Get(room, key, r) || r.Line.Status == store::kStatusSending) return false;
  if (base::Status st = repo_->Delete(room, key); !st.ok()) {
    warnLocked("saving state failed: " + st.error().Text());
    return false;
  }
  return true;
}

}  // namespace velmora::client
