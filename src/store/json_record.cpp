/*
 * Copies a JSON value recursively into the ordered kind, choosing by type so that signed, unsigned
 * and floating numbers each keep their kind.
 */
#include "store/json_record.h"

namespace velmora::store {

base::OrderedJson ToOrdered(const base::Json& j) {
  switch (j.type()) {
    case base::Json::value_t::object: {
      base::OrderedJson o = base::OrderedJson::object();
      // Members are added in the order the source iterates them; an order lost when the source was
      // parsed does not come back.
      for (auto it = j.begin(); it != j.end(); ++it) base::AddNewMember(o, it.key(), ToOrdered(it.value()));
      return o;
    }
    case base::Json::value_t::array: {
      base::OrderedJson a = base::OrderedJson::array();
      for (const auto& x : j) a.push_back(ToOrdered(x));
      return a;
    }
    case base::Json::value_t::string:
      return j.get<std::string>();
    case base::Json::value_t::boolean:
      return j.get<bool>();
    case base::Json::value_t::number_unsigned:
      return j.get<uint64_t>();
    case base::Json::value_t::number_integer:
      return j.get<int64_t>();
    case base::Json::value_t::number_float:
      return j.get<double>();
    // Null lands here, as does any kind not listed above.
    default:
      return nullptr;
  }
}

}  // namespace velmora::store
