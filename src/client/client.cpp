/*
 * Builds and ends a client and holds small steps shared in between: reading the current link,
 * running background threads and saving the account record. New puts a state-file store on the
 * record and passes both to NewWithRepo, which opens the identity and repairs the outbox before
 * the caller gets the client. Link data is read under lmu, while saving expects mu. Destruction
 * closes the link first and then waits for the threads, since they use the client.
 */
#include "client/client.h"

#include "base/format.h"
#include "client/outbox_keys.h"
#include "service/stamp.h"

namespace velmora::client {

Client::Client(std::shared_ptr<store::State> st, store::SaveFunc save, std::shared_ptr<store::Repo> repo,
               e2e::Identity id)
    : st_(std::move(st)), repo_(std::move(repo)), id_(std::move(id)), save_(std::move(save)) {
  // A store other than the state-file one counts as the message database; NewWithRepo picks the
  // outbox repair by this flag.
  isDB_ = dynamic_cast<store::stateRepo*>(repo_.get()) == nullptr;
}

base::Result<std::unique_ptr<Client>> Client::New(store::State st, store::SaveFunc save) {
  auto rec = std::make_shared<store::State>(std::move(st));
  // The state-file outbox calls the save function itself, so it needs one even when nothing is kept.
  if (!save) save = [](const store::State&) { return base::Status::Ok(); };
  std::shared_ptr<store::Repo> repo = newStateRepo(*rec, save);
  // Moving the shared pointer leaves the record where it is, so the store built on *rec stays
  // valid.
  return NewWithRepo(std::move(rec), std::move(save), std::move(repo));
}

base::Result<std::unique_ptr<Client>> Client::NewWithRepo(std::shared_ptr<store::State> st, store::SaveFunc save,
                                                          std::shared_ptr<store::Repo> repo) {
  if (!st || !repo) return base::Error::New("client: no account record or store");
  st->init();
  VELMORA_ASSIGN_OR_RETURN(e2e::Identity id, e2e::IdentityFromBytes(st->Identity));
  if (!save) save = [](const store::State&) { return base::Status::Ok(); };
  std::unique_ptr<Client> c(new Client(std::move(st), std::move(save), std::move(repo), std::move(id)));
  // Records the previous run left in flight are repaired before anything else reads the outbox.
  // The state-file records are repaired in place and reach the file with the next save.
  if (c->isDB_) {
    VELMORA_TRY(recoverRepo(*c->repo_));
  } else {
    for (auto& [room, records] : c->st_->Pending) {
      for (store::OutboxRecord& r : records) recoverRecord(r);
    }
  }
  return c;
}

Client::~Client() {
  Close();
  Wait();
  {
    // The flag changes under pingMu_, so a thread between checking it and sleeping on pingCv_
    // cannot miss the wake-up.
    std::lock_guard lock(pingMu_);
    pingKick_ = true;
  }
  pingCv_.notify_all();
  stopReceiptTimer();
  others_.waitZero();
  exec_.stop();
}

void Client::SetTimeouts(const Timeouts& t) {
  requestTimeoutMs_ = t.Request.count();
  dialTimeoutMs_ = t.Dial.count();
  push211Ms_ = t.Push211.count();
}

std::shared_ptr<link> Client::cur() {
  std::lock_guard lock(lmu);
  return link_;
}

void Client::Close() {
  // close runs outside lmu on a shared copy, which keeps the link alive even if link_ is replaced
  // meanwhile.
  if (auto l = cur()) l->close();
}

void Client::Wait() { readers_.waitZero(); }

Signal Client::Done() {
  if (auto l = cur()) return l->closed;
  return Signal::Closed();
}

std::pair<std::string, bool> Client::ServerVersion() {
  std::lock_guard lock(lmu);
  if (!link_ || link_->closed.IsClosed()) return {"", false};
  return {(link_->features & proto::FeatureVersion) ? link_->version : "", true};
}

uint64_t Client::serverFeatures() {
  std::lock_guard lock(lmu);
  return link_ ? link_->features : 0;
}

uint64_t Client::liveFeatures() {
  std::lock_guard lock(lmu);
  return link_ && !link_->closed.IsClosed() ? link_->features : 0;
}

base::Bytes Client::pendingWipe() {
  std::lock_guard lock(lmu);
  return wipe_;
}

void Client::spawn(std::function<void()> body) {
  // Counted before the thread starts; if the thread counted itself, the destructor could see zero
  // and free the client too early.
  others_.add();
  std::thread([this, body = std::move(body)] {
    body();
    others_.done();
  }).detach();
}

void Client::warnLocked(const std::string& text, uint64_t device) {
  Events.TryPost(Event{.Kind = EventWarning, .Text = text, .Device = device});
}

void Client::persistLocked() {
  base::Status st = save_(*st_);
  if (!st.ok()) {
    // Lines acknowledged now could be lost: their acknowledgements wait for a save that works.
    warnLocked("saving state failed: " + st.error().Text());
    return;
  }
  // This also sends acknowledgements held back by earlier failed saves, so one success releases
  // the whole backlog.
  for (const proto::Ack& a : unsavedAcks_) ackAsync(a);
  unsavedAcks_.clear();
}

base::Status checkNonce(base::BytesView reply, std::string_view nonce) {
  if (!service::ReplyMatchesNonce(base::AsString(reply), nonce)) return ErrReplyMismatch;
  return base::Status::Ok();
}

}  // namespace velmora::client
