#include "client/db_open.h"

namespace velmora::client {

// The message database store is not built into this program yet: accounts that need it can't be
// created or opened, and say so.
base::Result<std::unique_ptr<DBStore>> openDB(const std::string&, base::BytesView) { return errNotSupported; }

}  // namespace velmora::client
