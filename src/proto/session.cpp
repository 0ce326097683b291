#include "proto/session.h"

#include "base/version.h"
#include "proto/admin.h"

namespace velmora::proto {

std::string HelloClient(std::string_view name) {
  std::string s(name);
  s += "/v";
  s += base::kProgramVersion;
  s += ' ';
  s += base::kPlatformOS;
  s += '/';
  s += base::kPlatformArch;
  return s;
}

base::Bytes AuthMessage(base::BytesView nonce) {
  base::Bytes out;
  out.reserve(kAuthLabel.size() + nonce.size());
  base::Append(out, base::AsBytes(kAuthLabel));
  base::Append(out, nonce);
  return out;
}

RoomSettings Room::Settings() const {
  RoomSettings s;
  s.RoomID = ID;
  s.Archived = Archived;
  s.NoAgents = NoAgents;
  s.RetentionSecs = RetentionSecs;
  s.Transcribe = Transcribe;
  s.Bot = Bot;
  s.BotContext = BotContext;
  return s;
}

}  // namespace velmora::proto
