// Turning a handler's answer into one DevTools fulfilment. The protocol takes a whole body per
// answer, so bodies are cut into bounded 206 slices: a media element asks again for the rest.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/web.h"

namespace velmora::shell {

inline constexpr uint64_t kMaxSlice = 1 << 20;

struct Fulfilment {
  int Status = 200;
  desktop::Headers Header;
  std::string Body;
};

// Applies the request's Range to a 200 answer that announces byte ranges: one range as a 206 with
// Content-Range, a list as multipart/byteranges; bodies larger than `maxSlice` are always sliced.
Fulfilment Fulfil(const desktop::WebRequest& req, const desktop::WebResponse& resp, uint64_t maxSlice = kMaxSlice);

}  // namespace velmora::shell
