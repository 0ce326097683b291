#include "proto/timezone.h"

#include <re2/re2.h>

namespace velmora::proto {

namespace {

const RE2& zonePattern() {
  // Latin-1, so that bytes of other scripts are plain bytes outside every class and never match.
  static const RE2 pattern = [] {
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingLatin1);
    opts.set_log_errors(false);
    return RE2("^[A-Za-z][A-Za-z0-9_+\\-]*(/[A-Za-z0-9_+\\-]+){0,2}$", opts);
  }();
  return pattern;
}

}  // namespace

bool ValidTimeZone(std::string_view name) {
  if (name.size() > 64) return false;
  return RE2::FullMatch(re2::StringPiece(name.data(), name.size()), zonePattern());
}

}  // namespace velmora::proto
