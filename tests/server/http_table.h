// The test server's HTTPS side: on the server's own port, a connection whose client chose ALPN
// "http/1.1" gets one request answered from this table of paths. A path ending in "/" covers
// every path below it (the longest such wins); any other path matches exactly. The server's
// areas (updates, and later others) each add their part.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "https_peer/https_peer.h"

namespace velmora::testserver {

class HTTPTable {
 public:
  void Handle(const std::string& path, testpeer::Handler h) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(h);
  }
  // The handler for a request's path, or none; counts the request.
  testpeer::Handler Find(const std::string& path) {
    std::lock_guard lock(mu_);
    hits_[path]++;
    if (auto it = routes_.find(path); it != routes_.end()) return it->second;
    testpeer::Handler best;
    size_t bestLen = 0;
    for (const auto& [p, h] : routes_) {
      if (!p.empty() && p.back() == '/' && path.rfind(p, 0) == 0 && p.size() > bestLen) {
        best = h;
        bestLen = p.size();
      }
    }
    return best;
  }
  // Requests asked for a path so far.
  int Hits(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, testpeer::Handler> routes_;
  std::map<std::string, int> hits_;
};

}  // namespace velmora::testserver
