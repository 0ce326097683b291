// The test server's rooms and message relay: requests 9–12, 15, 18, 20, 22, 24 and 26, with
// pushes 13, 17 and 19 to the member devices. Message bodies are relayed as the sealed bytes
// they arrive as.
#pragma once

#include <cstdint>

#include "proto/session.h"
#include "server/model.h"
#include "server/server.h"

namespace velmora::testserver {

// Installs the handlers; the server does so at start.
void InstallRoomHandlers(Server& s);
// The room as members see it: every member with their current devices.
proto::Room RoomView(const World& w, uint64_t room);
// Pushes the room's current view (push 13) to every device of its members.
void PushRoom(Server& s, uint64_t room);
// Pushes the current view of every room that user `user` is a member of to every device of
// those rooms' members but `except`, as after a change of that user's devices.
void PushRoomsOf(Server& s, uint64_t user, uint64_t except = 0);
// Moves device `device` to the user with login `login`, as another device of that user; the
// user it was registered under is removed. True when both exist.
bool MoveDevice(Server& s, uint64_t device, const std::string& login);

}  // namespace velmora::testserver
