// One connect attempt's route order, the dialling of one route, and the 24-hour memory of a
// stalled direct path that puts an edge first.
#include "client/client.h"
#include "client/edges.h"

namespace velmora::client {

std::vector<route> Client::routes(int64_t nowMs) {
  std::lock_guard lock(mu);
  const route direct{"", st_->Server};
  const std::string& mode = st_->RouteMode;
  if (mode.size() >= 5 && mode.starts_with("edge:")) {
    std::string name = mode.substr(5);
    for (const store::Edge& e : st_->Edges) {
      if (e.Name == name) return {route{e.Name, e.Addr}};
    }
    return {direct};
  }
  if (mode == "direct" || st_->Edges.empty()) return {direct};
  std::vector<route> out;
  if (!st_->PreferEdge.empty() && nowMs < st_->PreferUntil) {
    for (const store::Edge& e : st_->Edges) {
      if (e.Name == st_->PreferEdge) out.push_back(route{e.Name, e.Addr});
    }
  }
  out.push_back(direct);
  // The preferred edge, when it leads, is not tried a second time.
  const std::string first = out.front().edge;
  for (const store::Edge& e : st_->Edges) {
    if (e.Name != first) out.push_back(route{e.Name, e.Addr});
  }
  return out;
}

void Client::directFroze(int64_t nowMs) {
  std::lock_guard lock(mu);
  if (st_->Edges.empty()) return;
  st_->PreferEdge = st_->Edges.front().Name;
  st_->PreferUntil = nowMs + kStallMemoryMs;
  persistLocked();
}

void Client::directWorks() {
  std::lock_guard lock(mu);
  if (st_->PreferEdge.empty()) return;
  st_->PreferEdge.clear();
  st_->PreferUntil = 0;
  persistLocked();
}

base::Result<std::unique_ptr<tlsConn>> dialRoute(const std::string& server, const std::string& addr,
                                                 const std::string& pin, bool insecure,
                                                 std::chrono::milliseconds limit) {
  VELMORA_ASSIGN_OR_RETURN(base::TLSSettings tls, TLSConfig(server, pin, insecure));
  return tlsConn::Dial(addr, tls, limit);
}

}  // namespace velmora::client
