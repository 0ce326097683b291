/*
 * Turns TURN server credentials into the list of ICE entries for the page. byRTT probes each
 * server at the address stunAddr picks from its URLs and sorts the servers by the result;
 * iceEntries then makes one entry per URL, reading the round trips by server index. Both vectors
 * must therefore keep the same order and length.
 */
#include "call/ice.h"

#include <algorithm>
#include <numeric>
#include <thread>

namespace velmora::call {
namespace {

// Sorts after real round trips; byRTT replaces it with -1 before returning.
constexpr std::chrono::nanoseconds kUnmeasured = std::chrono::hours(1);

bool isTurn(const std::string& url) { return url.rfind("turn:", 0) == 0 || url.rfind("turns:", 0) == 0; }

}  // namespace

base::OrderedJson ICEServer::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["urls"] = URLs;
  if (!Username.empty()) j["username"] = Username;
  if (!Credential.empty()) j["credential"] = Credential;
  if (RTTMs != 0) j["rttMs"] = RTTMs;
  return j;
}

std::pair<std::vector<proto::TurnServer>, std::vector<std::chrono::nanoseconds>> byRTT(
    const std::vector<proto::TurnServer>& servers, const Probe& probe) {
  std::vector<std::chrono::nanoseconds> rtt(servers.size(), kUnmeasured);
  {
    // Every probe runs at once; each writes only its own slot.
    std::vector<std::jthread> probes;
    for (size_t i = 0; i < servers.size(); ++i) {
      std::string addr = stunAddr(servers[i].URLs);
      if (addr.empty()) continue;
      // The references hold because the jthreads join at the end of this block, before rtt is
      // read; i and addr change with the loop, so they are copied.
      probes.emplace_back([&rtt, &probe, i, addr] {
        if (auto r = probe(addr); r.ok()) rtt[i] = *r;
      });
    }
  }
  // Sorting indices lets both results follow one order: 40 ms, no answer, 12 ms gives 2, 0, 1.
  std::vector<size_t> order(servers.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rtt[a] < rtt[b]; });
  std::pair<std::vector<proto::TurnServer>, std::vector<std::chrono::nanoseconds>> out;
  for (size_t i : order) {
    out.first.push_back(servers[i]);
    out.second.push_back(rtt[i] == kUnmeasured ? std::chrono::nanoseconds(-1) : rtt[i]);
  }
  return out;
}

std::vector<ICEServer> iceEntries(const std::vector<proto::TurnServer>& servers,
                                  const std::vector<std::chrono::nanoseconds>& rtts, bool measured) {
  std::vector<ICEServer> out;
  for (size_t i = 0; i < servers.size(); ++i) {
    int64_t ms = 0;
    if (measured) {
      if (rtts[i].count() < 0) {
        ms = -1;
      } else {
        // 400 us truncates to 0, which ToJson would leave out as not measured, so 1 is the floor.
        ms = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(rtts[i]).count());
      }
    }
    for (const std::string& url : servers[i].URLs) {
      ICEServer e{.URLs = {url}, .RTTMs = ms};
      if (isTurn(url)) {
        e.Username = servers[i].Username;
        e.Credential = servers[i].Password;
      }
      out.push_back(std::move(e));
    }
  }
  return out;
}

std::string stunAddr(const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    if (url.rfind("stun:", 0) != 0) continue;
    std::string rest = url.substr(5);
    // Without a '?', find returns npos and substr keeps the whole text.
    rest = rest.substr(0, rest.find('?'));
    // host:port, or [v6]:port
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) continue;
    std::string host = rest.substr(0, colon), port = rest.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (host.front() == '[') {
      // A size under 3 means empty brackets.
      if (host.back() != ']' || host.size() < 3) continue;
    } else if (host.find(':') != std::string::npos) {
      continue;  // an IPv6 address needs its brackets
    }
    return rest;
  }
  return "";
}

}  // namespace velmora::call
