// Family events of the open client as the page sees them: the list of family members with their
// phones' flags, the warning of a new red flag, the alerts of a device whose key does not match
// its invite or that did not confirm within a day, and those alerts rebuilt after each connect.
#include <map>

#include "base/format.h"
#include "client/family.h"
#include "desktop/app.h"
#include "desktop/history_reads.h"

namespace velmora::desktop {

std::optional<std::string> redFlagText(const std::string& flag) {
  // The bootloader has no warning of its own: it shows on the member's card.
  static const std::map<std::string, std::string> kTexts = {
      {"notifications", "выключены уведомления"},
      {"fullScreen", "звонки не показываются на весь экран"},
      {"battery", "батарея ограничивает Velmora"},
      {"camera", "нет доступа к камере"},
      {"microphone", "нет доступа к микрофону"},
      {"update", "обновление не ставится"},
      {"storage", "мало места на телефоне"},
      {"stale", "телефон давно не на связи"},
  };
  auto it = kTexts.find(flag);
  if (it == kTexts.end()) return std::nullopt;
  return it->second;
}

std::vector<FamilyMember> App::familyMembers(client::Client& c) {
  std::map<uint64_t, std::string> names;
  for (const proto::Room& r : cachedRooms(c)) {
    for (const proto::Member& m : r.Members) {
      for (const proto::Device& d : m.Devices) names[d.ID] = d.Name;
    }
  }
  int64_t now = clock_.NowMs();
  std::vector<FamilyMember> out;
  for (const store::FamilyEntry& e : c.FamilyEntries()) {
    FamilyMember m{.Login = e.Login, .State = e.State, .DeviceID = e.DeviceID, .Created = e.Created,
                   .Expires = e.Expires, .Rooms = e.Rooms, .Here = e.Here, .Health = e.Health,
                   .HealthAt = e.HealthAt};
    if (e.State == "waiting" && e.Expires > 0 && e.Expires < now) m.State = "expired";
    if (auto n = names.find(e.DeviceID); n != names.end()) m.Device = n->second;
    std::tie(m.Red, m.Yellow) = client::FamilyFlags(e.Health, e.HealthAt, now);
    out.push_back(std::move(m));
  }
  return out;
}

base::Result<std::vector<FamilyMember>> App::FamilyMembers() {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  return familyMembers(*c);
}

void App::familyEvent(client::Client& c, const client::Event& ev) {
  const std::string& kind = ev.Text;
  if (kind == "red") {
    std::string texts;
    for (const std::string& f : ev.Flags) {
      auto t = redFlagText(f);
      if (!t) continue;
      if (!texts.empty()) texts += ", ";
      texts += *t;
    }
    if (!texts.empty()) emit("warning", base::Sprintf("У %s: %s.", ev.User, texts));
  } else if (kind == "mismatch") {
    familyAlert(c, ev.Device, "family-mismatch",
                base::Sprintf("Ключ устройства %s не совпадает с приглашением. Возможно, кто-то подменил его. "
                              "Сообщения с него не принимаются.",
                              ev.User));
  } else if (kind == "unconfirmed") {
    familyAlert(c, ev.Device, "family-unconfirmed",
                base::Sprintf("Устройство %s подключилось, но за сутки не подтвердилось приглашением. Сверьте код "
                              "безопасности.",
                              ev.User));
  } else if ((kind == "code" || kind == "confirmed" || kind == "forgotten") && ev.Device != 0) {
    bool removed;
    {
      std::lock_guard l(mu_);
      removed = alerts_.erase(ev.Device) > 0;
    }
    if (removed) emitAlerts();
  }
  base::Json list = base::Json::array();
  for (const FamilyMember& m : familyMembers(c)) list.push_back(base::Json(m.ToJson()));
  emit("family", list);
}

void App::familyAlert(client::Client& c, uint64_t device, const std::string& kind, const std::string& text) {
  Alert a = alertFor(c, device, kind);
  {
    std::lock_guard l(mu_);
    // Alerts belong to the open account; a late event of a closed one keeps none.
    if (c_.get() != &c) return;
    alerts_[device] = a;
  }
  emit("warning", text);
  emitAlerts();
}

void App::restoreFamilyAlerts(client::Client& c) {
  struct wanted {
    uint64_t device;
    std::string kind;
  };
  std::vector<wanted> missing;
  {
    std::lock_guard l(mu_);
    for (const store::FamilyEntry& e : c.FamilyEntries()) {
      if (e.DeviceID == 0 || alerts_.contains(e.DeviceID)) continue;
      if (e.State == "mismatch") missing.push_back({e.DeviceID, "family-mismatch"});
      if (e.State == "unconfirmed") missing.push_back({e.DeviceID, "family-unconfirmed"});
    }
  }
  if (missing.empty()) return;
  // The names come from the room cache, looked up without the App's lock.
  std::vector<Alert> built;
  for (const wanted& w : missing) built.push_back(alertFor(c, w.device, w.kind));
  bool added = false;
  {
    std::lock_guard l(mu_);
    if (c_.get() != &c) return;
    for (const Alert& a : built) added = alerts_.try_emplace(a.DeviceID, a).second || added;
  }
  if (added) emitAlerts();
}

}  // namespace velmora::desktop
