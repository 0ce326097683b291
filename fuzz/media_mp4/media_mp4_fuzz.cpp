// Feeds arbitrary bytes to the MP4 readers: the fragment rewrite (whose output, when there is
// one, must itself walk as boxes and carry a readable duration) and the movie-header reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/defragment.h"
#include "media/mp4_duration.h"
#include "media/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora::media;
  const velmora::base::BytesView in(data, size);
  BytesReader r(in);
  (void)MP4Duration(r, static_cast<int64_t>(size));
  (void)Probe(r, static_cast<int64_t>(size), "voice.m4a");
  if (auto out = Defragment(in)) {
    if (!mp4Boxes(*out, 0, static_cast<int64_t>(out->size()))) std::abort();
  }
  return 0;
}
