// Feeds arbitrary bytes to the bmp decoder, to the header read with its limits, and to the
// thumbnail path that callers use; every outcome must be a value, never a crash or an exit.
#include <cstddef>
#include <cstdint>

#include "media/codecs.h"
#include "media/decode.h"
#include "media/jpeg_head.h"
#include "media/thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora::media;
  const velmora::base::BytesView in(data, size);
  {
    auto slot = takeDecodeSlot();
    (void)decodeBmp(in);
  }
  BytesReader r(in);
  (void)Thumbnail(r, 48, 65536);
  (void)SafeInline(in);
  (void)orientation(in);
  (void)progressive(in);
  return 0;
}
