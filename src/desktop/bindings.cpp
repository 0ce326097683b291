/*
 * Keeps handlers in a nested map, by object and then by method name, and turns positional JSON
 * arguments into typed values. One mutex guards the map in Register, Find and Names, so they may
 * be called from different threads. A caller looks a handler up with Find and invokes it with the
 * argument array, from which the handler picks values by index. The Arg helpers check the array
 * and its length first, then the type, and report problems as errors.
 */
#include "desktop/bindings.h"

#include <cmath>

#include "base/format.h"

namespace velmora::desktop {

void Bindings::Register(const std::string& object, const std::string& method, Method fn) {
  std::lock_guard lk(mu_);
  objects_[object][method] = std::move(fn);
}

Method Bindings::Find(const std::string& object, const std::string& method) const {
  std::lock_guard lk(mu_);
  auto o = objects_.find(object);
  if (o == objects_.end()) return {};
  auto m = o->second.find(method);
  if (m == o->second.end()) return {};
  // Returns a copy, so the handler runs without the lock and a later Register cannot replace it
  // mid-call.
  return m->second;
}

std::map<std::string, std::vector<std::string>> Bindings::Names() const {
  std::lock_guard lk(mu_);
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [obj, methods] : objects_) {
    auto& list = out[obj];
    for (const auto& [name, fn] : methods) list.push_back(name);
  }
  return out;
}

namespace {
// Indexes count from 0 and messages from 1: a missing args[0] reads "argument 1 is missing".
base::Error missing(size_t i) { return base::Errorf("argument %d is missing", int64_t(i + 1)); }
base::Error wrongType(size_t i, const char* want) {
  return base::Errorf("argument %d: want %s", int64_t(i + 1), want);
}
}  // namespace

base::Result<base::Json> Arg(const base::Json& args, size_t i) {
  if (!args.is_array() || i >= args.size()) return missing(i);
  return args[i];
}

base::Result<std::string> ArgString(const base::Json& args, size_t i) {
  if (!args.is_array() || i >= args.size()) return missing(i);
  if (!args[i].is_string()) return wrongType(i, "a string");
  return args[i].get<std::string>();
}

base::Result<int64_t> ArgInt(const base::Json& args, size_t i) {
  if (!args.is_array() || i >= args.size()) return missing(i);
  const auto& v = args[i];
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Whole numbers written as floats are accepted: 3.0 gives 3, while 3.5 is a type error. The
    // bound lies below 2^53, up to which a double holds integers exactly.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return int64_t(d);
  }
  return wrongType(i, "an integer");
}

base::Result<uint64_t> ArgUint(const base::Json& args, size_t i) {
  if (!args.is_array() || i >= args.size()) return missing(i);
  const auto& v = args[i];
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // Catches non-negative values that are stored as signed integers; negative ones fall through to
  // the type error.
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return uint64_t(v.get<int64_t>());
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d >= 0 && d == std::floor(d) && d < 9.0e15) return uint64_t(d);
  }
  return wrongType(i, "an unsigned integer");
}

base::Result<bool> ArgBool(const base::Json& args, size_t i) {
  if (!args.is_array() || i >= args.size()) return missing(i);
  if (!args[i].is_boolean()) return wrongType(i, "a boolean");
  return args[i].get<bool>();
}

base::Result<std::vector<std::string>> ArgStrings(const base::Json& args, size_t i) {
  if (!args.is_array() || i >= args.size()) return missing(i);
  std::vector<std::string> out;
  // An explicit null counts as an empty list, but an absent argument is still an error.
  if (args[i].is_null()) return out;
  if (!args[i].is_array()) return wrongType(i, "a list of strings");
  for (const auto& v : args[i]) {
    if (!v.is_string()) return wrongType(i, "a list of strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace velmora::desktop
