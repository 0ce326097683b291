// The update area of an account's home server ("/updates/" over HTTPS with the account's TLS
// settings), reached directly or through an edge relay that only passes the TCP bytes on.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "store/state.h"
#include "update/source.h"

namespace velmora::client {

// Straight to the server.
base::Result<std::shared_ptr<update::Source>> UpdateSource(const store::State& st);
// Through `edgeAddr` when it is not empty and not the server's own address; TLS still names and
// checks the server.
base::Result<std::shared_ptr<update::Source>> updateSourceVia(const store::State& st, const std::string& edgeAddr);

}  // namespace velmora::client
