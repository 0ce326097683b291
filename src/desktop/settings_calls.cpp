// The App's settings: the flat view over the device's and the server-kept settings, saving with its
// checks, the exchange with the server, applying (theme and "settings" event), the window state kept
// between runs, and the computer's time zone that an "auto" shared zone follows.
#include <date/tz.h>

#include <ctime>

#include "client/synced.h"
#include "desktop/app.h"
#include "desktop/explain.h"
#include "desktop/quiet.h"
#include "desktop/settings.h"
#include "desktop/time_zones.h"

namespace velmora::desktop {

namespace {

// Returned by saveSynced before any request is made. When it comes out of SaveSettings, the device
// part has already been stored.
const base::Error ErrSettingsOffline =
    base::Error::New("нет связи: тема, уведомления, отметки о прочтении и часовой пояс сохранятся, когда появится связь с сервером");

}  // namespace

// Gives the current time in the device's zone, keeping the last looked-up zone so that repeated
// calls do not load it again.
LocalTime App::localNow(const store::LocalSettings& local) {
  int64_t now = clock_.NowMs();
  const date::time_zone* zone = nullptr;
  {
    std::lock_guard l(mu_);
    // The zone reported in this run wins over the one stored locally. The reference may point into
    // deviceZone_, so it is used only while mu_ is held.
    const std::string& name = deviceZone_.empty() ? local.DeviceZone : deviceZone_;
    if (name != zoneName_) {
      zoneName_ = name;
      auto z = loadZone(name);
      // A failed lookup is kept as null under its name, so a bad name is not tried again until the
      // name changes.
      zone_ = z.ok() ? *z : nullptr;
    }
    zone = zone_;
  }
  if (!zone) {
    // The system's own zone; a system without one reads as UTC.
    try {
      zone = date::current_zone();
    } catch (const std::exception&) {
      zone = nullptr;
    }
  }
  return localAt(now, zone);
}

// Builds the page's view from the client's synced and local records, without asking the server for
// its settings. Empty or unset values are replaced by defaults in the returned copy only; the
// stored records stay as they are.
Settings App::settingsOf(client::Client& c) {
  store::SyncedSettings synced = c.SyncedSettings();
  store::LocalSettings local = c.LocalSettings();
  auto orElse = [](const std::string& v, const char* dflt) { return v.empty() ? std::string(dflt) : v; };
  Settings s;
  s.Theme = orElse(synced.Theme, "system");
  s.Notify = notifyWord(synced.Notify);
  s.AutoLockMinutes = local.AutoLockChosen ? local.AutoLockMinutes : lock_;
  s.NotifySound = local.SoundChosen ? local.NotifySound : sound_;
  s.SendKey = orElse(local.SendKey, "enter");
  s.Density = orElse(local.Density, "normal");
  {
    // The lock ends with this block because localNow, called further down, takes mu_ itself.
    std::lock_guard l(mu_);
    s.Synced = synced_;
  }
  s.NotifyReplies = !local.NoReplyNotify;
  // A moment that has passed reads as 0: with 1000 stored, a clock at 999 gives 1000 and a clock
  // at 1000 gives 0. A stored -1 passes through unchanged.
  s.QuietUntil = local.QuietUntil > 0 && clock_.NowMs() >= local.QuietUntil ? 0 : local.QuietUntil;
  s.QuietHours = local.QuietHours;
  // Hours that are off with both ends at 0 count as not set up, and the page is offered 23:00 to
  // 08:00 (1380 = 23 * 60, 480 = 8 * 60). With the hours on, 0 and 0 are shown as stored.
  bool unset = !local.QuietHours && local.QuietFrom == 0 && local.QuietTo == 0;
  s.QuietFrom = unset ? 1380 : local.QuietFrom;
  s.QuietTo = unset ? 480 : local.QuietTo;
  s.QuietMentions = local.QuietMentions;
  // Worked out from the stored record, so the hours offered above have no effect on it.
  s.Quiet = quietNow(local).at(localNow(local));
  s.Remind = local.Remind;
  s.RemindEvery = local.RemindEvery == 0 ? 5 : local.RemindEvery;
  s.RemindTimes = local.RemindTimes == 0 ? 3 : local.RemindTimes;
  s.NoScreenshots = local.NoScreenshots;
  s.NoKeyboardLearning = local.NoKeyboardLearning;
  s.Palette = orElse(local.Palette, "velmora");
  s.ChatPattern = orElse(local.ChatPattern, "on");
  s.MySide = orElse(local.MySide, "left");
  s.MarkAgents = orElse(local.MarkAgents, "both");
  s.MarkPhones = orElse(local.MarkPhones, "both");
  s.AgentColor = orElse(local.AgentColor, "auto");
  s.PhoneColor = orElse(local.PhoneColor, "auto");
  s.ReadReceipts = synced.HideReadReceipts ? "off" : "on";
  s.LockMode = lockMode();
  s.NoLockAvailable = deviceKey_ || (secrets_ && secrets_->available());
  s.TimeZoneMode = zoneModeWord(synced.TimeZoneMode);
  s.TimeZone = synced.TimeZone;
  s.TimeZoneShared = (c.liveFeatures() & proto::FeatureTimeZones) != 0;
  return s;
}

// Reads the stored records again instead of taking the page's values, so after a failed server
// save the theme and the event show what was really kept.
void App::applySettings(client::Client& c) {
  Settings s = settingsOf(c);
  theme_(s.Theme);
  emitRecord("settings", s);
}

// Reads the server's record, lets `edit` change it and sends it back whole, so fields that `edit`
// leaves alone keep the server's values. mu_ is not held by this method during the requests, only
// to set the flag at the end.
base::Status App::saveSynced(const std::shared_ptr<client::Client>& c,
                             const std::function<void(proto::MySettings&)>& edit) {
  if (!isOnline(c)) return ErrSettingsOffline;
  auto cur = c->MySettings();
  if (!cur.ok()) return explain(cur.error());
  edit(*cur);
  auto saved = c->SetMySettings(*cur);
  if (!saved.ok()) return explain(saved.error());
  // Keeps the server's answer, not the record that was sent, so the local copy matches what the
  // server accepted.
  c->SetSyncedSettings(client::SyncedFrom(*saved));
  std::lock_guard l(mu_);
  synced_ = true;
  return base::Status::Ok();
}

void App::fetchSettings(client::Client& c) {
  auto cur = c.MySettings();
  // On failure the earlier synced copy stays in use and no event is sent.
  if (!cur.ok()) return;
  c.SetSyncedSettings(client::SyncedFrom(*cur));
  {
    std::lock_guard l(mu_);
    synced_ = true;
  }
  // Must come after synced_ is set, since followDeviceZone gives up without it, and before
  // applySettings, so that one event already carries the new zone.
  followDeviceZone(current());
  applySettings(c);
}

// Sends the device's zone to the server when the shared mode is "auto" (1) and the zone differs.
// True means that a save went through; a zone that already matches gives false, without a request
// to save.
bool App::followDeviceZone(const std::shared_ptr<client::Client>& c) {
  if (!c) return false;
  std::string zone;
  {
    std::lock_guard l(mu_);
    if (deviceZone_.empty() || !synced_) return false;
    // Copied so that the lock is released before saveSynced, which takes mu_ itself.
    zone = deviceZone_;
  }
  if (!(c->liveFeatures() & proto::FeatureTimeZones)) return false;
  store::SyncedSettings cur = c->SyncedSettings();
  if (cur.TimeZoneMode != 1 || cur.TimeZone == zone) return false;
  // The record just read decides: another device may have left "auto" meanwhile.
  return saveSynced(c, [&](proto::MySettings& m) {
           if (m.TimeZoneMode == 1) m.TimeZone = zone;
         }).ok();
}

base::Result<Settings> App::GetSettings() {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  return settingsOf(*c);
}

// Stores the device part first and the synced part after it, so device choices stay saved even if
// the server cannot be reached. Nothing is stored unless checkSettings passes.
base::Status App::SaveSettings(const Settings& s) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  VELMORA_TRY(checkSettings(s));
  c->UpdateLocalSettings([&](store::LocalSettings& l) { storeDevicePart(s, l); });
  remindersChanged();

