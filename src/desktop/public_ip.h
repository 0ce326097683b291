// Whether an address is on the public internet: the only addresses link previews may connect to.
#pragma once

#include <sys/socket.h>

#include <string>

namespace velmora::desktop {

// Address text (IPv4 dotted, or IPv6 with or without brackets); anything that is not an address is
// not public.
bool publicIP(const std::string& address);
// The same for a resolved socket address (AF_INET or AF_INET6).
bool publicIP(const sockaddr* addr);
bool loopbackIP(const sockaddr* addr);

}  // namespace velmora::desktop
