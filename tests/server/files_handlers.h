// The test server's stored files: requests 48 (create), 50 (one sealed chunk up), 51 (one chunk
// down), 52 (state) and 53 (downloaded); a file it no longer holds is answered with code 5.
#pragma once

#include "server/server.h"

namespace velmora::testserver {

void InstallFileHandlers(Server& s);

}  // namespace velmora::testserver
