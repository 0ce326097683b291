// Address and site rules shared by the service's checks and the desktop's cleaning: IP addresses
// and networks in canonical form, and site origins as https addresses without a path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::support {

struct Network {
  unsigned char Addr[16] = {};
  int Family = 0;  // AF_INET or AF_INET6
  int Bits = 0;
  // The canonical text: an address, or the masked prefix with "/bits".
  std::string Text(bool prefix) const;
  bool Contains(const Network& addr) const;
};

// A single address (an IPv4 address written inside IPv6 read as IPv4), as a network of all its bits.
std::optional<Network> ParseAddress(std::string_view text);
// "address/bits" with the host bits cleared.
std::optional<Network> ParsePrefix(std::string_view text);

// The parts of an https address a site origin may have.
struct Site {
  std::string Host;  // lower case, with ":port" when the address had one
  bool Star = false; // a "*" somewhere in the host
};
// An https address with a host, no user information, no query, no fragment, a path that is empty
// or "/", and none of the characters space ; , ' "; nothing otherwise.
std::optional<Site> ParseSite(std::string_view text);

}  // namespace velmora::support
