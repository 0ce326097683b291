// The gate of message changes in a room and the two errors that tell a caller why a change may not
// go out there: the room's state (storage, server, room, outdated devices) and the members whose
// devices cannot show an extended reaction.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace velmora::client {

// Whether message changes work in a room; Reason is "storage", "server", "room" or "outdated".
struct MutationsState {
  bool OK = false;
  std::string Reason;
  std::vector<std::string> Outdated;
  bool operator==(const MutationsState&) const = default;
};

// Details of the two gate errors, found again with As<T>().
struct MutationsOff {
  MutationsState State;
};
struct ReactionsOff {
  std::vector<std::string> Waiting;
};

base::Error MutationsOffError(const MutationsState& s);
base::Error ReactionsOffError(const std::vector<std::string>& waiting);

inline const base::Error ErrNotInHistory = base::Error::New("client: the message is not in local history");
inline const base::Error ErrMessageDeleted = base::Error::New("client: the message was deleted");
inline const base::Error ErrNotPermitted = base::Error::New("client: you may not do this with the message");
inline const base::Error ErrBadText = base::Error::New("client: the text is empty or too long");
inline const base::Error ErrUnknownReaction = base::Error::New("client: unknown reaction");
// The window sentinel: callers recognise it by identity.
extern const base::Error ErrChangeWindow;

inline const base::Error ErrEmptyTranscript = base::Error::New("client: the transcript is empty");
inline const base::Error ErrNotVoice = base::Error::New("client: the message is not a voice message");
inline const base::Error ErrTranscribeOff = base::Error::New("client: transcription is off in this room");
inline const base::Error ErrNoTranscribeService =
    base::Error::New("client: the server does not transcribe voice messages");

// Whether a transcript's provider mark may be kept: empty, or "server:" and a known provider.
bool ValidVia(std::string_view via);

}  // namespace velmora::client
