// Decodes room-message contents, device envelopes and stored lines from arbitrary bytes: every
// one of them comes from another device. The first byte picks the record.
#include <cstddef>
#include <cstdint>

#include "store/content.h"
#include "store/envelope.h"
#include "store/line.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  base::BytesView in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      store::Content c;
      if (c.Unmarshal(in).ok()) {
        store::Content again;
        (void)again.Unmarshal(proto::Marshal(c));
      }
      break;
    }
    case 1: {
      store::Envelope e;
      (void)e.Unmarshal(in);
      break;
    }
    case 2: {
      auto line = store::decodeLine(base::AsString(in));
      if (line.ok()) (void)store::EncodeLine(*line);
      break;
    }
  }
  return 0;
}
