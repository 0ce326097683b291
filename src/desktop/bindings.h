// The registry of objects bound to the page: object name ("App", "Calls", "System", "Updates") ->
// method name -> handler. A handler takes the JSON array of the call's arguments; a failure's text is
// what the page's promise rejects with. The window reads the registry when it builds its start-up
// script, so everything is registered before the window runs.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace velmora::desktop {

using Method = std::function<base::Result<base::Json>(const base::Json& args)>;

class Bindings {
 public:
  // Adds or replaces one method.
  void Register(const std::string& object, const std::string& method, Method fn);
  // The handler, or an empty function when the object has no such method.
  Method Find(const std::string& object, const std::string& method) const;
  // Object name -> its method names, sorted.
  std::map<std::string, std::vector<std::string>> Names() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, Method>> objects_;
};

// Argument helpers for handlers: a missing or mistyped argument is a plain error, never a throw.
base::Result<std::string> ArgString(const base::Json& args, size_t i);
base::Result<int64_t> ArgInt(const base::Json& args, size_t i);
base::Result<uint64_t> ArgUint(const base::Json& args, size_t i);
base::Result<bool> ArgBool(const base::Json& args, size_t i);
base::Result<base::Json> Arg(const base::Json& args, size_t i);
base::Result<std::vector<std::string>> ArgStrings(const base::Json& args, size_t i);

// What a handler of a call without a value answers: null, or the failure.
inline base::Result<base::Json> Done(const base::Status& st) {
  if (!st.ok()) return st.error();
  return base::Json();
}
// A list of records as a JSON array (never null).
template <class T>
base::Json ListJson(const std::vector<T>& v) {
  base::Json out = base::Json::array();
  for (const auto& x : v) out.push_back(base::Json(x.ToJson()));
  return out;
}

}  // namespace velmora::desktop
