/*
 * Looks up request headers and serves in-memory bodies at any offset; the text response wraps its
 * string in such a body.
 */
#include "desktop/web.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace velmora::desktop {

std::string HeaderValue(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    // Lengths are compared first, since strncasecmp alone would accept a mere prefix. The first
    // match wins.
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return "";
}

base::Result<size_t> BytesBody::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  // Also keeps the subtraction below from wrapping around.
  if (offset >= bytes_.size()) return size_t(0);
  size_t n = std::min<uint64_t>(out.size(), bytes_.size() - offset);
  std::memcpy(out.data(), bytes_.data() + offset, n);
  return n;
}

WebResponse WebResponse::Text(int status, std::string text) {
  WebResponse r;
  r.Status = status;
  r.Header = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.Body = std::make_shared<BytesBody>(std::move(text));
  return r;
}

}  // namespace velmora::desktop
