// `Line`: one message as the client keeps it, with the state later changes gave it. Stored as JSON
// whose key order and omit rules are part of the stored format: the database filters on "hidden",
// "pinned" and "file", so those keys are present exactly when they mean something.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "store/content.h"
#include "store/file_link.h"

namespace velmora::store {

// Text of a line whose message could not be decrypted or decoded.
inline constexpr std::string_view kUndecryptableText = "[не удалось расшифровать]";

struct Reactor {
  std::string Name;
  bool Agent = false;
  bool operator==(const Reactor&) const = default;
};

struct Reaction {
  std::string Emoji;
  std::vector<Reactor> By;
  bool operator==(const Reaction&) const = default;
};

struct Transcript {
  std::string Text;
  std::string By;
  bool Agent = false;
  int64_t Time = 0;
  bool Author = false;
  bool Local = false;
  std::string Via;
  bool operator==(const Transcript&) const = default;
};

struct Line {
  uint64_t ID = 0;
  int64_t Time = 0;
  std::string From;
  bool Agent = false;
  bool Phone = false;
  bool Own = false;
  std::string Text;
  std::optional<Attachment> File;
  bool Failed = false;
  uint64_t ReplyTo = 0;
  std::string Status;
  std::string Key;
  bool Edited = false;
  bool Deleted = false;
  bool Hidden = false;
  uint64_t Pinned = 0;
  std::vector<Reaction> Reactions;
  std::optional<store::Forward> Forward;
  std::optional<store::Transcript> Transcript;
  std::optional<FileLink> Link;
  uint64_t Device = 0;

  bool operator==(const Line&) const = default;
};

// Outbox statuses of an own line.
inline constexpr std::string_view kStatusQueued = "queued";
inline constexpr std::string_view kStatusSending = "sending";
inline constexpr std::string_view kStatusSent = "sent";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusUnknown = "unknown";

// The JSON object of a line (keys in the stored order) and its text.
base::OrderedJson LineJson(const Line& l);
std::string EncodeLine(const Line& l);
// Reads a line's keys from a JSON object (also used for records that embed a line's keys).
base::Status LineFromJson(const base::Json& j, Line& l);
// Reads the JSON text of a line; on an error the line holds whatever was read.
base::Result<Line> decodeLine(std::string_view text);

}  // namespace velmora::store

namespace velmora::store {
// Hooks for stored records that nest lines (history lists, outbox records).
inline base::OrderedJson StoredJsonOf(const Line& l) { return LineJson(l); }
inline base::Status StoredJsonInto(const base::Json& j, Line& l) { return LineFromJson(j, l); }
}  // namespace velmora::store
