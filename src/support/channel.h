// A support channel as the support service keeps it, and the records of its sealed admin call:
// the stored `Channel`, the change an owner sends (`Patch`), what the service shows of a channel
// (`ChannelView` with its `Stats`), and the request and reply. The rules here are the service's;
// this program shares the records and the address, site and code rules, and checks its own form
// before anything is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"
#include "base/result.h"

namespace velmora::support {

inline constexpr size_t kMaxName = 60;
inline constexpr size_t kMaxHint = 500;
inline constexpr size_t kMaxPhone = 40;
inline constexpr int64_t kMaxFileMB = 25;
inline constexpr int64_t kMaxRetentionDays = 365;
inline constexpr int64_t kMaxLimit = 100000;
inline constexpr size_t kMaxListItems = 20;
inline constexpr size_t kCodeLength = 16;
inline constexpr std::string_view kCodeAlphabet = "abcdefghijklmnopqrstuvwxyz234567";

// One accepted file type: its extensions and the detected content types it admits.
struct FileType {
  std::string_view Name;
  std::vector<std::string_view> Extensions;
  // Exact content types; for "text" the one prefix every accepted type begins with.
  std::vector<std::string_view> Types;
  bool Prefix = false;
};
// "image", "pdf", "text", "office", "archive", in this order.
const std::vector<FileType>& FileTypes();
const FileType* FindFileType(std::string_view name);
// The names of FileTypes, in their order.
std::vector<std::string> FileTypeNames();

struct Stats {
  int64_t Today = 0, Week = 0, Visitors = 0;
  int64_t Last = 0;  // Unix ms of the last message, 0 when none
  base::OrderedJson ToJson() const;
  static Stats FromJson(const base::Json& j);
  bool operator==(const Stats&) const = default;
};

struct ChannelView;

struct Channel {
  std::string ID, Code, Name, Kind;
  uint64_t Room = 0;
  int64_t Created = 0;
  bool Paused = false;
  std::string Feed;
  bool NameRequired = false, AskContact = false, Files = false;
  int64_t FileMB = 0;
  std::vector<std::string> FileTypes;
  std::string Hint, Phone;
  std::vector<std::string> AllowIPs, Embed;
  int64_t PerIP10m = 0, PerDay = 0, FilesPerVisitorDay = 0, RetentionDays = 0;

  base::Status Validate() const;
  // `base` followed by the code is the channel's public link.
  ChannelView View(std::string_view base, bool bound, const support::Stats& stats) const;
  bool Allowed(std::string_view ip) const;
  bool Shared() const { return Feed != "private"; }
  int64_t MaxBytes() const { return FileMB * 1048576; }
  base::Status Rotate();

  base::OrderedJson ToJson() const;
  static base::Result<Channel> FromJson(const base::Json& j);
  bool operator==(const Channel&) const = default;
};

struct Patch {
  std::optional<std::string> Name, Kind, Feed;
  std::optional<bool> NameRequired, AskContact, Files;
  std::optional<int64_t> FileMB;
  std::optional<std::vector<std::string>> FileTypes;
  std::optional<std::string> Hint, Phone;
  std::optional<std::vector<std::string>> AllowIPs, Embed;
  std::optional<int64_t> PerIP10m, PerDay, FilesPerVisitorDay, RetentionDays;

  Channel Apply(const Channel& c) const;
  base::OrderedJson ToJson() const;
  static base::Result<Patch> FromJson(const base::Json& j);
  bool operator==(const Patch&) const = default;
};

struct ChannelView {
  std::string ID, Code, Link, Name, Kind;
  uint64_t Room = 0;
  bool Bound = false;
  std::string Feed;
  bool NameRequired = false, AskContact = false, Files = false;
  int64_t FileMB = 0;
  std::vector<std::string> FileTypes;
  std::string Hint, Phone;
  std::vector<std::string> AllowIPs, Embed;
  int64_t PerIP10m = 0, PerDay = 0, FilesPerVisitorDay = 0, RetentionDays = 0;
  bool Paused = false;
  int64_t Created = 0;
  support::Stats Stats;

  // Every key present, the three lists as lists (never null).
  base::OrderedJson ToJson() const;
  static base::Result<ChannelView> FromJson(const base::Json& j);
  bool operator==(const ChannelView&) const = default;
};

struct AdminRequest {
  std::string Op;
  std::string ID;
  uint64_t Room = 0;
  std::optional<support::Patch> Channel;

  base::OrderedJson ToJson() const;
  static base::Result<AdminRequest> FromJson(const base::Json& j);
};

struct AdminReply {
  std::string Error;
  std::vector<ChannelView> Channels;
  std::optional<ChannelView> Channel;
  std::string Login;

  base::OrderedJson ToJson() const;
  static base::Result<AdminReply> FromJson(const base::Json& j);
};

// A fresh link code: 10 random bytes in unpadded lower-case Base32, cut to 16 characters.
base::Result<std::string> NewCode();
bool ValidCode(std::string_view code);
// RFC 4648 Base32 without padding, in lower case.
std::string Base32Lower(base::BytesView b);

// The visitor page's template as the service serves it; this program carries it only as data.
struct PageTemplate {
  std::string_view Name;
  std::string_view Text;
};
const PageTemplate& Page();

}  // namespace velmora::support
