// The test server's relay of file-link sessions: 240 (terms), 241 (open toward a peer device of
// the same room), 242 (one frame to the other end, paced by a token bucket per session) and 244
// (close), all refused with code 4 while the server does not announce feature 0x1000. When one
// end's connection drops, the other end is told with a pushed 244.
#pragma once

#include "server/server.h"

namespace velmora::testserver {

void InstallLinkHandlers(Server& s);

}  // namespace velmora::testserver
