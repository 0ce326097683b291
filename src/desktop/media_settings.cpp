/*
 * Moves the media settings between the page's JSON, the device's stored record and the byte limits
 * of automatic download. Values from the page pass through FromJson, which checks only JSON kinds,
 * and then through checkMediaSettings, which fills empty choices and checks the values. That check
 * has to come before storeMediaSettings, which writes whatever it gets. No state is kept here:
 * each function works on its arguments alone.
 */
#include "desktop/media_settings.h"

#include "media/kinds.h"
#include "media/shrink.h"

namespace velmora::desktop {
namespace {

template <class T>
base::Status read(const base::Json& j, const char* key, T& out) {
  // A missing or null key leaves `out` as it was, so the caller's initial value stands.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return base::Status::Ok();
  bool kind = false;
  if constexpr (std::is_same_v<T, bool>) {
    kind = it->is_boolean();
  } else if constexpr (std::is_same_v<T, std::string>) {
    kind = it->is_string();
  } else {
    // Only whole numbers pass: 30 is read, while 2.5, "30" and true fail instead of being
    // converted.
    kind = it->is_number_integer();
  }
  if (!kind) return base::Error::New(std::string("media settings: wrong kind of ") + key);
  out = it->get<T>();
  return base::Status::Ok();
}

bool autoloadMode(const std::string& m) { return m == "off" || m == "small" || m == "all"; }

}  // namespace

base::OrderedJson MediaSettings::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["autoload"] = Autoload;
  if (!AutoloadMetered.empty()) j["autoloadMetered"] = AutoloadMetered;
  j["linkPreview"] = LinkPreview;
  j["maxAgeDays"] = MaxAgeDays;
  j["maxMB"] = MaxMB;
  if (!Compress.empty()) j["compress"] = Compress;
  return j;
}

base::Result<MediaSettings> MediaSettings::FromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error::New("media settings: expected an object");
  MediaSettings s;
  VELMORA_TRY(read(j, "autoload", s.Autoload));
  VELMORA_TRY(read(j, "autoloadMetered", s.AutoloadMetered));
  VELMORA_TRY(read(j, "linkPreview", s.LinkPreview));
  VELMORA_TRY(read(j, "maxAgeDays", s.MaxAgeDays));
  VELMORA_TRY(read(j, "maxMB", s.MaxMB));
  VELMORA_TRY(read(j, "compress", s.Compress));
  return s;
}

MediaSettings mediaSettingsOf(const store::LocalSettings& l, const std::string& compress) {
  MediaSettings s;
  s.AutoloadMetered = l.MediaAutoloadMetered.empty() ? "off" : l.MediaAutoloadMetered;
  s.Compress = compress;
  // Until MediaChosen is set, these four stored fields are ignored, so zeros in a fresh record
  // aren't taken for the user's limits. The metered mode and the photo level above are filled
  // either way.
  if (!l.MediaChosen) {
    s.Autoload = "small";
    s.LinkPreview = false;
    s.MaxAgeDays = 30;
    s.MaxMB = 2048;
    return s;
  }
  s.Autoload = l.MediaAutoload;
  s.LinkPreview = l.LinkPreview;
  s.MaxAgeDays = l.CacheMaxAgeDays;
  s.MaxMB = l.CacheMaxMB;
  return s;
}

base::Result<MediaSettings> checkMediaSettings(MediaSettings s, const store::LocalSettings& l,
                                               const std::string& compress) {
  // Only the metered mode and the photo level have a fallback; an empty Autoload fails the mode
  // check below.
  if (s.AutoloadMetered.empty()) s.AutoloadMetered = l.MediaAutoloadMetered.empty() ? "off" : l.MediaAutoloadMetered;
  if (s.Compress.empty()) s.Compress = compress;
  if (s.Compress != "off" && !media::shrinkLevel(s.Compress)) return base::Error::New("сжатие: off, balanced или strong");
  if (!autoloadMode(s.Autoload) || !autoloadMode(s.AutoloadMetered)) {
    return base::Error::New("автозагрузка: off, small или all");
  }
  // Both ends are allowed: 0 and 3650 days pass, as do 0 and 1048576 MB, which is 1 TiB.
  if (s.MaxAgeDays < 0 || s.MaxAgeDays > 3650 || s.MaxMB < 0 || s.MaxMB > 1048576) {
    return base::Error::New("неверный срок или размер кэша");
  }
  return s;
}

void storeMediaSettings(const MediaSettings& s, store::LocalSettings& l) {
  l.MediaAutoload = s.Autoload;
  l.MediaAutoloadMetered = s.AutoloadMetered;
  l.LinkPreview = s.LinkPreview;
  l.CacheMaxAgeDays = s.MaxAgeDays;
  l.CacheMaxMB = s.MaxMB;
  l.MediaCompress = s.Compress;
  l.MediaChosen = true;
}

// "small" allows images and audio up to 5 * 1024 * 1024 bytes, so a video gets 0. "all" allows
// each kind but plain files up to 50 * 1024 * 1024. An unknown mode also gives 0.
uint64_t autoloadLimit(const std::string& mode, const std::string& kind) {
  if (mode == "small" && (kind == media::kKindImage || kind == media::kKindAudio)) return 5242880;
  if (mode == "all" && kind != media::kKindFile) return 52428800;
  return 0;
}

}  // namespace velmora::desktop
