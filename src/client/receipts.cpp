// Own read receipts, batched for 2 s and sent as quiet room messages outside the outbox, only when
// they tell somebody something new; and the receipts of others, stored and announced.
#include <chrono>

#include "client/client.h"
#include "client/link.h"

namespace velmora::client {
namespace {

constexpr std::chrono::milliseconds kReceiptBatch{2000};
constexpr int64_t kDuePage = 50;

}  // namespace

bool Client::receiptDueLocked(uint64_t room, uint64_t upTo) {
  auto receipts = repo_->Receipts(room);
  if (!receipts.ok()) return false;
  uint64_t mark = 0;
  for (const store::Receipt& r : *receipts) {
    if (r.Name == st_->Username) mark = r.UpTo;
  }
  if (mark >= upTo) return false;
  uint64_t before = upTo + 1;
  for (;;) {
    auto page = repo_->Before(room, before, kDuePage);
    if (!page.ok() || page->empty()) return false;
    for (auto it = page->rbegin(); it != page->rend(); ++it) {
      if (it->ID <= mark) return false;
      if (it->Own || it->From == st_->Username || it->Failed) continue;
      return true;
    }
    before = page->front().ID;
  }
}

// One timer serves all rooms: the first due receipt starts it, and later ones within the batch
// time only raise the mark of their room. The caller holds mu.
void Client::queueReceiptLocked(uint64_t room, uint64_t upTo) {
  if (st_->Synced.HideReadReceipts) return;
  if (!receiptDueLocked(room, upTo)) return;
  uint64_t& waiting = receipts_[room];
  // Marks merge by maximum, so a call for 5 after one for 9 leaves 9.
  waiting = std::max(waiting, upTo);
  if (receiptTimer_) return;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // The stored cancel function doubles as the flag that a batch is already being timed.
  receiptTimer_ = cancel;
  base::Clock* clock = clock_.load();
  spawn([this, ctx = ctx, clock] {
    if (clock->Sleep(ctx, kReceiptBatch)) SendReceipts();
  });
}

void Client::stopReceiptTimer() {
  std::lock_guard lock(mu);
  // The field is emptied before the call, so the next queued receipt can start a new timer. Marks
  // already waiting stay in receipts_.
  if (receiptTimer_) std::exchange(receiptTimer_, nullptr)();
}

// Takes the whole batch under mu and sends it without, because sendReceipt locks mu itself.
// Receipts queued meanwhile collect in the fresh map under a timer of their own.
void Client::SendReceipts() {
  std::map<uint64_t, uint64_t> batch;
  {
    std::lock_guard lock(mu);
    batch = std::exchange(receipts_, {});
    if (receiptTimer_) std::exchange(receiptTimer_, nullptr)();
    // The batch has been taken out by now, so turning receipts off also discards those that were
    // waiting.
    if (st_->Synced.HideReadReceipts) return;
  }
  for (const auto& [room, upTo] : batch) {
    base::Status st = sendReceipt(room, upTo);
    if (st.ok() || !retryReceipt(st.error())) continue;
    std::lock_guard lock(mu);
    // Put back by maximum, since a higher mark may have been queued during the send. No timer
    // starts here; the mark waits for the next SendReceipts.
    uint64_t& waiting = receipts_[room];
    waiting = std::max(waiting, upTo);
  }
}

// False for a server's refusal, a closed mutations gate and a target outside the history, which
// drop the receipt; other errors, such as a lost link, keep it.
bool Client::retryReceipt(const base::Error& err) {
  if (err.As<proto::Error>() != nullptr) return false;
  if (err.As<MutationsOff>() != nullptr) return false;
  return !err.Is(ErrNotInHistory);
}

base::Status Client::sendReceipt(uint64_t room, uint64_t upTo) {
  // Offline the gate below reads "server", which would drop the receipt for good; without a link
  // it waits for the next connect instead.
  if (std::shared_ptr<link> l = cur(); !l || l->closed.IsClosed() || !l->loggedIn.load()) return ErrNotConnected;
  const uint64_t features = liveFeatures();
  std::vector<keyDist> dists;
  base::Bytes body;
  {
    std::lock_guard lock(mu);
    MutationsState gate = mutationsLocked(room, features);
    if (!gate.OK) return MutationsOffError(gate);
    // Asked again because the mark may have moved since the receipt was queued.
    if (!receiptDueLocked(room, upTo)) return base::Status::Ok();
    VELMORA_ASSIGN_OR_RETURN(roomKey rk, roomKeyLocked(room));
    dists = std::move(rk.dists);
    body = rk.key->Encrypt(st_->DeviceID, proto::Marshal(store::Content{.Mutation = store::MutationBody{.Kind = "read", .Target = upTo}}));
    // Encrypting moved the sender key forward, so the state is saved before anything leaves; a
    // restart from an older state would use the same iteration twice.
    VELMORA_TRY(save_(*st_));
  }
  VELMORA_TRY(distribute(room, dists));
  VELMORA_ASSIGN_OR_RETURN(proto::Frame f, request(proto::TypeSend, proto::Send{.RoomID = room, .Body = body, .Quiet = true}));
  proto::SendOK ok;
  VELMORA_TRY(ok.Unmarshal(f.Payload));
  // The own mark is stored only after the server accepted the message, so a failed send leaves the
  // receipt due.
  std::lock_guard lock(mu);
  return repo_->SetReceipt(room, store::Receipt{.Name = st_->Username, .UpTo = upTo, .Time = ok.Time, .Agent = st_->Role == 3})
      .status();
}

void Client::receiptLocked(const proto::Message& m, const store::MutationBody& b, const store::Line& sender) {
  auto changed = repo_->SetReceipt(m.RoomID, store::Receipt{.Name = sender.From, .UpTo = b.Target, .Time = m.Time, .Agent = sender.Agent});
  // A store without receipts still gets the message acknowledged below, while any other failure
  // returns before the acknowledgement.
  if (!changed.ok() && !changed.error().Is(store::errNotSupported)) {
    warnLocked("saving a read receipt failed: " + changed.error().Text());
    return;
  }
  ackAsync(proto::Ack{.RoomID = m.RoomID, .UpTo = m.ID});
  if (changed.ok() && *changed) Events.TryPost(Event{.Kind = EventReceipts, .RoomID = m.RoomID});
}

std::vector<store::Receipt> Client::Receipts(uint64_t room) {
  std::lock_guard lock(mu);
  auto r = repo_->Receipts(room);
  if (!r.ok()) {
    if (!r.error().Is(store::errNotSupported)) warnLocked("reading read receipts failed: " + r.error().Text());
    return {};
  }
  return *r;
}

}  // namespace velmora::client
