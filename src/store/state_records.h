// The records nested in the account's State, each declared once with its stored JSON keys.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "store/json_record.h"

namespace velmora::store {

// A relay route to the server.
struct Edge {
  std::string Name;
  std::string Addr;
  std::string Region;
  std::string Source;  // "server", "invite" or "manual"
  // Each J ties a stored key to the member it fills, and the tuple's order is the key order in the
  // file. A member can be renamed together with its pointer here, but a changed key, position or
  // kOmit flag changes the stored format of accounts already saved.
  static constexpr auto jsonFields() {
    return std::tuple{J("name", &Edge::Name), J("addr", &Edge::Addr), J("region", &Edge::Region, kOmit),
                      J("source", &Edge::Source)};
  }
  // Covers each member, so a new field counts without an edit here. State's own defaulted
  // comparison needs it, because it compares the Edges vector element by element.
  bool operator==(const Edge&) const = default;
};

// A file attached to a Draft, described by path and size; its content isn't part of the record.
// Draft stores these by value, so this type comes first.
struct DraftFile {
  std::string Path;
  std::string Name;
  // Signed, while Upload::Size is unsigned: a Size of -1 converted to that type would become
  // 18446744073709551615.
  int64_t Size = 0;
  std::string Caption;
  bool Temp = false;
  bool Original = false;
  static constexpr auto jsonFields() {
    return std::tuple{J("path", &DraftFile::Path),          J("name", &DraftFile::Name),
                      J("size", &DraftFile::Size),          J("caption", &DraftFile::Caption, kOmit),
                      J("temp", &DraftFile::Temp, kOmit),   J("original", &DraftFile::Original, kOmit)};
  }
  bool operator==(const DraftFile&) const = default;
};

// Kept in State::Drafts under the room id. stateRepo::SetDraft erases the entry when Empty() is
// true, and stateRepo::Enqueue takes it out when called with clearDraft.
struct Draft {
  std::string Text;
  int64_t Cursor = 0;
  uint64_t ReplyTo = 0;
  std::vector<DraftFile> Files;
  static constexpr auto jsonFields() {
    // The key replyTo is camelCase although State itself uses names like user_id. The spelling is
    // stored data: after a rename, replies saved under the old key would no longer be found.
    return std::tuple{J("text", &Draft::Text), J("cursor", &Draft::Cursor, kOmit),
                      J("replyTo", &Draft::ReplyTo, kOmit), J("files", &Draft::Files, kOmit)};
  }
  // The cursor position alone doesn't make a draft.
  bool Empty() const { return Text.empty() && ReplyTo == 0 && Files.empty(); }
  // Unlike Empty(), this looks at Cursor too: two drafts without content and with cursors 0 and 5
  // are both empty, yet not equal.
  bool operator==(const Draft&) const = default;
};

// Held in State::Uploads under a string key. Room and File are plain numbers, not links, so
// erasing a room's history leaves its uploads in place.
struct Upload {
  uint64_t Room = 0;
  uint64_t File = 0;
  base::Bytes Key;
  uint64_t Size = 0;
  base::Bytes Hash;
  int64_t Expires = 0;
  bool Sent = false;
  // Only sent carries kOmit; the other six keys belong to the record even when their values are
  // zero or empty.
  static constexpr auto jsonFields() {
    return std::tuple{J("room", &Upload::Room), J("file", &Upload::File),       J("key", &Upload::Key),
                      J("size", &Upload::Size), J("hash", &Upload::Hash),       J("expires", &Upload::Expires),
                      J("sent", &Upload::Sent, kOmit)};
  }
  bool operator==(const Upload&) const = default;
};

// Kept in State::RoomPrefs, a member with the same name as this type, so State has to spell the
// type store::RoomPrefs.
struct RoomPrefs {
  bool Pinned = false;
  int64_t PinOrder = 0;
  bool Archived = false;
  bool Muted = false;
  std::string Notify;
  int64_t MutedUntil = 0;
  std::string Sound;
  std::string Quiet;
  int64_t QuietFrom = 0;
  int64_t QuietTo = 0;
  std::string Remind;
  int64_t RemindEvery = 0;
  int64_t RemindTimes = 0;
  // A new field needs an entry here as well as a member. Without the entry it would still count in
  // == and Empty() but not be stored, so a record read back could differ from the one saved.
  static constexpr auto jsonFields() {
    return std::tuple{J("pinned", &RoomPrefs::Pinned, kOmit),         J("pin_order", &RoomPrefs::PinOrder, kOmit),
                      J("archived", &RoomPrefs::Archived, kOmit),     J("muted", &RoomPrefs::Muted, kOmit),
                      J("notify", &RoomPrefs::Notify, kOmit),         J("muted_until", &RoomPrefs::MutedUntil, kOmit),
                      J("sound", &RoomPrefs::Sound, kOmit),           J("quiet", &RoomPrefs::Quiet, kOmit),
                      J("quiet_from", &RoomPrefs::QuietFrom, kOmit),  J("quiet_to", &RoomPrefs::QuietTo, kOmit),
                      J("remind", &RoomPrefs::Remind, kOmit),         J("remind_every", &RoomPrefs::RemindEvery, kOmit),
                      J("remind_times", &RoomPrefs::RemindTimes, kOmit)};
  }
  // True only when each field has its default value. PinOrder 3 with Pinned false is therefore not
  // empty, and neither is a MutedUntil that has already passed, since no clock is consulted.
  bool Empty() const { return *this == RoomPrefs{}; }
  bool operator==(const RoomPrefs&) const = default;
};

// Two groups of fields, Held and Remind, share one record per key of State::Alerts, so clearing
// one group must leave the other alone.
struct RoomAlert {
  uint64_t HeldLast = 0;
  int64_t HeldCount = 0;
  bool HeldMention = false;
  bool HeldReply = false;
  uint64_t RemindLine = 0;
  int64_t RemindAt = 0;
  int64_t RemindLeft = 0;
  static constexpr auto jsonFields() {
    return std::tuple{J("held_last", &RoomAlert::HeldLast, kOmit),     J("held_count", &RoomAlert::HeldCount, kOmit),
                      J("held_mention", &RoomAlert::HeldMention, kOmit), J("held_reply", &RoomAlert::HeldReply, kOmit),
                      J("remind_line", &RoomAlert::RemindLine, kOmit), J("remind_at", &RoomAlert::RemindAt, kOmit),
                      J("remind_left", &RoomAlert::RemindLeft, kOmit)};
  }
  // Both groups have to be back at their defaults: HeldCount 0 with RemindLeft 2 still gives
  // false, so an entry dropped on this test loses neither group.
  bool Empty() const { return *this == RoomAlert{}; }
  bool operator==(const RoomAlert&) const = default;
};

// State holds this by value and not as an optional, so it exists in a new State too, with Known
// false and the other fields zero or empty.
struct SyncedSettings {
  bool Known = false;
  std::string Theme;
  uint64_t Notify = 0;
  bool HideReadReceipts = false;
  uint64_t TimeZoneMode = 0;
  std::string TimeZone;
  static constexpr auto jsonFields() {
    // Each key in here has kOmit, but State lists synced itself without it, so the object stays in
    // the layout even when its fields are at their defaults.
    return std::tuple{J("known", &SyncedSettings::Known, kOmit),
                      J("theme", &SyncedSettings::Theme, kOmit),
                      J("notify", &SyncedSettings::Notify, kOmit),
                      J("hide_read_receipts", &SyncedSettings::HideReadReceipts, kOmit),
                      J("time_zone_mode", &SyncedSettings::TimeZoneMode, kOmit),
                      J("time_zone", &SyncedSettings::TimeZone, kOmit)};
  }
  bool operator==(const SyncedSettings&) const = default;
};

// Like Synced, a plain member of State and present from the start. None of its keys has kOmit, so
// Room 0 and an empty Folder are stored as they are.
struct UIState {
  uint64_t Room = 0;
  int64_t Scroll = 0;
  std::string Folder;
  static constexpr auto jsonFields() {
    return std::tuple{J("room", &UIState::Room), J("scroll", &UIState::Scroll), J("folder", &UIState::Folder)};
  }
  bool operator==(const UIState&) const = default;
};

// FamilyHealth holds this in a std::optional, which needs the complete type, so it must stay
// declared above that struct.
struct UpdateReport {
  std::string Version;
  int64_t At = 0;
  std::string Result;
  int64_t Failures = 0;
  int64_t LastCheck = 0;
  // result and failures have no kOmit: a report with zero failures says so explicitly, while
  // version, at and lastCheck may be absent.
  static constexpr auto jsonFields() {
    return std::tuple{J("version", &UpdateReport::Version, kOmit), J("at", &UpdateReport::At, kOmit),
                      J("result", &UpdateReport::Result), J("failures", &UpdateReport::Failures),
                      J("lastCheck", &UpdateReport::LastCheck, kOmit)};
  }
  bool operator==(const UpdateReport&) const = default;
};

// A health report of a family member's phone.
struct FamilyHealth {
  std::string Version, Channel, Model, Android;
  int64_t Sdk = 0;
  bool Notifications = false, FullScreen = false, Battery = false;
  std::string Autostart;
  bool Camera = false, Microphone = false, ScreenLock = false;
  std::string SecurityPatch, Bootloader;
  int64_t FreeMb = 0;
  // An empty optional means the report has no update part. That isn't the same as an UpdateReport
  // at its defaults: the two compare unequal.
  std::optional<UpdateReport> Update;
  // Belongs to the health report as a whole; the nested Update has an At of its own, and setting
  // one doesn't change the other.
  int64_t At = 0;
  // These keys are camelCase while the enclosing FamilyEntry uses snake_case, so one stored entry
  // mixes health_at with freeMb. Both spellings are part of the format.
  static constexpr auto jsonFields() {
    return std::tuple{J("version", &FamilyHealth::Version),
                      J("channel", &FamilyHealth::Channel),
                      J("model", &FamilyHealth::Model),
                      J("android", &FamilyHealth::Android),
                      J("sdk", &FamilyHealth::Sdk),
                      J("notifications", &FamilyHealth::Notifications),
                      J("fullScreen", &FamilyHealth::FullScreen),
                      J("battery", &FamilyHealth::Battery),
                      J("autostart", &FamilyHealth::Autostart),
                      J("camera", &FamilyHealth::Camera),
                      J("microphone", &FamilyHealth::Microphone),
                      J("screenLock", &FamilyHealth::ScreenLock),
                      J("securityPatch", &FamilyHealth::SecurityPatch, kOmit),
                      J("bootloader", &FamilyHealth::Bootloader, kOmit),
                      J("freeMb", &FamilyHealth::FreeMb),
                      J("update", &FamilyHealth::Update, kOmit),
                      J("at", &FamilyHealth::At)};
  }
  bool operator==(const FamilyHealth&) const = default;
};

// Held in State::Family under a string key. HealthAt and HealthDevice lie outside the optional
// Health, so replacing or resetting Health doesn't touch them; code that changes one has to keep
// the three in step.
struct FamilyEntry {
  std::string Login;
  base::Bytes Secret;
  bool Here = false;
  bool Reset = false;
  int64_t Created = 0;
  int64_t Expires = 0;
  // Order counts in the comparison below: {1, 2} and {2, 1} make two entries unequal. The same
  // goes for Red.
  std::vector<uint64_t> Rooms;
  // Within this struct the name State means this string. Code added here that needs the account
  // type has to write store::State.
  std::string State;
  uint64_t DeviceID = 0;
  int64_t SeenAt = 0;
  bool Warned = false;
  std::optional<FamilyHealth> Health;
  int64_t HealthAt = 0;
  uint64_t HealthDevice = 0;
  std::vector<std::string> Red;
  static constexpr auto jsonFields() {
    return std::tuple{J("login", &FamilyEntry::Login),
                      J("secret", &FamilyEntry::Secret, kOmit),
                      J("here", &FamilyEntry::Here, kOmit),
                      J("reset", &FamilyEntry::Reset, kOmit),
                      J("created", &FamilyEntry::Created),
                      J("expires", &FamilyEntry::Expires),
                      J("rooms", &FamilyEntry::Rooms, kOmit),
                      J("state", &FamilyEntry::State),
                      J("device_id", &FamilyEntry::DeviceID, kOmit),
                      J("seen_at", &FamilyEntry::SeenAt, kOmit),
                      J("warned", &FamilyEntry::Warned, kOmit),
                      J("health", &FamilyEntry::Health, kOmit),
                      J("health_at", &FamilyEntry::HealthAt, kOmit),
                      J("health_device", &FamilyEntry::HealthDevice, kOmit),
                      J("red", &FamilyEntry::Red, kOmit)};
  }
  bool operator==(const FamilyEntry&) const = default;
};

// How a device's key came to be trusted.
struct Confirmation {
  std::string How;  // "invite" or "code"
  base::Bytes Key;
  int64_t At = 0;
  static constexpr auto jsonFields() {
    // No key has kOmit, so how, key and at are part of each stored confirmation, even with At at
    // 0.
    return std::tuple{J("how", &Confirmation::How), J("key", &Confirmation::Key), J("at", &Confirmation::At)};
  }
  bool operator==(const Confirmation&) const = default;
};

// State has space for one of these, in an optional, so storing a second join replaces the first.
// An empty optional differs from a record with default fields.
struct FamilyJoin {
  std::string Login;
  std::string From;
  base::Bytes By;
  base::Bytes Secret;
  bool ProofSent = false;
  bool MobileData = false;
  uint64_t Inviter = 0;
  int64_t LastHealth = 0;
  // The braces zero all 32 bytes. Without them a FamilyJoin declared without an initializer would
  // hold indeterminate bytes, and == would read them.
  std::array<uint8_t, 32> LastHealthHash{};
  // last_health_hash has no kOmit although last_health has, so the hash stays in the layout even
  // when the number beside it is 0.
  static constexpr auto jsonFields() {
    return std::tuple{J("login", &FamilyJoin::Login),
                      J("from", &FamilyJoin::From, kOmit),
                      J("by", &FamilyJoin::By),
                      J("secret", &FamilyJoin::Secret, kOmit),
                      J("proof_sent", &FamilyJoin::ProofSent, kOmit),
                      J("mobile_data", &FamilyJoin::MobileData, kOmit),
                      J("inviter", &FamilyJoin::Inviter, kOmit),
                      J("last_health", &FamilyJoin::LastHealth, kOmit),
                      J("last_health_hash", &FamilyJoin::LastHealthHash)};
  }
  bool operator==(const FamilyJoin&) const = default;
};

// Due and Sent sit beside the settings in the same record, so assigning a fresh SupportReportPrefs
// to change one setting would also reset both to 0.
struct SupportReportPrefs {
  bool On = false;
  int64_t Day = 0;
  int64_t Hour = 0;
  int64_t Gap = 0;
  bool NoFile = false;
  uint64_t Room = 0;
  int64_t Due = 0;
  int64_t Sent = 0;
  static constexpr auto jsonFields() {
    return std::tuple{J("on", &SupportReportPrefs::On, kOmit),     J("day", &SupportReportPrefs::Day, kOmit),
                      J("hour", &SupportReportPrefs::Hour, kOmit), J("gap", &SupportReportPrefs::Gap, kOmit),
                      J("no_file", &SupportReportPrefs::NoFile, kOmit), J("room", &SupportReportPrefs::Room, kOmit),
                      J("due", &SupportReportPrefs::Due, kOmit),   J("sent", &SupportReportPrefs::Sent, kOmit)};
  }
  bool operator==(const SupportReportPrefs&) const = default;
};

}  // namespace velmora::store
