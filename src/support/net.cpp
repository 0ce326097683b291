/*
 * Turns text into IP networks and https site origins, and answers with an empty optional when the
 * text does not fit. Addresses go through inet_pton; the two parsers set family and prefix length
 * and leave no host bits behind, which is what lets Contains compare raw bytes. Sites go through
 * libcurl's URL parser first and are then narrowed by checks on the single parts.
 */
#include "support/net.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <memory>

namespace velmora::support {
namespace {

const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

void mask(Network& n) {
  int len = n.Family == AF_INET ? 4 : 16;
  for (int i = 0; i < len; ++i) {
    // Counts the prefix bits left at this byte. For /20, bytes 0 and 1 stay, byte 2 has 4 left and
    // is masked with 0xf0, and byte 3 has -4 and becomes 0.
    int keep = n.Bits - i * 8;
    if (keep >= 8) continue;
    n.Addr[i] &= keep <= 0 ? 0 : static_cast<unsigned char>(0xff << (8 - keep));
  }
}

// The string libcurl hands out is ours to release with curl_free, hence the copy. An absent part
// and a failed call both come back as "".
std::string part(CURLU* u, CURLUPart what) {
  char* out = nullptr;
  if (curl_url_get(u, what, &out, 0) != CURLUE_OK || !out) return "";
  std::string s(out);
  curl_free(out);
  return s;
}

// Goes by the return code, so presence does not depend on the part having any text.
bool has(CURLU* u, CURLUPart what) {
  char* out = nullptr;
  CURLUcode rc = curl_url_get(u, what, &out, 0);
  if (out) curl_free(out);
  return rc == CURLUE_OK;
}

}  // namespace

std::string Network::Text(bool prefix) const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(Family, Addr, buf, sizeof buf);
  std::string s(buf);
  if (prefix) s += "/" + std::to_string(Bits);
  return s;
}

bool Network::Contains(const Network& a) const {
  if (a.Family != Family) return false;
  Network m = a;
  m.Bits = Bits;
  mask(m);
  return std::memcmp(m.Addr, Addr, Family == AF_INET ? 4 : 16) == 0;
}

std::optional<Network> ParseAddress(std::string_view text) {
  std::string t(text);
  Network n;
  if (inet_pton(AF_INET, t.c_str(), n.Addr) == 1) {
    n.Family = AF_INET;
    n.Bits = 32;
    return n;
  }
  if (inet_pton(AF_INET6, t.c_str(), n.Addr) != 1) return std::nullopt;
  if (std::memcmp(n.Addr, kMapped, sizeof kMapped) == 0) {
    std::memmove(n.Addr, n.Addr + 12, 4);
    std::memset(n.Addr + 4, 0, 12);
    n.Family = AF_INET;
    n.Bits = 32;
    return n;
  }
  n.Family = AF_INET6;
  n.Bits = 128;
  return n;
}

std::optional<Network> ParsePrefix(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view bits = text.substr(slash + 1);
  // Three digits are enough for 128 and keep the sum below at 999 or less.
  if (bits.empty() || bits.size() > 3) return std::nullopt;
  int b = 0;
  for (char c : bits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    b = b * 10 + (c - '0');
  }
  // The address part is read as written: a mapped IPv4 address keeps its IPv6 prefix length.
  std::string addr(text.substr(0, slash));
  Network n;
  if (inet_pton(AF_INET, addr.c_str(), n.Addr) == 1) {
    n.Family = AF_INET;
  } else if (inet_pton(AF_INET6, addr.c_str(), n.Addr) == 1) {
    n.Family = AF_INET6;
  } else {
    return std::nullopt;
  }
  if (b > (n.Family == AF_INET ? 32 : 128)) return std::nullopt;
  n.Bits = b;
  mask(n);
  return n;
}

std::optional<Site> ParseSite(std::string_view text) {
  if (text.find_first_of(" ;,'\"") != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return std::nullopt;
  std::string t(text);
  // With no flags set, libcurl refuses text without a scheme instead of guessing one.
  if (curl_url_set(u.get(), CURLUPART_URL, t.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string scheme = part(u.get(), CURLUPART_SCHEME);
  for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https") return std::nullopt;
  std::string host = part(u.get(), CURLUPART_HOST);
  if (host.empty()) return std::nullopt;
  if (has(u.get(), CURLUPART_USER) || has(u.get(), CURLUPART_PASSWORD) || has(u.get(), CURLUPART_QUERY) ||
      has(u.get(), CURLUPART_FRAGMENT)) {
    return std::nullopt;
  }
  std::string path = part(u.get(), CURLUPART_PATH);
  if (!path.empty() && path != "/") return std::nullopt;
  // The parser keeps an empty "?" or "#" out of its parts; the text must not carry them either.
  if (t.find_first_of("?#@") != std::string::npos) return std::nullopt;
  Site s;
  for (char& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
  s.Star = host.find('*') != std::string::npos;
  s.Host = host;
  if (std::string port = part(u.get(), CURLUPART_PORT); !port.empty()) s.Host += ":" + port;
  return s;
}

}  // namespace velmora::support
