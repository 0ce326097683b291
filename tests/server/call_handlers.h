// The test server's call requests: 80 carries a sealed signal to the one device named (code 5 when
// it is not connected) and records its ring hint; 81 answers the TURN credentials of the model.
#pragma once

#include "server/server.h"

namespace velmora::testserver {

void InstallCallHandlers(Server& s);

}  // namespace velmora::testserver
