// The pure rules of message changes: the reaction set, the permission rule every device applies to
// every change, the check of an incoming change, and the fold of accepted changes onto the line as
// first stored. Sorting the events first makes every arrival order give the same line.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "store/content.h"
#include "store/line.h"
#include "store/repo.h"

namespace velmora::store {

// The 16 reactions in their fixed order: the first eight are the classic set.
inline constexpr std::array<std::string_view, 16> kReactions = {
    "\xF0\x9F\x91\x8D", "\xE2\x9D\xA4\xEF\xB8\x8F", "\xF0\x9F\x98\x82", "\xF0\x9F\x98\xAE",
    "\xF0\x9F\x98\xA2", "\xF0\x9F\x99\x8F", "\xF0\x9F\x94\xA5", "\xF0\x9F\x91\x8E",
    "\xF0\x9F\x91\x8F", "\xF0\x9F\x8E\x89", "\xF0\x9F\x98\x8D", "\xF0\x9F\xA4\x94",
    "\xF0\x9F\x91\x8C", "\xF0\x9F\x92\xAF", "\xF0\x9F\x98\xA1", "\xF0\x9F\xA4\x9D"};
inline constexpr size_t kClassicReactions = 8;

// Changes may be made for 48 hours after the line was written, inclusive.
inline constexpr int64_t kChangeWindowMs = 172'800'000;
// The longest text of an edit or a transcript.
inline constexpr size_t kMaxChangeText = 32768;

bool IsReaction(std::string_view emoji);

// Whether `m` may change `line` (the line as first stored).
bool mayMutate(const Line& line, const Mutation& m);
// Whether an incoming change carried by message `carrierID` is well formed.
bool validEvent(const MutationBody& b, uint64_t carrierID);

std::vector<Reaction> addReaction(std::vector<Reaction> reactions, std::string_view emoji, std::string_view login,
                                  bool agent);
std::vector<Reaction> removeReaction(std::vector<Reaction> reactions, std::string_view emoji, std::string_view login);

// Folds `events` onto a copy of `line`; sorts `events` by (Seq, ID) first.
Line applyMutations(std::vector<Mutation>& events, const Line& line);

}  // namespace velmora::store
