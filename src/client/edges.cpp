// The account's edge list: its checks and merge rule, the refresh from the server, the invite
// link's text form, and the manual operations on the list and the route mode.
#include "client/edges.h"

#include "client/client.h"
#include "proto/edge.h"

namespace velmora::client {
namespace {

// Edges come in from three sources, "invite", "manual" and "server", and the latter two enter the
// account state through mergeEdges. The list and the route mode are guarded by mu, and changes to
// them end in persistLocked. EdgesParam writes the list as name@addr items joined by commas, and
// ParseEdgesParam reads that form back.
constexpr std::string_view kForbidden = "/?#@ ";
// A route mode of "edge:home" selects the edge named home; SetRoute and RemoveEdge both rely on
// this form.
constexpr std::string_view kEdgeMode = "edge:";

// The result is a view into the caller's text, which must outlive it.
std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool ValidEdgeAddr(std::string_view addr) {
  if (addr.find_first_of(kForbidden) != std::string_view::npos) return false;
  auto hp = splitHostPort(addr);
  return hp.ok() && !hp->first.empty() && !hp->second.empty();
}

// Entries of `add` win over old ones of the same name. A non-empty `source` also drops the old
// entries from that source, so `add` becomes its full new set; an empty one drops none. Old a
// (server) and b (manual), merged with a server list of just c, give b, c.
std::vector<store::Edge> mergeEdges(const std::vector<store::Edge>& old, const std::vector<store::Edge>& add, const std::string& source) {
  std::vector<store::Edge> out;
  for (const store::Edge& e : old) {
    if (!source.empty() && e.Source == source) continue;
    bool replaced = false;
    for (const store::Edge& a : add) replaced = replaced || a.Name == e.Name;
    if (!replaced) out.push_back(e);
  }
  out.insert(out.end(), add.begin(), add.end());
  // Overflow is cut from the front, so old entries go before added ones.
  if (out.size() > kMaxEdges) out.erase(out.begin(), out.end() - kMaxEdges);
  return out;
}

std::vector<store::Edge> ParseEdgesParam(std::string_view text) {
  std::vector<store::Edge> out;
  // Skipped items don't count towards the limit.
  while (out.size() < kMaxEdges) {
    size_t comma = text.find(',');
    std::string_view item = trimSpace(text.substr(0, comma));
    size_t at = item.find('@');
    // The item is split at its first @; a second one lands in the address, where ValidEdgeAddr
    // refuses it. An item without a name, such as "@host:1", fails at >= 1.
    if (at != std::string_view::npos && at >= 1 && at <= kMaxInviteEdgeName && ValidEdgeAddr(item.substr(at + 1))) {
      out.push_back(store::Edge{.Name = std::string(item.substr(0, at)), .Addr = std::string(item.substr(at + 1)),
                         .Source = "invite"});
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

void AddEdgesParam(std::map<std::string, std::string>& values, Client& c) {
  if (c.serverFeatures() & proto::FeatureEdges) {
    bool agent;
    {
      // The lock ends with this block because refreshEdges takes mu itself.
      std::lock_guard lock(c.mu);
      agent = c.State().Role == proto::RoleAgent;
    }
    if (!agent) c.refreshEdges();
  }
  if (std::string p = c.EdgesParam(); !p.empty()) values["edge"] = p;
}

// Region and Source are left out, so a list read back from this text has "invite" as its source.
std::string Client::EdgesParam() {
  std::vector<store::Edge> edges = Edges();
  std::string out;
  for (const store::Edge& e : edges) {
    if (!out.empty()) out += ',';
    out += e.Name + "@" + e.Addr;
  }
  return out;
}

std::vector<store::Edge> Client::Edges() {
  std::lock_guard lock(mu);
  return st_->Edges;
}

std::string Client::RouteMode() {
  std::lock_guard lock(mu);
  return st_->RouteMode;
}

std::string Client::Route() {
  // route_ is guarded by lmu, not by mu as the chosen mode is.
  std::lock_guard lock(lmu);
  return route_.edge;
}

// Accepts an empty mode, "direct", or "edge:" with a name in the list. The lookup and the change
// share one lock, so the edge can't be removed between them.
base::Status Client::SetRoute(const std::string& mode) {
  std::lock_guard lock(mu);
  if (mode.starts_with(kEdgeMode)) {
    std::string name = mode.substr(kEdgeMode.size());
    bool known = false;
    for (const store::Edge& e : st_->Edges) known = known || e.Name == name;
    if (!known) return errNoSuchEdge;
  } else if (!mode.empty() && mode != "direct") {
    return errBadRouteMode;
  }
  st_->RouteMode = mode;
  persistLocked();
  return base::Status::Ok();
}

base::Status Client::AddEdge(const std::string& name, const std::string& addr) {
  if (!ValidEdgeAddr(addr)) return errBadEdgeAddr;
  // Unnamed edges share the name "manual", so adding a second one replaces the first.
  store::Edge e{.Name = name.empty() ? "manual" : name, .Addr = addr, .Source = "manual"};
  std::lock_guard lock(mu);
  st_->Edges = mergeEdges(st_->Edges, {e}, "");
  persistLocked();
  return base::Status::Ok();
}

void Client::RemoveEdge(const std::string& name) {
  std::lock_guard lock(mu);
  std::erase_if(st_->Edges, [&](const store::Edge& e) { return e.Name == name; });
  // A mode that selected the removed edge would point at nothing, so it goes back to empty.
  if (st_->RouteMode == std::string(kEdgeMode) + name) st_->RouteMode.clear();
  persistLocked();
}

// The request runs before mu is taken, so other users of the state don't wait for the network. On
// a failed request or an unreadable reply the list stays as it was, whereas a valid empty reply
// removes the server's edges.
void Client::refreshEdges() {
  auto f = request(proto::TypeListEdges, proto::Empty{});
  if (!f.ok()) return;
  proto::EdgeList list;
  if (!list.Unmarshal(f->Payload).ok()) return;
  std::vector<store::Edge> fresh;
  for (const proto::EdgeInfo& e : list.Edges) {
    if (e.Name.empty() || !ValidEdgeAddr(e.Addr)) continue;
    fresh.push_back(store::Edge{.Name = e.Name, .Addr = e.Addr, .Region = e.Region, .Source = "server"});
  }
  std::lock_guard lock(mu);
  std::vector<store::Edge> merged = mergeEdges(st_->Edges, fresh, "server");
  // An unchanged list is not saved again.
  if (merged == st_->Edges) return;
  st_->Edges = std::move(merged);
  persistLocked();
}

}  // namespace velmora::client
