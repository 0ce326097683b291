// Feeds arbitrary bytes to the png decoder and the picture paths around it.
#include "media_common/picture_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzPicture([](velmora::base::BytesView in) { return velmora::media::decodePng(in); }, data, size);
}
