// A readable byte stream, such as an opened update file or an HTTP response body. Destroying the
// stream closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace velmora::update {

class Reader {
 public:
  virtual ~Reader() = default;
  // Fills some of `buf` and returns how much; 0 means the end of the stream.
  virtual base::Result<size_t> Read(std::span<uint8_t> buf) = 0;
};

}  // namespace velmora::update
