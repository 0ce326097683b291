// Feeds arbitrary bytes to the webp decoder and the picture paths around it.
#include "media_common/picture_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzPicture([](velmora::base::BytesView in) { return velmora::media::decodeWebp(in); }, data, size);
}
