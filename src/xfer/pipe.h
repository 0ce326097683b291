// A pipe carries the sealed frames of one session between the two devices, over a LAN connection
// or the server's relay; it never looks inside them.
#pragma once

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"

namespace velmora::xfer {

inline const base::Error ErrClosed = base::Error::New("xfer: the connection closed");

class Pipe {
 public:
  virtual ~Pipe() = default;
  virtual base::Status Send(const base::Context& ctx, base::BytesView frame) = 0;
  // Blocks until a frame, the context's end or the pipe's end.
  virtual base::Result<base::Bytes> Recv(const base::Context& ctx) = 0;
  // A LAN pipe (true) or a relay pipe (false).
  virtual bool Direct() const = 0;
  // Ends the pipe; safe to call more than once.
  virtual void Close() = 0;
};

}  // namespace velmora::xfer
