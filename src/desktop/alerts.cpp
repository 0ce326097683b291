// Device and key-change alerts: the client's device warnings become one Russian warning per new
// problem and an open alert that stays until the user settles it.
#include <algorithm>
#include <regex>

#include "base/format.h"
#include "desktop/app.h"
#include "desktop/history_reads.h"

namespace velmora::desktop {

namespace {

// The client core's device warnings, matched whole, with the login and the device as fields: a
// login such as "ivan.invalid" must not make a new device look like a bad signature.
const std::regex& newDevicePattern() {
  // Group 1 is the login, 2 the device number and 3 the login repeated in the command. Being
  // static, the pattern is compiled once, on first use.
  static const std::regex re(
      R"(^(.+) has a new device ([0-9]+); compare safety numbers before trusting it \(velmora verify (.+)\)$)");
  return re;
}
const std::regex& invalidPattern() {
  static const std::regex re(R"(^device ([0-9]+) has an invalid key signature, ignoring it$)");
  return re;
}

constexpr std::string_view kSaveFailed = "saving state failed: ";

}  // namespace

// A kind is given only when the whole text matches and names this very device. For device 12,
// "device 12 has an invalid key signature, ignoring it" gives "invalid"; the same text with device
// 13 gives "changed", as does any unknown wording.
std::string alertKind(const std::string& text, uint64_t device) {
  std::smatch m;
  std::string id = std::to_string(device);
  if (std::regex_match(text, m, invalidPattern()) && m[1] == id) return "invalid";
  // Both mentions of the login must agree, otherwise the text is not taken for a new-device
  // warning.
  if (std::regex_match(text, m, newDevicePattern()) && m[2] == id && m[1] == m[3]) return "new";
  return "changed";
}

base::OrderedJson Alert::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["deviceId"] = DeviceID;
  j["device"] = Device;
  j["user"] = User;
  j["kind"] = Kind;
  return j;
}

// Without a match the device name stays empty and the user is "?". The search does not stop at a
// match, so the last one found wins. restoreAlerts calls this while holding mu_, so it must not
// lock mu_ itself.
Alert App::alertFor(client::Client& c, uint64_t device, const std::string& kind) {
  Alert a{device, "", "?", kind};
  for (const auto& room : cachedRooms(c)) {
    for (const auto& m : room.Members) {
      for (const auto& d : m.Devices) {
        if (d.ID == device) {
          a.Device = d.Name;
          a.User = m.Username;
        }
      }
    }
  }
  return a;
}

std::vector<Alert> App::Alerts() {
  std::vector<Alert> out;
  {
    std::lock_guard l(mu_);
    for (const auto& [id, a] : alerts_) out.push_back(a);
  }
  std::sort(out.begin(), out.end(), [](const Alert& a, const Alert& b) { return a.DeviceID < b.DeviceID; });
  return out;
}

// Sends the full list each time, not a difference. Call it without mu_ held, because Alerts()
// locks it.
void App::emitAlerts() {
  base::Json list = base::Json::array();
  for (const auto& a : Alerts()) list.push_back(base::Json(a.ToJson()));
  emit("alerts", list);
}

void App::warn(client::Client& c, const client::Event& ev) {
  // Device 0 marks a warning about no particular device: it is shown but opens no alert.
  if (ev.Device == 0) {
    std::string text = ev.Text;
    if (text.starts_with(kSaveFailed)) text = "не удалось сохранить данные на диск: " + text.substr(kSaveFailed.size());
    emit("warning", text);
    return;
  }
  Alert a = alertFor(c, ev.Device, "changed");
  a.Kind = alertKind(ev.Text, ev.Device);
  bool had;
  {
    // The check and the write share one lock, so of two warnings for a device only one can see it
    // as new.
    std::lock_guard l(mu_);
    had = alerts_.contains(ev.Device);
    alerts_[ev.Device] = a;
  }
  // The stored alert has been refreshed, but a device with an open alert causes no second warning.
  if (had) return;
  std::string text;
  if (a.Kind == "new") {
    text = base::Sprintf(
        "У %s появилось новое устройство %q. Сверьте код безопасности: если %s его не добавлял, кто-то может подслушивать.",
        a.User, a.Device, a.User);
  } else if (a.Kind == "changed") {
    text = base::Sprintf(
        "У %s сменился ключ шифрования на устройстве %q. Пока вы не сверите код безопасности, сообщения с этого устройства не принимаются.",
        a.User, a.Device);
  } else {
    text = base::Sprintf("Устройство %q у %s прислало ключ с неверной подписью и игнорируется.", a.Device, a.User);
  }
  emit("warning", text);
  emitAlerts();
}

void App::restoreAlerts(client::Client& c) {
  std::vector<uint64_t> waiting;
  {
    // The ids are copied out so that c.mu is released before mu_ is taken.
    std::lock_guard cl(c.mu);
    for (const auto& [id, on] : c.State().NewDevices) {
      if (on) waiting.push_back(id);
    }
  }
  if (waiting.empty()) return;
  {
    std::lock_guard l(mu_);
    for (uint64_t id : waiting) {
      // An alert already open is kept, so a "changed" or "invalid" one is not turned into "new".
      if (!alerts_.contains(id)) alerts_[id] = alertFor(c, id, "new");
    }
  }
  emitAlerts();
}

}  // namespace velmora::desktop
