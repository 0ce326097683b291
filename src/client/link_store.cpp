// Offers and downloads of file links, kept in the message database's links table.
#include "client/client.h"
#include "store/db_repo.h"

namespace velmora::client {

base::Result<std::map<std::string, base::Bytes>> Client::LinkLoad(const std::string& kind) {
  auto* r = dynamic_cast<store::linkRepo*>(repo_.get());
  if (!r) return ErrNoLinkStore;
  return r->linkLoad(kind);
}

base::Status Client::LinkSave(const std::string& kind, const std::string& id, base::BytesView v) {
  auto* r = dynamic_cast<store::linkRepo*>(repo_.get());
  if (!r) return ErrNoLinkStore;
  return r->linkSave(kind, id, v);
}

base::Status Client::LinkDelete(const std::string& kind, const std::string& id) {
  auto* r = dynamic_cast<store::linkRepo*>(repo_.get());
  if (!r) return ErrNoLinkStore;
  return r->linkDelete(kind, id);
}

}  // namespace velmora::client
