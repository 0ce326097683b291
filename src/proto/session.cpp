#include "proto/session.h"

#include <cstring>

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
  // Sized once and filled by copy: g++ 12 misreads two appends after a reserve as an overflow.
  base::Bytes out(kAuthLabel.size() + nonce.size());
  std::memcpy(out.data(), kAuthLabel.data(), kAuthLabel.size());
  if (!nonce.empty()) std::memcpy(out.data() + kAuthLabel.size(), nonce.data(), nonce.size());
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
