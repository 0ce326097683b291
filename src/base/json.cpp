/*
 * Parses JSON text into sorted or ordered objects through one shared template, turning the
 * parser's exceptions into error values so that callers need no try block.
 */
#include "base/json.h"

#include "base/format.h"

namespace velmora::base {

template <class J>
static Result<J> parse(std::string_view text) {
  try {
    return J::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return Errorf("base: invalid JSON: %s", std::string(e.what()));
  }
}

Result<Json> ParseJson(std::string_view text) { return parse<Json>(text); }
Result<OrderedJson> ParseOrderedJson(std::string_view text) { return parse<OrderedJson>(text); }

}  // namespace velmora::base
