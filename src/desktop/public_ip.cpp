/*
 * Decides whether an address counts as public, from text or from a socket address, and whether one
 * is loopback. The publicIP overloads bring IPv4 into host byte order for public4 and hand the 16
 * bytes of IPv6 to public6, which first looks for an IPv4 address inside and lets public4 judge
 * that. The rules list what is refused, so an address that matches none of them is public. Input
 * that cannot be read as an address gives false.
 */
#include "desktop/public_ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace velmora::desktop {

namespace {

bool in4(uint32_t a, uint32_t net, int bits) {
  uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
  return (a & mask) == (net & mask);
}

constexpr uint32_t v4(int a, int b, int c, int d) { return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d); }

bool public4(uint32_t a) {
  struct block {
    uint32_t net;
    int bits;
  };
  static constexpr block refused[] = {
      {v4(0, 0, 0, 0), 8},       // "this network", the unspecified address among it
      {v4(10, 0, 0, 0), 8},      // private
      {v4(100, 64, 0, 0), 10},   // shared address space (carrier NAT)
      {v4(127, 0, 0, 0), 8},     // loopback
      {v4(169, 254, 0, 0), 16},  // link-local
      {v4(172, 16, 0, 0), 12},   // private
      {v4(192, 168, 0, 0), 16},  // private
      {v4(198, 18, 0, 0), 15},   // benchmarking, used inside networks
      {v4(224, 0, 0, 0), 4},     // multicast
      {v4(240, 0, 0, 0), 4},     // reserved, and the broadcast address
  };
  for (const auto& b : refused) {
    if (in4(a, b.net, b.bits)) return false;
  }
  return true;
}

// Reads four bytes in network order, with the same result on any host and no need for an aligned
// pointer.
uint32_t word(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The IPv4 address an IPv6 one stands for: mapped (::ffff:a.b.c.d), the old compatible form
// (::a.b.c.d), NAT64 (64:ff9b::a.b.c.d) and 6to4 (2002:aabb:ccdd::).
std::optional<uint32_t> embedded4(const uint8_t* b) {
  static constexpr uint8_t zeros[12] = {};
  static constexpr uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr uint8_t nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, nat64, 12) == 0) return word(b + 12);
  // :: and ::1 share the zero prefix but are no IPv4 addresses, so they are left to public6.
  if (std::memcmp(b, zeros, 12) == 0 && word(b + 12) > 1) return word(b + 12);
  if (b[0] == 0x20 && b[1] == 0x02) return word(b + 2);
  return std::nullopt;
}

bool public6(const uint8_t* b) {
  if (auto a = embedded4(b)) return public4(*a);
  static constexpr uint8_t zeros[16] = {};
  if (std::memcmp(b, zeros, 15) == 0 && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
  if ((b[0] & 0xfe) == 0xfc) return false;                                         // fc00::/7 private
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;                         // fe80::/10 link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;                         // fec0::/10 old site-local
  if (b[0] == 0xff) return false;                                                  // multicast
  return true;
}

}  // namespace

bool publicIP(const std::string& address) {
  std::string a = address;
  // inet_pton does not take the brackets that a URL puts around an IPv6 address. It reads numeric
  // addresses only, so a host name gives false without a lookup.
  if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
  in_addr v4addr{};
  if (inet_pton(AF_INET, a.c_str(), &v4addr) == 1) return public4(ntohl(v4addr.s_addr));
  in6_addr v6addr{};
  if (inet_pton(AF_INET6, a.c_str(), &v6addr) == 1) return public6(v6addr.s6_addr);
  return false;
}

// The structure behind addr must be the one its family names, since the casts rely on it.
bool publicIP(const sockaddr* addr) {
  if (!addr) return false;
  if (addr->sa_family == AF_INET) {
    return public4(ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr));
  }
  if (addr->sa_family == AF_INET6) return public6(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr.s6_addr);
  return false;
}

bool loopbackIP(const sockaddr* addr) {
  if (!addr) return false;
  if (addr->sa_family == AF_INET) {
    return in4(ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr), v4(127, 0, 0, 0), 8);
  }
  if (addr->sa_family == AF_INET6) {
    const uint8_t* b = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr.s6_addr;
    static constexpr uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, one, 16) == 0) return true;
    // An IPv4 peer on a dual-stack IPv6 socket appears in this form, as ::ffff:127.0.0.1.
    if (std::memcmp(b, mapped, 12) == 0) return in4(word(b + 12), v4(127, 0, 0, 0), 8);
  }
  return false;
}

}  // namespace velmora::desktop
