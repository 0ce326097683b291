// The file-link records the page gets and the texts made from the engine's state.
#include "desktop/links.h"

#include <algorithm>

#include "base/format.h"
#include "base/bytes.h"
#include "client/file_links.h"
#include "client/safe_name.h"
#include "desktop/system.h"
#include "media/kinds.h"

namespace velmora::desktop {

// Builds the page's JSON records and the user's Russian sentences from values passed in, holding
// no state of its own, so each function can be called without a running engine. LinkSettings
// travels both ways, while the other records only go out. linkCheckOf and linkViewOf fill a record
// from the server's answer or a stored line, and its ToJson then decides which keys the page sees.
base::OrderedJson LinkCheck::ToJson() const {
  base::OrderedJson j{{"name", Name},       {"size", Size},   {"maxMB", MaxMB},     {"tooBig", TooBig},
                      {"allowed", Allowed}, {"relay", Relay}, {"support", Support}};
  // Missing keys carry meaning: old and huge appear only when set, while the seven keys above are
  // written even when zero or false.
  if (!Old.empty()) j["old"] = Old;
  if (Huge) j["huge"] = true;
  return j;
}

base::OrderedJson LinkShare::ToJson() const {
  base::OrderedJson j{{"offer", Offer}, {"room", Room}, {"roomName", RoomName}};
  if (Line != 0) j["line"] = Line;
  j["name"] = Name;
  j["size"] = Size;
  j["expires"] = Expires;
  j["state"] = State;
  j["downloaded"] = Downloaded;
  j["fetching"] = Fetching;
  return j;
}

base::OrderedJson LinkSettings::ToJson() const {
  return {{"days", Days},     {"dir", Dir},               {"direct", Direct},
          {"awake", Awake},   {"mobileData", MobileData}, {"chargingOnly", ChargingOnly}};
}

base::Result<LinkSettings> LinkSettings::FromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error::New("настройки раздач: нужен объект");
  // Starts from the defaults, so a key that is absent keeps its default: {"days":3} still gives
  // Direct true. A key that is present with the wrong type fails the whole record.
  LinkSettings s;
  auto num = [&](const char* k, int64_t& out) -> base::Status {
    if (!j.contains(k)) return base::Status::Ok();
    // Only the type is checked. The text "7" is refused, while 14 passes here and is for linkDays
    // to map to 7.
    if (!j[k].is_number_integer()) return base::Errorf("настройки раздач: %s должно быть числом", k);
    out = j[k].get<int64_t>();
    return base::Status::Ok();
  };
  auto flag = [&](const char* k, bool& out) -> base::Status {
    if (!j.contains(k)) return base::Status::Ok();
    if (!j[k].is_boolean()) return base::Errorf("настройки раздач: %s должно быть да или нет", k);
    out = j[k].get<bool>();
    return base::Status::Ok();
  };
  VELMORA_TRY(num("days", s.Days));
  if (j.contains("dir")) {
    if (!j["dir"].is_string()) return base::Error::New("настройки раздач: dir должно быть текстом");
    s.Dir = j["dir"].get<std::string>();
  }
  VELMORA_TRY(flag("direct", s.Direct));
  VELMORA_TRY(flag("awake", s.Awake));
  VELMORA_TRY(flag("mobileData", s.MobileData));
  VELMORA_TRY(flag("chargingOnly", s.ChargingOnly));
  return s;
}

base::OrderedJson LinkView::ToJson() const {
  base::OrderedJson j{{"offer", Offer}, {"name", Name}, {"size", Size}, {"kind", Kind}};
  if (!Mime.empty()) j["mime"] = Mime;
  j["expires"] = Expires;
  if (Mine) j["mine"] = true;
  if (Program) j["program"] = true;
  j["valid"] = Valid;
  // A zero width, height or duration means unknown and is left out, so the page does not get a
  // size of 0.
  if (Width != 0) j["width"] = Width;
  if (Height != 0) j["height"] = Height;
  if (Duration != 0) j["duration"] = Duration;
  return j;
}

LinkCheck linkCheckOf(const std::string& name, int64_t size, bool support, const std::optional<proto::LinkInfo>& info,
                      std::vector<std::string> old) {
  // The limit itself is still allowed: 2^36 bytes is not Huge, one byte more is.
  LinkCheck out{.Name = name, .Size = size, .Huge = size > int64_t(store::kMaxLinkSize)};
  // Returns before info and old are looked at, so a support channel shows Allowed false and MaxMB
  // 0 whatever the server said.
  if (support) {
    out.Support = true;
    return out;
  }
  if (info) {
    out.Allowed = info->Allowed;
    out.MaxMB = int64_t(info->MinMB);
    out.Relay = info->Kbps != 0;
  }
  // MaxMB 0 means no limit is known, and nothing is then too big. With MaxMB 100 the limit is
  // 104857600 bytes: that size passes, 104857601 does not.
  out.TooBig = out.MaxMB != 0 && out.MaxMB * (int64_t(1) << 20) < size;
  out.Old = std::move(old);
  return out;
}

