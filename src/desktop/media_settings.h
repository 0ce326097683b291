// The media settings as the page sees them: automatic download on ordinary and metered networks,
// link previews, the cache's age and size limits and the photo compression for sending. They live
// in the device's own settings and are never synced.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "store/local_settings.h"

namespace velmora::desktop {

struct MediaSettings {
  std::string Autoload;
  std::string AutoloadMetered;
  bool LinkPreview = false;
  int64_t MaxAgeDays = 0;
  int64_t MaxMB = 0;
  std::string Compress;

  base::OrderedJson ToJson() const;
  // A key left out keeps its zero value; a key of the wrong kind fails.
  static base::Result<MediaSettings> FromJson(const base::Json& j);
};

// The settings as stored, with the defaults until the user first saved some; `compress` is the
// client's current photo level.
MediaSettings mediaSettingsOf(const store::LocalSettings& l, const std::string& compress);
// Fills the empty choices from what is stored and checks every value, in the order the user reads
// the texts.
base::Result<MediaSettings> checkMediaSettings(MediaSettings s, const store::LocalSettings& l,
                                               const std::string& compress);
// Writes checked settings into `l` and marks them chosen.
void storeMediaSettings(const MediaSettings& s, store::LocalSettings& l);

// The size limit of automatic download for an attachment of `kind` in `mode`; 0 when none is
// fetched automatically.
uint64_t autoloadLimit(const std::string& mode, const std::string& kind);

}  // namespace velmora::desktop
