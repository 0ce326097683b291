#include "store/db_open.h"

#include "store/db_repo.h"
#include "store/vfs.h"

namespace velmora::store {

const std::string& dbLayer() {
  static const std::string layer = kDBLayer;
  return layer;
}

base::Result<std::unique_ptr<DBStore>> openDB(const std::string& path, base::BytesView key) {
  VELMORA_ASSIGN_OR_RETURN(std::unique_ptr<dbRepo> r, dbRepo::open(path, key, dbLayer()));
  return std::unique_ptr<DBStore>(std::move(r));
}

}  // namespace velmora::store
