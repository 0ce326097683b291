// The failures every speech-to-text provider reports, compared by identity: a wrapped one with more
// text still matches. Their texts name Google for both providers, as the page's texts expect.
#pragma once

#include "base/error.h"

namespace velmora::transcribe {

inline const base::Error ErrBadKey = base::Error::New("transcribe: Google did not accept the API key");
inline const base::Error ErrNoModel = base::Error::New("transcribe: no such model");
inline const base::Error ErrTooLong = base::Error::New("transcribe: the recording is too long to send");
inline const base::Error ErrNoSpeech = base::Error::New("transcribe: there is no speech in the recording");
inline const base::Error ErrRefused = base::Error::New("transcribe: Google refused to transcribe the recording");
inline const base::Error ErrQuota = base::Error::New("transcribe: the key's quota or rate limit is used up");
inline const base::Error ErrUnreachable = base::Error::New("transcribe: the provider is not reachable");

}  // namespace velmora::transcribe
