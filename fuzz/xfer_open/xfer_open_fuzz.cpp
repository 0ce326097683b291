// Opens arbitrary frames with a fixed session key. The first input byte picks how many genuine
// frames the peer sealed before (so that the replay window is not empty); the rest is one frame.
// A refusal is the one error and leaves the window as it was: the genuine frame still opens once.
#include <cstdint>
#include <cstdlib>

#include "xfer/sealer.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  base::Bytes key(32, 0x5c), session(16, 0x17);
  auto peer = xfer::sealer::make(key, session, xfer::kSeeder);
  auto self = xfer::sealer::make(key, session, xfer::kGetter);
  if (!peer.ok() || !self.ok()) std::abort();
  xfer::message hello{.Type = xfer::msgHello, .Offer = base::Bytes(16, 1), .Version = 1};
  base::Bytes last;
  for (int i = 0; i < data[0] % 8; ++i) last = (*peer)->seal(hello);
  auto frame = base::BytesView(data + 1, size - 1);
  auto m = (*self)->open(frame);
  if (!m.ok()) {
    if (!m.error().Is(xfer::ErrBadMessage)) std::abort();
    if (!last.empty() && !(*self)->open(last).ok()) std::abort();
    return 0;
  }
  if (xfer::decodeMessage(m->encode()).ok() == false) std::abort();
  return 0;
}
