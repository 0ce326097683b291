// Edge relays: the checks and merge rule of the account's edge list, its text form in invite links,
// and the dialling of one route. TLS always runs end to end with the home server, so whichever
// address is dialled, the server's name and pin are checked.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/state_records.h"
#include "client/tls.h"

namespace velmora::client {

class Client;

inline const base::Error errBadProbeReply = base::Error::New("client: bad probe reply");
inline const base::Error errDirectStalls = base::Error::New("client: the direct path to the server stalls");
inline const base::Error errNoSuchEdge = base::Error::New("client: no such edge");
inline const base::Error errBadRouteMode = base::Error::New("client: bad route mode");
inline const base::Error errBadEdgeAddr = base::Error::New("client: bad edge address, want host:port");

inline constexpr size_t kMaxEdges = 8;
inline constexpr size_t kMaxInviteEdgeName = 32;
inline constexpr int64_t kStallMemoryMs = 86'400'000;
inline constexpr std::chrono::milliseconds kDialTimeout{15000};

// How long the probe waits for its answer; tests shorten it.
inline std::atomic<int64_t> probeTimeoutMs{8000};

// "host:port" (a bracketed IPv6 host too) with both parts non-empty and none of "/?#@ " anywhere.
bool ValidEdgeAddr(std::string_view addr);

// The old list without the edges that `add` replaces (same name, or of `source` when that is not
// empty), then `add`; only the last kMaxEdges stay.
std::vector<store::Edge> mergeEdges(const std::vector<store::Edge>& old, const std::vector<store::Edge>& add, const std::string& source);

// The edges named in an invite link's "edge" parameter (at most kMaxEdges); bad items are skipped.
std::vector<store::Edge> ParseEdgesParam(std::string_view text);

// Puts the "edge" parameter into an invite link's query values, refreshing the server's list first
// when the server has edges. Must not be called with the client's lock held.
void AddEdgesParam(std::map<std::string, std::string>& values, Client& c);

// Dials `addr` and completes TLS with the settings of `server` ("host:port"): the name indication
// and the certificate check name the server whatever address is dialled.
base::Result<std::unique_ptr<tlsConn>> dialRoute(const std::string& server, const std::string& addr,
                                                 const std::string& pin, bool insecure,
                                                 std::chrono::milliseconds limit = kDialTimeout);

}  // namespace velmora::client
