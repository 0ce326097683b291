/*
 * Shows notifications over the session bus and routes clicks back to the program. Show records the
 * server's id for each of our ids, and the click data under the server's id; the ActionInvoked
 * handler, on the signal thread, looks the data up there. mu_ guards the maps and the callback,
 * and is not held during bus calls or while the callback runs.
 */
#include "native/notify.h"

namespace velmora::native {

namespace {
const char* const kDest = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
}  // namespace

base::Result<std::unique_ptr<Notifier>> Notifier::Open() {
  VELMORA_ASSIGN_OR_RETURN(Bus bus, SessionBus());
  VELMORA_ASSIGN_OR_RETURN(Variant info, Call(bus.get(), kDest, kPath, kDest, "GetServerInformation", nullptr,
                                              "(ssss)", 2000));
  std::unique_ptr<Notifier> n(new Notifier());
  n->bus_ = std::move(bus);
  n->loop_ = std::make_unique<SignalLoop>();
  Notifier* self = n.get();
  n->loop_->Subscribe(n->bus_.get(), nullptr, kDest, "ActionInvoked", kPath, [self](const char*, GVariant* p) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(p, "(u&s)", &id, &action);
    NoticeData data;
    std::function<void(const NoticeData&)> cb;
    {
      std::lock_guard lk(self->mu_);
      auto it = self->data_.find(id);
      if (it == self->data_.end()) return;
      data = it->second;
      cb = self->click_;
    }
    // Runs outside the lock and on copies, so the callback may itself call Show or OnClick.
    if (cb) cb(data);
  });
  return n;
}

// loop_ is declared before the mutex and the maps, so left to itself it would be destroyed after
// them, though its handler uses them.
Notifier::~Notifier() { loop_.reset(); }

void Notifier::OnClick(std::function<void(const NoticeData&)> cb) {
  std::lock_guard lk(mu_);
  click_ = std::move(cb);
}

base::Status Notifier::Show(const std::string& id, const std::string& title, const std::string& body,
                            const NoticeData& data) {
  // 0 asks the server for a new notification.
  uint32_t replaces = 0;
  {
    std::lock_guard lk(mu_);
    if (auto it = ids_.find(id); it != ids_.end()) replaces = it->second;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Открыть");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* params = g_variant_new("(susssasa{sv}i)", "Velmora", replaces, "", title.c_str(), body.c_str(),
                                   &actions, &hints, -1);
  VELMORA_ASSIGN_OR_RETURN(Variant r, Call(bus_.get(), kDest, kPath, kDest, "Notify", params, "(u)"));
  guint32 serverId = 0;
  g_variant_get(r.get(), "(u)", &serverId);
  std::lock_guard lk(mu_);
  // If "m42" had server id 7 and the reply says 9, the data under 7 is dropped and both maps move
  // on to 9.
  if (replaces != 0 && replaces != serverId) data_.erase(replaces);
  ids_[id] = serverId;
  data_[serverId] = data;
  return base::Status::Ok();
}

void Notifier::Cleanup() {
  std::map<std::string, uint32_t> ids;
  {
    std::lock_guard lk(mu_);
    // The ids are taken out under the lock, so the closing calls, up to a second each, do not
    // block the signal thread.
    ids.swap(ids_);
    data_.clear();
  }
  for (const auto& [name, id] : ids) {
    Call(bus_.get(), kDest, kPath, kDest, "CloseNotification", g_variant_new("(u)", id), nullptr, 1000)
        .status()
        .IgnoreError();
  }
}

}  // namespace velmora::native
