#include "store/db_open.h"

#include "base/random.h"
#include "store/db_repo.h"
#include "store/vfs.h"

namespace velmora::store {

const std::string& dbLayer() {
  static const std::string layer = kDBLayer;
  return layer;
}

base::Result<std::unique_ptr<DBStore>> openDB(const std::string& path, base::BytesView key,
                                              const std::string& login) {
  VELMORA_ASSIGN_OR_RETURN(std::unique_ptr<dbRepo> r, dbRepo::open(path, key, dbLayer(), login));
  return std::unique_ptr<DBStore>(std::move(r));
}

base::Result<std::unique_ptr<DBStore>> openMemoryDB(base::BytesView key, const std::string& login) {
  // SQLite's in-memory layer: a name beginning with "/" is one database per process, so a random
  // one is this store's alone. It has no key to take; the hexkey pragma is unknown to it and ignored.
  std::string name = "/velmora-memory-" + base::Hex(base::RandomBytes(16));
  VELMORA_ASSIGN_OR_RETURN(std::unique_ptr<dbRepo> r, dbRepo::open(name, key, "memdb", login));
  return std::unique_ptr<DBStore>(std::move(r));
}

}  // namespace velmora::store
