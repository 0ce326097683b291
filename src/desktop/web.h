// The request handler the window serves its origin through: the embedded page's files and, in front
// of them, the App's media handler. Bodies are random-access sources, so the window can answer byte
// ranges without reading a whole file into memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace velmora::desktop {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of a header (names compare without regard to letter case), empty when absent.
std::string HeaderValue(const Headers& h, std::string_view name);

struct WebRequest {
  std::string Method;  // "GET", "HEAD", ...
  std::string Path;    // the URL path, still escaped, beginning with "/"
  std::string Query;   // after "?", without it
  Headers Header;
};

// A body that can be read at any offset; ReadAt fills up to out.size() bytes and gives the count
// (0 only at the end).
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual uint64_t Size() const = 0;
  virtual base::Result<size_t> ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
};

// A body held in memory.
class BytesBody : public BodySource {
 public:
  explicit BytesBody(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  base::Result<size_t> ReadAt(uint64_t offset, std::span<uint8_t> out) override;

 private:
  std::string bytes_;
};

struct WebResponse {
  int Status = 200;
  Headers Header;
  // The body. With status 200 and "Accept-Ranges: bytes" the window answers the request's Range
  // header itself; an empty pointer is an empty body.
  std::shared_ptr<BodySource> Body;

  static WebResponse Text(int status, std::string text);
};

using WebHandler = std::function<WebResponse(const WebRequest&)>;

}  // namespace velmora::desktop
