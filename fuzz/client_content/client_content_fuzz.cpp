// Decodes room-message contents, device envelopes and stored lines from arbitrary bytes: every
// one of them comes from another device. The first byte picks the record.
#include <cstddef>
#include <cstdint>

#include "client/content.h"
#include "client/envelope.h"
#include "client/line.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  base::BytesView in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      client::Content c;
      if (c.Unmarshal(in).ok()) {
        client::Content again;
        (void)again.Unmarshal(proto::Marshal(c));
      }
      break;
    }
    case 1: {
      client::Envelope e;
      (void)e.Unmarshal(in);
      break;
    }
    case 2: {
      auto line = client::decodeLine(base::AsString(in));
      if (line.ok()) (void)client::EncodeLine(*line);
      break;
    }
  }
  return 0;
}
