// Feeds arbitrary bytes to link finding (every link found must lie inside the text) and to
// content sniffing and detection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/kinds.h"
#include "media/links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora::media;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const Link& l : Links(text)) {
    if (l.Text.empty() || text.find(l.Text) == std::string_view::npos) std::abort();
  }
  (void)Detect("a.m4a", velmora::base::BytesView(data, size));
  (void)Claimed(text, text);
  return 0;
}
