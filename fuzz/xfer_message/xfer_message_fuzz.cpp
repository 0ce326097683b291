// Decodes arbitrary bytes as a session message; every message accepted is within its type's
// bounds, encodes to bytes that decode to the same message, and refusals are the one error.
#include <cstdint>
#include <cstdlib>

#include "xfer/message.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = xfer::decodeMessage(base::BytesView(data, size));
  if (!m.ok()) {
    if (!m.error().Is(xfer::ErrBadMessage)) std::abort();
    return 0;
  }
  if (m->Type < xfer::msgHello || m->Type > xfer::msgError) std::abort();
  if (m->Bytes.size() > xfer::kMaxPartBytes || m->Code > xfer::kMaxCode || m->Credit > xfer::kMaxCredit) std::abort();
  base::Bytes again = m->encode();
  auto back = xfer::decodeMessage(again);
  if (!back.ok() || !(*back == *m) || back->encode() != again) std::abort();
  return 0;
}