  store::SyncedSettings cur = c->SyncedSettings();
  // The default theme is kept as "", so choosing "system" over an unset theme counts as no change
  // below.
  std::string theme = s.Theme == "system" ? "" : s.Theme;
  uint64_t notify = notifyNumber(s.Notify);
  bool hide = s.ReadReceipts.empty() ? cur.HideReadReceipts : s.ReadReceipts == "off";
  uint64_t mode = cur.TimeZoneMode;
  std::string zone = cur.TimeZone;
  // An empty mode keeps both the current mode and the current zone; the zone sent with it is
  // ignored.
  if (!s.TimeZoneMode.empty()) {
    std::string device;
    {
      std::lock_guard l(mu_);
      device = deviceZone_;
    }
    VELMORA_ASSIGN_OR_RETURN(ZoneChoice choice, chooseTimeZone(zoneModeNumber(s.TimeZoneMode), s.TimeZone, cur.TimeZone, device));
    mode = choice.Mode;
    zone = choice.Zone;
  }
  // With no synced value changed the server is not needed, so a change of, say, only the palette
  // succeeds offline.
  if (theme == cur.Theme && notify == cur.Notify && hide == cur.HideReadReceipts && mode == cur.TimeZoneMode &&
      zone == cur.TimeZone) {
    applySettings(*c);
    return base::Status::Ok();
  }
  base::Status st = saveSynced(c, [&](proto::MySettings& m) {
    m.Theme = theme;
    m.Notify = notify;
    m.HideReadReceipts = hide;
    m.TimeZoneMode = mode;
    m.TimeZone = zone;
  });
  // Runs even when the server save failed, because the device part has changed by now; the failure
  // is still returned.
  applySettings(*c);
  return st;
}

