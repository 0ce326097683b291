// The text rules of search, shared by both stores and by the search index: normalisation (lower
// case, ё as е), query words, the attachment kind of a line, the link pattern, and the match of a
// line against a query.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/line.h"
#include "store/repo.h"

namespace velmora::store {

// Words shorter than this many code points can't use the full-text index.
inline constexpr size_t kMinIndexedWord = 3;

// Lower case by the Unicode rules; bytes that are not UTF-8 stay as they are.
std::string lowerText(std::string_view s);
// lowerText, and ё/Ё read as е.
std::string normText(std::string_view s);
std::vector<std::string> queryWords(std::string_view text);
std::string attachmentKind(const Line& l);
bool hasLink(std::string_view text);
size_t runeCount(std::string_view s);

bool matchWords(const Line& l, const std::vector<std::string>& words);
bool matchKind(const Line& l, std::string_view kind);
bool matchQuery(const Line& l, const SearchQuery& q, const std::vector<std::string>& words);
// Newest first; equal times by room ascending, then by line id descending.
void sortFound(std::vector<Found>& hits);

}  // namespace velmora::store
