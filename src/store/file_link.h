// The file-link card: a large file offered in a room from the sender's own device instead of being
// uploaded. It travels in a room message's content (field 12) and is kept on the stored line in its
// JSON form, without the preview thumbnail.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/json.h"
#include "base/result.h"
#include "proto/record.h"

namespace velmora::store {

// The largest file a card may offer: 64 GiB.
inline constexpr uint64_t kMaxLinkSize = uint64_t(1) << 36;

struct FileLink {
  base::Bytes Offer;  // 16 random bytes; its hex form names the offer and the download
  std::string Name;
  uint64_t Size = 0;
  base::Bytes Hash;  // SHA-256 of the whole file
  base::Bytes Key;   // the key every chunk is sealed with
  std::string Mime;
  uint64_t Width = 0;
  uint64_t Height = 0;
  uint64_t Duration = 0;
  base::Bytes Thumb;  // never in JSON
  int64_t Expires = 0;  // end of serving, Unix ms

  // Whether the card can be acted on. An expired card is still valid: expiry is judged by whoever
  // shows or downloads it.
  bool Valid() const;

  static constexpr auto fields() {
    using proto::F;
    return std::tuple{F(1, &FileLink::Offer),    F(2, &FileLink::Name),   F(3, &FileLink::Size),
                      F(4, &FileLink::Hash),     F(5, &FileLink::Key),    F(6, &FileLink::Mime),
                      F(7, &FileLink::Width),    F(8, &FileLink::Height), F(9, &FileLink::Duration),
                      F(10, &FileLink::Thumb),   F(11, &FileLink::Expires)};
  }
  VELMORA_RECORD(FileLink)
};

// The stored JSON form, in this order: "offer", "name", "size", "hash", "key", then "mime", "w", "h"
// and "dur" only when not empty or zero, then "exp"; byte strings in standard base64.
base::OrderedJson FileLinkJson(const FileLink& l);
// Reads the stored form; a value of the wrong kind is an error. The thumbnail stays empty.
base::Status FileLinkFromJson(const base::Json& j, FileLink& l);

}  // namespace velmora::store
