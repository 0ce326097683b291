/*
 * Builds the errors that carry data, each pairing a readable text with a typed record a caller can
 * take out again; the one for space also wraps ErrNoSpace, so it matches that fixed error as well.
 */
#include "xfer/errors.h"

#include "base/format.h"

namespace velmora::xfer {

base::Error spaceError(int64_t need, int64_t free) {
  return base::Error::WithDetail(base::Errorf("xfer: need %d bytes, %d free", need, free).Text(),
                                 SpaceError{.Need = need, .Free = free}, {ErrNoSpace});
}

base::Error makeDeny(uint64_t reason) {
  return base::Error::WithDetail(base::Errorf("xfer: refused (%d)", reason).Text(), denyErr{.reason = reason});
}

base::Error makeBusy(uint64_t reason, int64_t after) {
  return base::Error::WithDetail("xfer: the sender is busy", busyErr{.reason = reason, .after = after});
}

base::Error makeCorrupt(uint64_t index) {
  return base::Error::WithDetail("xfer: a chunk did not open", corruptErr{.index = index});
}

}  // namespace velmora::xfer
