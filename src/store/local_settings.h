// This device's own settings, kept inside the encrypted state ("local"). Every key is left out when
// empty; an empty value means the application's default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/json_record.h"
#include "store/state_records.h"

namespace velmora::store {

// A new setting needs both a member here and an entry in jsonFields(): without the entry its value
// would be missing from the JSON while operator== still compared it. The initial values are the
// empty ones, so a default-constructed object has no key to write.
struct LocalSettings {
  int64_t AutoLockMinutes = 0;
  std::string AudioInput, AudioOutput, VideoInput;
  // A false NotifySound leaves no key, exactly like one that was never set. SoundChosen has a key
  // of its own, so it can tell those two cases apart, and AutoLockChosen can do the same for an
  // AutoLockMinutes of 0.
  bool NotifySound = false, SoundChosen = false, AutoLockChosen = false;
  std::string SendKey, Density;
  bool NoReplyNotify = false;
  int64_t QuietUntil = 0;
  bool QuietHours = false;
  int64_t QuietFrom = 0, QuietTo = 0;
  bool QuietMentions = false, Remind = false;
  int64_t RemindEvery = 0, RemindTimes = 0;
  std::string DeviceZone;
  bool NoScreenshots = false, NoKeyboardLearning = false;
  std::string Palette, ChatPattern, MySide, MarkAgents, MarkPhones, AgentColor, PhoneColor;
  int64_t LinkDays = 0;
  std::string LinkDir;
  bool NoLinkDirect = false, NoLinkAwake = false, LinkMobileData = false, LinkChargingOnly = false;
  std::string MediaAutoload;
  bool LinkPreview = false;
  // Zero here means the application's default, not "keep nothing" or "no limit", so code that
  // reads either number must resolve the zero before comparing with it.
  int64_t CacheMaxAgeDays = 0, CacheMaxMB = 0;
  bool MediaChosen = false;
  std::string MediaAutoloadMetered, MediaCompress, TranscribeMode;
  // The user's own transcription key: it lives only inside the encrypted state.
  std::string GeminiKey;
  std::string GeminiModel;
  bool VoiceNoTranscribe = false;
  // Zero stands for the default speed and has to be replaced before it is used as a rate.
  double VoiceSpeed = 0;
  std::string PushURL, Delivery;
  int64_t PingMinutes = 0;
  bool NotifyPreview = false, CallPhoneAudio = false, CallShareQuality = false;
  int64_t CallMaxFps = 0;
  // The optional keeps "no preferences stored" apart from a preferences record whose own fields
  // are all empty; operator== treats the two as different.
  std::optional<SupportReportPrefs> SupportReport;

  // Pairs each JSON key with a pointer to its member, and every entry carries kOmit. The key
  // strings are the stored format: a member can be renamed freely, but a changed key no longer
  // matches the values already saved under the old one.
  static constexpr auto jsonFields() {
    using L = LocalSettings;
    return std::tuple{
        J("auto_lock_minutes", &L::AutoLockMinutes, kOmit), J("audio_input", &L::AudioInput, kOmit),
        J("audio_output", &L::AudioOutput, kOmit),          J("video_input", &L::VideoInput, kOmit),
        J("notify_sound", &L::NotifySound, kOmit),          J("sound_chosen", &L::SoundChosen, kOmit),
        J("auto_lock_chosen", &L::AutoLockChosen, kOmit),   J("send_key", &L::SendKey, kOmit),
        J("density", &L::Density, kOmit),                   J("no_reply_notify", &L::NoReplyNotify, kOmit),
        J("quiet_until", &L::QuietUntil, kOmit),            J("quiet_hours", &L::QuietHours, kOmit),
        J("quiet_from", &L::QuietFrom, kOmit),              J("quiet_to", &L::QuietTo, kOmit),
        J("quiet_mentions", &L::QuietMentions, kOmit),      J("remind", &L::Remind, kOmit),
        J("remind_every", &L::RemindEvery, kOmit),          J("remind_times", &L::RemindTimes, kOmit),
        J("device_zone", &L::DeviceZone, kOmit),            J("no_screenshots", &L::NoScreenshots, kOmit),
        J("no_keyboard_learning", &L::NoKeyboardLearning, kOmit), J("palette", &L::Palette, kOmit),
        J("chat_pattern", &L::ChatPattern, kOmit),          J("my_side", &L::MySide, kOmit),
        J("mark_agents", &L::MarkAgents, kOmit),            J("mark_phones", &L::MarkPhones, kOmit),
        J("agent_color", &L::AgentColor, kOmit),            J("phone_color", &L::PhoneColor, kOmit),
        J("link_days", &L::LinkDays, kOmit),                J("link_dir", &L::LinkDir, kOmit),
        J("no_link_direct", &L::NoLinkDirect, kOmit),       J("no_link_awake", &L::NoLinkAwake, kOmit),
        J("link_mobile_data", &L::LinkMobileData, kOmit),   J("link_charging_only", &L::LinkChargingOnly, kOmit),
        J("media_autoload", &L::MediaAutoload, kOmit),      J("link_preview", &L::LinkPreview, kOmit),
        J("cache_max_age_days", &L::CacheMaxAgeDays, kOmit), J("cache_max_mb", &L::CacheMaxMB, kOmit),
        J("media_chosen", &L::MediaChosen, kOmit),          J("media_autoload_metered", &L::MediaAutoloadMetered, kOmit),
        J("media_compress", &L::MediaCompress, kOmit),      J("transcribe_mode", &L::TranscribeMode, kOmit),
        J("gemini_key", &L::GeminiKey, kOmit),              J("gemini_model", &L::GeminiModel, kOmit),
        J("voice_no_transcribe", &L::VoiceNoTranscribe, kOmit), J("voice_speed", &L::VoiceSpeed, kOmit),
        J("push_url", &L::PushURL, kOmit),                  J("delivery", &L::Delivery, kOmit),
        J("ping_minutes", &L::PingMinutes, kOmit),          J("notify_preview", &L::NotifyPreview, kOmit),
        J("call_phone_audio", &L::CallPhoneAudio, kOmit),   J("call_share_quality", &L::CallShareQuality, kOmit),
        J("call_max_fps", &L::CallMaxFps, kOmit),           J("support_report", &L::SupportReport, kOmit)};
  }
  // Compares all members, so a new member needs a type with its own ==. A VoiceSpeed of NaN would
  // make an object unequal even to itself.
  bool operator==(const LocalSettings&) const = default;
};

}  // namespace velmora::store
