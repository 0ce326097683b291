// Reading a stored line's JSON (the compact form of EncodeLine) without decoding it: whether it is
// left out of unread counts, whether it may hold a text, and its own text. The unread counts read
// every line after a read mark, so the common case must not build a Line.
//
// Stored lines have fixed key names, no nested object with an own, deleted or hidden key, and each
// flag written only when set, as `"own":true`. Inside a string value every quote is escaped, so the
// unescaped quote after `own` in that byte run can only close a key: the run is found exactly when
// the flag is set.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmora::store {

// Whether the raw JSON sets "hidden", "own" or "deleted".
bool rawFlagged(std::string_view json);
// Whether the raw JSON may hold a text that contains the needle, ASCII letters compared without
// case. A needle with bytes that JSON escapes cannot be looked for in the raw form: every line may.
bool rawMayHold(std::string_view json, std::string_view needle);
// The line's own text (the outer object's "text"), decoding the whole line only when the plain
// form does not show it.
base::Result<std::string> rawText(std::string_view json);

}  // namespace velmora::store
