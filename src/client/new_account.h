// The session over an opened account: the client shares the account's record and store, saves
// its state through the account, and erases the account's files when it obeys a wipe order.
#pragma once

#include <memory>

#include "base/result.h"
#include "store/account.h"
#include "client/client.h"

namespace velmora::client {

// `acc` must outlive the returned client.
base::Result<std::unique_ptr<Client>> NewAccount(store::Account& acc);

}  // namespace velmora::client
