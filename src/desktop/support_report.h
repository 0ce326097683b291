// The weekly support summary as the page sees it: its settings and the result of building one.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace velmora::desktop {

struct SupportReportSettings {
  bool On = false;
  int64_t Day = 0;   // 1 Monday to 7 Sunday
  int64_t Hour = 0;  // 0 to 23
  int64_t Gap = 0;   // hours after an answer before a visitor's next message opens a new ticket
  bool File = false;
  uint64_t Room = 0;
  std::string RoomName;
  std::string Folder;
  int64_t Next = 0;  // Unix ms of the next slot, 0 when off
  int64_t Sent = 0;

  base::OrderedJson ToJson() const;
  // Reads "on", "day", "hour", "gap" and "file"; a key left out keeps its zero value.
  static base::Result<SupportReportSettings> FromJson(const base::Json& j);
};

struct SupportReportResult {
  std::string Text;
  std::string File;  // the saved file's path, empty when none
  uint64_t Room = 0;
  std::string RoomName;
  base::OrderedJson ToJson() const;
};

}  // namespace velmora::desktop
