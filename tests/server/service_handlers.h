// The test server as the server's chat-bot and support services: requests 192, 194, 208 and 210,
// answered by in-process services whose accounts (role 3) are ordinary users of the world, and
// the bot's membership in the rooms it is switched on for (request 108).
#pragma once

#include <string>

#include "server/server.h"

namespace velmora::testserver {

void InstallServiceHandlers(Server& s);
// An invite for a device of the bot's ("bot") or the support service's ("support") account, made
// with the account when it does not exist yet, so that a test can drive the account as a client.
std::string ServiceAccountInvite(Server& s, const std::string& which);
// The service's public X25519 key.
base::Bytes ServiceKey(Server& s, const std::string& which);

}  // namespace velmora::testserver
