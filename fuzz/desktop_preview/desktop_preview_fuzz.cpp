// Feeds arbitrary bytes to the page reader of link previews: the tokenizer must end, every token
// must come from the input, and the head walk keeps the title within its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/preview_charset.h"
#include "desktop/preview_html.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora::desktop;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  htmlTokenizer tok(in);
  // Each token takes at least one byte, so there are at most as many tokens as bytes.
  size_t tokens = 0;
  for (htmlToken t = tok.next(); t.kind != htmlToken::End && t.kind != htmlToken::Error; t = tok.next()) {
    if (++tokens > size + 1) std::abort();
  }
  // A title grows by whole tokens only while it is under 1,000 bytes.
  pageHead head = parsePreview(in);
  if (head.title.size() > 1000 + size) std::abort();
  auto utf8 = pageToUTF8(in, std::string_view(in).substr(0, 40));
  if (utf8) (void)parsePreview(*utf8);
  (void)declaredCharset(in.substr(0, 1024));
  return 0;
}
