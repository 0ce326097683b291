// Invites of the test server (request 24): plain invites by role, and family invites held for one
// login whose new member joins the invite's rooms at registration.
#pragma once

#include <cstdint>
#include <vector>

#include "server/model.h"
#include "server/server.h"

namespace velmora::testserver {

// Installs 24 in place of the plain handler; the server does so after the room handlers.
void InstallFamilyHandlers(Server& s);
// Makes `user` a member of each of the rooms that still exist (a new epoch for each it joins).
void JoinInviteRooms(World& w, uint64_t user, const std::vector<uint64_t>& rooms);

}  // namespace velmora::testserver
