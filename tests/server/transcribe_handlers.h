// The test server as the server's transcription service (requests 160, 163, 165 and the pushed
// result 162) and the room switch's rule "transcribe_admins_only" on request 108.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "server/server.h"

namespace velmora::testserver {

void InstallTranscribeHandlers(Server& s);
// The service's public X25519 key (made on first use).
base::Bytes TranscribeServiceKey(Server& s);
// A transcript sealed by the service to `device`, as push 162 carries it.
base::Bytes SealFromService(Server& s, uint64_t device, std::string_view text);

}  // namespace velmora::testserver
