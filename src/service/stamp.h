// Freshness stamps of JSON requests to the server's own services (chat-bot, support, transcription):
// the time and a random nonce are merged into the body before it is sealed, and the service echoes
// the nonce so that a reply can be matched to its request.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"

namespace velmora::service {

// A body that is not a JSON object (an array, a number, null, or not JSON at all).
inline const base::Error ErrNotObject = base::Error::New("not a JSON object");

struct Stamped {
  std::string Body;   // the JSON object with "time" and "nonce" set
  std::string Nonce;  // 22 characters: 16 random bytes in URL-safe base64 without padding
};

// Adds "time" (ms since the Unix epoch, from `clock`) and a fresh "nonce" to a JSON object.
base::Result<Stamped> Stamp(std::string_view body, const base::Clock& clock);

// `body` with each member of `set` put in, replacing one of the same name; members come out in
// bytewise order of their names, other members' values unchanged in meaning.
base::Result<std::string> merge(std::string_view body, const std::map<std::string, base::Json>& set);

// The reply check: false only when the opened reply is a JSON object whose "nonce" is a non-empty
// string other than `nonce`. A reply that does not decode, or carries no nonce, is accepted.
bool ReplyMatchesNonce(std::string_view reply, std::string_view nonce);

}  // namespace velmora::service