std::string App::Theme() {
  auto c = client();
  if (!c.ok()) return "system";
  std::string t = (*c)->SyncedSettings().Theme;
  return t.empty() ? "system" : t;
}

// Goes through the full save, so an unknown name is refused by checkSettings before anything is
// stored.
base::Status App::SetTheme(const std::string& name) {
  VELMORA_ASSIGN_OR_RETURN(Settings s, GetSettings());
  s.Theme = name;
  return SaveSettings(s);
}

base::Result<store::UIState> App::GetUIState() {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  return c->UIState();
}

base::Status App::SetUIState(const store::UIState& s) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  c->SetUIState(s);
  return base::Status::Ok();
}

base::Status App::SetDeviceTimeZone(const std::string& zone) {
  // Checked first, so a name that cannot be loaded never replaces deviceZone_.
  VELMORA_TRY(loadZone(zone).status());
  std::shared_ptr<client::Client> c;
  std::shared_ptr<taskGroup> tasks;
  bool online;
  {
    std::lock_guard l(mu_);
    deviceZone_ = zone;
    c = c_;
    tasks = tasks_;
    online = online_;
  }
  // Without a client the zone still stays in deviceZone_, where localNow and a later fetchSettings
  // find it.
  if (!c) return base::Status::Ok();
  if (c->LocalSettings().DeviceZone != zone) {
    c->UpdateLocalSettings([&](store::LocalSettings& l) { l.DeviceZone = zone; });
  }
  // Following the zone may involve server requests, so it runs as a task and this call returns
  // without waiting. The task holds its own reference to the client, and the page gets an event
  // only if the zone was saved.
  if (online && tasks) {
    tasks->add(1);
    spawnTask(tasks, [this, c] {
      if (followDeviceZone(c)) applySettings(*c);
    });
  }
  return base::Status::Ok();
}

std::vector<TimeZone> App::TimeZones(const std::vector<std::string>& extra) { return listZones(extra, clock_.NowMs()); }

}  // namespace velmora::desktop