int64_t linkDays(int64_t stored) {
  return stored == 1 || stored == 3 || stored == 7 || stored == 30 ? stored : 7;
}

bool isProgram(const std::string& name) {
  // Cuts at either kind of slash first, so a dot in a folder name is not taken for the extension.
  size_t cut = name.find_last_of("/\\");
  std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) {
    std::string ext = base.substr(dot);
    // The unsigned char parameter matters: tolower is undefined for the negative values that
    // non-ASCII bytes can have as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* e : {".apk", ".jar", ".apks", ".xapk"}) {
      if (ext == e) return true;
    }
  }
  return Runnable(name);
}

std::optional<LinkView> linkViewOf(const store::Line& line, uint64_t self) {
  if (!line.Link) return std::nullopt;
  const store::FileLink& l = *line.Link;
  LinkView v;
  v.Offer = base::Hex(l.Offer);
  // Cleaned before Program and Kind are worked out, so both are judged by the same name the user
  // sees.
  v.Name = client::SafeName(l.Name);
  v.Size = l.Size;
  v.Expires = l.Expires;
  // Device 0 stands for no device, so a line with Device 0 is not Mine even when self is 0.
  v.Mine = line.Device != 0 && line.Device == self;
  v.Program = isProgram(v.Name);
  v.Valid = l.Valid();
  media::Detected d = media::Claimed(v.Name, l.Mime);
  v.Kind = d.Kind;
  v.Mime = d.Type;
  if (v.Kind != media::kKindFile) {
    v.Duration = l.Duration;
    // One side over the limit drops both, since a lone side gives no proportions: 40000 x 720
    // becomes 0 x 0, while Duration stays.
    if (l.Width <= 30'000 && l.Height <= 30'000) {
      v.Width = l.Width;
      v.Height = l.Height;
    }
  }
  return v;
}

std::string linkSummaryText(int serving, int moving) {
  std::vector<std::string> parts;
  if (serving > 0) {
    // Russian plurals follow the last digit, except that 11 to 14 take the many form: 21 gives
    // файл, 22 gives файла, 11, 12 and 111 give файлов.
    int m10 = serving % 10, m100 = serving % 100;
    const char* word = m10 == 1 && m100 != 11                            ? "файл"
                       : m10 >= 2 && m10 <= 4 && (m100 < 12 || m100 > 14) ? "файла"
                                                                          : "файлов";
    parts.push_back("раздаётся " + std::to_string(serving) + " " + word);
  }
  if (moving > 0) parts.push_back("передаётся " + std::to_string(moving));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " · ") + p;
  return out;
}

std::string linkQuitText(const std::vector<xfer::Event>& events, const std::vector<xfer::Offer>& offers,
                         const std::vector<xfer::Get>& gets) {
  // Multiplies before dividing, so 420 of 1000 gives 42 and not 0. An unknown total of 0 gives 0
  // instead of a division by zero.
  auto percent = [](uint64_t done, uint64_t total) { return total == 0 ? uint64_t(0) : done * 100 / total; };
  for (const xfer::Event& ev : events) {
    if (ev.Role == "seed") {
      for (const xfer::Peer& p : ev.Peers) {
        // Finished and stalled peers lose nothing by quitting now. If no peer is left, the loop
        // goes on to the next event.
        if (p.Finished || p.Bps == 0) continue;
        std::string name;
        for (const auto& o : offers) {
          if (o.ID == ev.Offer) name = o.Name;
        }
        return base::Sprintf("%s скачал(а) %d %% файла «%s». Если выйти, закачка встанет до следующего запуска.",
                             p.User, percent(p.Done, ev.Total), name);
      }
    } else if (ev.State == "running" || ev.State == "connecting") {
      std::string name;
      for (const auto& g : gets) {
        // This name comes from the link's card, so it is cleaned before display. An offer's name
        // is used as it is.
        if (g.ID == ev.Offer) name = client::SafeName(g.Link.Name);
      }
      return base::Sprintf("Скачано %d %% файла «%s». Если выйти, закачка встанет до следующего запуска.",
                           percent(ev.Done, ev.Total), name);
    }
  }
  return "Идёт передача большого файла. Если выйти, она встанет до следующего запуска.";
}

base::Error downloadError(const base::Error& err) {
  if (const auto* s = err.As<xfer::SpaceError>()) {
    // HumanSize takes an unsigned number, so a negative amount is raised to 0 first. Otherwise -3
    // would wrap to an enormous size.
    return base::Error::New(base::Sprintf("не хватает места: нужно %s, свободно %s",
                                          client::HumanSize(uint64_t(std::max<int64_t>(s->Need, 0))),
                                          client::HumanSize(uint64_t(std::max<int64_t>(s->Free, 0)))));
  }
  // Is also matches when ErrBadCard is wrapped in another error. Errors of other kinds pass
  // through unchanged.
  if (err.Is(xfer::ErrBadCard)) return ErrBadLink;
  return err;
}

}  // namespace velmora::desktop
