// What every picture fuzz target runs: one decoder on arbitrary bytes, then the header read with
// its limits and the thumbnail path that callers use. Every outcome must be a value, never a crash
// or an exit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/codecs.h"
#include "media/decode.h"
#include "media/jpeg_head.h"
#include "media/thumbnail.h"

template <class Decode>
int fuzzPicture(Decode decode, const uint8_t* data, size_t size) {
  using namespace velmora::media;
  const velmora::base::BytesView in(data, size);
  {
    auto slot = takeDecodeSlot();
    (void)decode(in);
  }
  BytesReader r(in);
  (void)Thumbnail(r, 48, 65536);
  (void)SafeInline(in);
  (void)orientation(in);
  (void)progressive(in);
  return 0;
}
