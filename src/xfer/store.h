// Where the engine keeps its offers and downloads: the account's links table, rows of a kind
// ("offer" or "get") under an id, each holding a record's JSON. The messenger client fills it.
#pragma once

#include <map>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace velmora::xfer {

class Store {
 public:
  virtual ~Store() = default;
  virtual base::Result<std::map<std::string, base::Bytes>> LinkLoad(const std::string& kind) = 0;
  virtual base::Status LinkSave(const std::string& kind, const std::string& id, base::BytesView v) = 0;
  virtual base::Status LinkDelete(const std::string& kind, const std::string& id) = 0;
};

}  // namespace velmora::xfer
