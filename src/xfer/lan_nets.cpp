// Home networks and the peer addresses worth trying.
#include <arpa/inet.h>

#include <charconv>

#include "xfer/lan.h"

namespace velmora::xfer {

namespace {

// inet_pton needs a terminated string, hence the copy. The result is in host order, so the first
// octet is a >> 24.
std::optional<uint32_t> parseV4(std::string_view s) {
  std::string z(s);
  in_addr a{};
  if (inet_pton(AF_INET, z.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

// Takes plain decimal only: the whole text must be digits, at most five, without a leading zero.
// "0" and "24" pass, "024" and "24x" do not.
bool parseNumber(std::string_view s, unsigned long max, unsigned long& out) {
  if (s.empty() || s.size() > 5) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out <= max && !(s.size() > 1 && s[0] == '0');
}

// Zero bits is a case of its own because shifting a 32-bit value by 32 is undefined. 24 bits give
// 0xffffff00.
uint32_t maskOf(int bits) { return bits <= 0 ? 0 : ~uint32_t(0) << (32 - bits); }

bool inside(const Prefix& net, uint32_t a) { return (a & maskOf(net.Bits)) == (net.Addr & maskOf(net.Bits)); }

std::string v4Text(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) + "." +
         std::to_string(a & 255);
}

}  // namespace

std::optional<Prefix> parsePrefix(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  unsigned long bits = 0;
  std::string_view addr = text.substr(0, slash);
  if (auto v4 = parseV4(addr)) {
    if (!parseNumber(text.substr(slash + 1), 32, bits)) return std::nullopt;
    return Prefix{.Addr = *v4, .Bits = int(bits)};
  }
  std::string z(addr);
  in6_addr a6{};
  if (inet_pton(AF_INET6, z.c_str(), &a6) != 1 || !parseNumber(text.substr(slash + 1), 128, bits)) return std::nullopt;
  // An IPv6 prefix is recognised but its address is not kept; usable() refuses it by the V6 flag.
  return Prefix{.Bits = int(bits), .V6 = true};
}

std::string prefixText(const Prefix& p) { return v4Text(p.Addr) + "/" + std::to_string(p.Bits); }
std::string endpointText(const endpoint& e) { return v4Text(e.Addr) + ":" + std::to_string(e.Port); }

bool privateV4(uint32_t a) {
  return (a >> 24) == 10 || (a >> 20) == (172u << 4 | 1) || (a >> 16) == (192u << 8 | 168);
}

// Without a usable function in the options, no address passes.
bool usable(const Prefix& address, const lanOptions& o) { return !address.V6 && o.usable && o.usable(address.Addr); }

std::vector<Prefix> homeNets(const std::vector<Prefix>& prefixes, const lanOptions& o) {
  std::vector<Prefix> out;
  for (const auto& p : prefixes) {
    // The limit counts the prefixes kept, so refused ones use up no place.
    if (out.size() >= o.maxHome) break;
    if (usable(p, o)) out.push_back(p);
  }
  return out;
}

bool sameNet(const std::vector<Prefix>& home, const std::vector<std::string>& peerNets, const lanOptions& o) {
  for (const auto& t : peerNets) {
    auto p = parsePrefix(t);
    if (!p || !usable(*p, o)) continue;
    for (const auto& h : home) {
      // The home prefix's length decides, not the one the peer sent. A peer address equal to our
      // own does not count as a neighbour.
      if (inside(h, p->Addr) && p->Addr != h.Addr) return true;
    }
  }
  return false;
}

std::vector<endpoint> dialTargets(const std::vector<Prefix>& home, const std::vector<std::string>& peerAddrs,
                                  const lanOptions& o) {
  std::vector<endpoint> out;
  for (const auto& t : peerAddrs) {
    // Splits at the last colon, so "[fd00::2]:51000" leaves "[fd00::2]" for parseV4, which refuses
    // it.
    size_t colon = t.rfind(':');
    if (colon == std::string::npos) continue;
    auto a = parseV4(std::string_view(t).substr(0, colon));
    unsigned long port = 0;
    if (!a || !parseNumber(std::string_view(t).substr(colon + 1), 65535, port) || port == 0) continue;
    if (!usable(Prefix{.Addr = *a}, o)) continue;
    for (const auto& h : home) {
      if (inside(h, *a)) {
        out.push_back(endpoint{*a, uint16_t(port)});
        // One match is enough; an address inside two overlapping home networks is dialled once for
        // each listing.
        break;
      }
    }
  }
  return out;
}

}  // namespace velmora::xfer
