// The test server's administration requests (96–123, 176–179) over its in-memory model, with
// the server's role checks and refusal texts. A level-2 panic hands the signed wipe order to
// every other open session as push 121.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "server/server.h"

namespace velmora::testserver {

// Installs the handlers; the server does so at start.
void InstallAdminHandlers(Server& s);

// Makes user `agent` an agent (role 3) owned by user `owner`.
void MakeAgent(Server& s, uint64_t agent, uint64_t owner);

}  // namespace velmora::testserver
