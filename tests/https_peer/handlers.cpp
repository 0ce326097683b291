/*
 * Builds handlers that answer with a fixed body, optionally changed by a chosen fault, or with a
 * computed byte pattern of a given length. The faults that only change the body go on to one
 * common send at the end, while the status faults and the slow one answer and return by
 * themselves.
 */
#include <thread>

#include "https_peer/https_peer.h"

namespace velmora::testpeer {

Handler ServeBody(std::string body, ServeOptions opts) {
  return [body = std::move(body), opts](const Request& req, ResponseWriter& w) {
    std::string out = body;
    switch (opts.fault) {
      case Fault::kNotFound:
        w.SetStatus(404);
        w.WriteHead(0);
        return;
      case Fault::kServerError:
        w.SetStatus(500);
        w.WriteHead(0);
        return;
      case Fault::kRedirect:
        w.SetStatus(302);
        w.SetHeader("Location", req.Path + "?moved");
        w.WriteHead(0);
        return;
      case Fault::kShortByOne:
        if (!out.empty()) out.pop_back();
        break;
      case Fault::kLongByOne:
        out.push_back('x');
        break;
      case Fault::kOversize:
        if (out.size() < 300'000) out.append(300'000 - out.size(), ' ');
        break;
      case Fault::kSlow: {
        w.WriteHead(static_cast<int64_t>(out.size()));
        for (size_t pos = 0; pos < out.size() && !w.Stopping(); pos += opts.slowChunk) {
          if (!w.Write(std::string_view(out).substr(pos, opts.slowChunk))) return;
          std::this_thread::sleep_for(opts.slowPause);
        }
        return;
      }
      case Fault::kNone:
        break;
    }
    // The length is taken after the fault, so a body of 10 bytes under kShortByOne is announced as
    // 9 and the answer stays well formed.
    w.WriteHead(static_cast<int64_t>(out.size()));
    w.Write(out);
  };
}

Handler ServeGenerated(int64_t size) {
  return [size](const Request&, ResponseWriter& w) {
    w.WriteHead(size);
    std::string block(1 << 16, '\0');
    for (int64_t pos = 0; pos < size && !w.Stopping();) {
      // The last block is cut to what remains: 70,000 bytes go out as 65,536 and then 4,464.
      size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), size - pos));
      for (size_t k = 0; k < n; ++k) block[k] = static_cast<char>(PatternByte(pos + static_cast<int64_t>(k)));
      if (!w.Write(std::string_view(block.data(), n))) return;
      pos += static_cast<int64_t>(n);
    }
  };
}

}  // namespace velmora::testpeer
