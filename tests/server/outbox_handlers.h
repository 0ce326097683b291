// The test server's send-once: with feature 0x1 on, a send (15) whose client id it already holds
// within the de-dup window is answered with the stored message instead of being stored again, and
// request 128 reports and withdraws client ids.
#pragma once

#include "server/server.h"

namespace velmora::testserver {

// Wraps the room handlers' send; installed after them.
void InstallOutboxHandlers(Server& s);

}  // namespace velmora::testserver
