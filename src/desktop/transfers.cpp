// Transfers as the page follows them: each running one has a context that `CancelTransfer` and
// locking the account stop, progress events no more often than every 200 ms, and one Russian text
// for how it failed.
#include "desktop/transfers.h"

#include <atomic>

#include "base/format.h"
#include "client/upload.h"
#include "desktop/app.h"
#include "desktop/explain.h"

namespace velmora::desktop {

base::OrderedJson Transfer::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["room"] = Room;
  if (Line != 0) j["line"] = Line;
  j["name"] = Name;
  j["done"] = Done;
  j["total"] = Total;
  j["state"] = State;
  if (!Path.empty()) j["path"] = Path;
  if (!Error.empty()) j["error"] = Error;
  return j;
}

std::string nextTransferID(std::string_view prefix) {
  // Uploads and forwards of every account draw from this one counter, so no two share an id.
  static std::atomic<uint64_t> counter{0};
  return std::string(prefix) + std::to_string(counter.fetch_add(1) + 1);
}

std::pair<base::Context, std::function<void()>> App::transferCtx(const std::string& id) {
  // The transfer ends with the open account: locking cancels the account's context and so this
  // child of it, with no task of its own to watch for that.
  base::Context parent = base::Context::Background();
  base::Context ctx = parent;
  base::CancelFunc cancel;
  {
    std::lock_guard l(mu_);
    if (stop_) parent = stop_->ctx;
    std::tie(ctx, cancel) = base::Context::WithCancel(parent);
    transfers_.insert_or_assign(id, runningTransfer{ctx, cancel});
  }
  auto done = [this, id, ctx, cancel] {
    cancel();
    std::lock_guard l(mu_);
    // A later registration under the same id is not this one's to remove.
    if (auto it = transfers_.find(id); it != transfers_.end() && it->second.ctx.Token() == ctx.Token()) {
      transfers_.erase(it);
    }
  };
  return {ctx, done};
}

void App::CancelTransfer(const std::string& id) {
  base::CancelFunc cancel;
  {
    std::lock_guard l(mu_);
    if (auto it = transfers_.find(id); it != transfers_.end()) cancel = it->second.cancel;
  }
  if (cancel) cancel();
}

client::Progress App::progress(const Transfer& t) {
  struct state {
    Transfer rec;
    base::TimePoint last{};
  };
  auto s = std::make_shared<state>(state{t, {}});
  return [this, s](int64_t done, int64_t total) {
    base::TimePoint now = clock_.Now();
    if (now - s->last <= kProgressEvery && done != total) return;
    s->last = now;
    s->rec.Done = done;
    s->rec.Total = total;
    s->rec.State = "active";
    emitRecord("transfer", s->rec);
  };
}

base::Error App::failed(const base::Error& err, Transfer t) {
  bool stopped = err.Is(base::ErrCanceled);
  {
    std::lock_guard l(mu_);
    if (auto it = transfers_.find(t.ID); it != transfers_.end() && it->second.ctx.Done()) stopped = true;
  }
  base::Error out = err;
  if (stopped) {
    out = base::Error::New("остановлено, можно продолжить позже");
  } else if (err.Is(client::ErrHashMismatch)) {
    out = base::Error::New("файл повреждён или подменён: не совпала контрольная сумма, он удалён");
  } else if (err.Is(client::ErrFileGone)) {
    out = base::Errorf("%s: файла уже нет на сервере: его скачали все получатели или истёк срок хранения", t.Name);
  } else {
    out = base::Errorf("%s: %w", t.Name, explain(err));
  }
  t.State = "failed";
  t.Error = out.Text();
  emitRecord("transfer", t);
  return out;
}

}  // namespace velmora::desktop
