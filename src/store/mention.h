// The mention rule: whether a text calls the user by login. It lives with the stores because the
// message database keeps each room's count of unread mentions of the account's own login as lines
// arrive, and the application's views must agree with that count line by line.
#pragma once

#include <string>
#include <string_view>

#include "store/repo.h"

namespace velmora::store {

// Whether the text mentions the login: "@login" (letters without case) with no name byte
// (a-z, 0-9, "_", "-", ".") before it, and none after it except a sentence's closing ".".
bool Mentions(std::string_view text, std::string_view login);

// The part of a mention of `login` that every text `Mentions` accepts holds, ASCII letters compared
// without case: the store's cheap sieve before the whole test.
std::string mentionNeedle(std::string_view login);

// The rule for one login as a text test, marked with that login so a store that keeps the count
// for it can answer from the kept count. An empty login gives the empty test (nothing mentions).
TextTest MentionTest(const std::string& login);

}  // namespace velmora::store
