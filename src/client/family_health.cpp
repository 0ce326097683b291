// Health reports of family phones: the flags read from a report, the invited device's sending of
// its report to the inviter's devices (an unchanged report at most every ten minutes), and the
// inviter's keeping of the last report per family login.
#include <algorithm>
#include <cctype>

#include "base/json.h"
#include "client/client.h"
#include "e2e/primitives.h"
#include "store/json_record.h"

namespace velmora::client {

namespace {

constexpr int64_t kStaleMs = 259'200'000;        // 72 hours
constexpr int64_t kOldPatchMs = 31'536'000'000;  // 365 days
constexpr int64_t kResendMs = 600'000;           // 10 minutes

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Midnight UTC of a "YYYY-MM-DD" date in Unix ms; none for anything else.
std::optional<int64_t> patchDate(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
  }
  int64_t y = std::stoi(s.substr(0, 4));
  unsigned m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return std::nullopt;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && d == 29 && !leap) return std::nullopt;
  return daysFromCivil(y, m, d) * 86'400'000;
}

std::string reportJSON(const store::FamilyHealth& h) { return base::DumpJson(store::RecordJson(h)); }

}  // namespace

std::pair<std::vector<std::string>, std::vector<std::string>> FamilyFlags(const std::optional<store::FamilyHealth>& h,
                                                                          int64_t reportTime, int64_t nowMs) {
  std::vector<std::string> red, yellow;
  if (!h) return {red, yellow};
  if (!h->Notifications) red.push_back("notifications");
  if (!h->FullScreen) red.push_back("fullScreen");
  if (!h->Battery) red.push_back("battery");
  if (!h->Camera) red.push_back("camera");
  if (!h->Microphone) red.push_back("microphone");
  if (h->Update && (h->Update->Failures >= 3 || h->Update->Result == "bad-signature")) red.push_back("update");
  if (h->FreeMb >= 1 && h->FreeMb <= 499) red.push_back("storage");
  if (reportTime > 0 && nowMs - reportTime > kStaleMs) red.push_back("stale");
  if (h->Bootloader == "unlocked") red.push_back("bootloader");

  if (!h->ScreenLock) yellow.push_back("screenLock");
  if (h->Autostart == "unchecked") yellow.push_back("autostart");
  if (h->Bootloader == "custom") yellow.push_back("bootloader");
  if (auto at = patchDate(h->SecurityPatch); at && nowMs - *at > kOldPatchMs) yellow.push_back("patch");
  return {red, yellow};
}

base::Status Client::SendFamilyHealth(const store::FamilyHealth& report) {
  store::FamilyHealth h = report;
  std::string sent, login;
  e2e::Key32 hash{};
  uint64_t inviter = 0;
  {
    std::lock_guard lock(mu);
    if (!st_->FamilyJoin) return ErrNotFamilyDevice;
    const store::FamilyJoin& fj = *st_->FamilyJoin;
    h.Version = Version;
    h.Channel = st_->UpdateChannel == "family" ? "family" : "stable";
    h.At = 0;
    std::string plain = reportJSON(h);
    if (plain.size() > kMaxHealthJSON) return ErrHealthTooLarge;
    // The hash leaves the time out, so that an unchanged report counts as the same one.
    hash = e2e::Sha256(base::AsBytes(plain));
    int64_t now = nowMs();
    if (std::equal(hash.begin(), hash.end(), fj.LastHealthHash.begin()) && now - fj.LastHealth < kResendMs) {
      return base::Status::Ok();
    }
    h.At = now;
    sent = reportJSON(h);
    // What travels is the text with its time, up to a dozen bytes longer than the one measured
    // above; the receiver drops anything past the limit, so the limit holds for this text too.
    if (sent.size() > kMaxHealthJSON) return ErrHealthTooLarge;
    inviter = fj.Inviter;
    if (inviter == 0) {
      for (const auto& [id, room] : rooms_) {
        for (const proto::Member& m : room->Members) {
          for (const proto::Device& d : m.Devices) {
            if (inviter == 0 && d.SignKey == fj.By) inviter = m.UserID;
          }
        }
      }
    }
    login = st_->Username;
  }
  if (inviter == 0) return ErrInviterAbsent;
  std::vector<proto::Device> devices = userDevices(inviter);
  // With no trusted device of the inviter nothing would travel; that is no success.
  if (devices.empty()) return ErrInviterAbsent;
  store::FamilyNote note{.Kind = store::kFamilyHealth, .Login = login, .Health = sent, .Time = h.At};
  VELMORA_TRY(sendNote(devices, note));
  std::lock_guard lock(mu);
  if (st_->FamilyJoin) {
    st_->FamilyJoin->LastHealth = h.At;
    std::copy(hash.begin(), hash.end(), st_->FamilyJoin->LastHealthHash.begin());
    persistLocked();
  }
  return base::Status::Ok();
}

void Client::familyHealthLocked(const proto::Member& m, uint64_t device, const store::FamilyNote& note) {
  auto it = st_->Family.find(m.Username);
  if (it == st_->Family.end() || note.Login != m.Username || note.Health.size() > kMaxHealthJSON) return;
  auto j = base::ParseJson(note.Health);
  store::FamilyHealth h;
  if (!j.ok() || !j->is_object() || !store::RecordFromJson(*j, h).ok()) return;
  store::FamilyEntry& e = it->second;
  int64_t now = nowMs();
  e.Health = h;
  e.HealthAt = now;
  e.HealthDevice = device;
  auto [red, yellow] = FamilyFlags(e.Health, now, now);
  std::vector<std::string> fresh;
  for (const std::string& f : red) {
    if (std::find(e.Red.begin(), e.Red.end(), f) == e.Red.end()) fresh.push_back(f);
  }
  e.Red = red;
  persistLocked();
  postFamily("health", m.Username, device);
  if (!fresh.empty()) postFamily("red", m.Username, device, std::move(fresh));
}

}  // namespace velmora::client
