// The engine's failures: the fixed errors callers compare by identity, the shortage of free space
// with its counts, and the records that carry a seeder's refusal or a bad chunk from an attempt to
// the download's outcome.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace velmora::xfer {

inline const base::Error ErrNoTransfer = base::Error::New("xfer: no such transfer");
inline const base::Error ErrBadCard = base::Error::New("xfer: the card is damaged");
inline const base::Error ErrNoSpace = base::Error::New("xfer: not enough free space");
inline const base::Error ErrEmptyFile = base::Error::New("xfer: the file is empty");
inline const base::Error ErrTooLarge = base::Error::New("xfer: the file is larger than 64 GB");
inline const base::Error ErrChangedWhileRead = base::Error::New("xfer: the file changed while it was read");
inline const base::Error ErrNoAnswer = base::Error::New("xfer: no answer from the sender");
inline const base::Error ErrBadFile = base::Error::New("xfer: the file came with an error");
inline const base::Error ErrWriteFailed = base::Error::New("xfer: writing the file failed");
inline const base::Error ErrSenderCannotRead = base::Error::New("xfer: the sender cannot read the file");
// ErrBadMessage ("xfer: bad session message") is in message.h, ErrIgnoredCredit ("xfer: the other
// end ignored its credit") in relay_pipe.h.

// Not enough room for the rest of a file plus the margin. Found with `err.As<SpaceError>()`; the
// error also matches ErrNoSpace.
struct SpaceError {
  int64_t Need = 0;
  int64_t Free = 0;
};
// "xfer: need %d bytes, %d free", wrapping ErrNoSpace.
base::Error spaceError(int64_t need, int64_t free);

// A seeder's deny, with its reason.
struct denyErr {
  uint64_t reason = 0;
};
// A seeder's busy answer, with its reason and the wait in seconds (5..3600).
struct busyErr {
  uint64_t reason = 0;
  int64_t after = 0;
};
// A chunk that did not open, or opened to the wrong length.
struct corruptErr {
  uint64_t index = 0;
};
base::Error makeDeny(uint64_t reason);
base::Error makeBusy(uint64_t reason, int64_t after);
base::Error makeCorrupt(uint64_t index);

}  // namespace velmora::xfer
