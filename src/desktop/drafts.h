// Drafts as the page keeps them, their short previews for the room list, and the staged copies of
// pasted files: sealed under a key that lives only in the account's encrypted state, in a folder
// next to the state file, named by their id and never by a path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "store/state_records.h"

namespace velmora::desktop {

inline constexpr size_t kMaxDraftText = 65536;
inline constexpr size_t kMaxPaste = size_t(64) << 20;
inline constexpr std::string_view kStagedPrefix = "staged:";

// The room list's line for a draft.
std::string draftPreview(const store::Draft& d);
// The id a draft file's path names as a staged copy, or "" when it names none (also for anything
// that is not an id of ours, so no path can be made from it).
std::string stagedID(std::string_view path);
// The name a paste without a usable name gets: "вставка-" + local date and time + an extension by type.
std::string pasteName(const std::string& mime, int64_t unixMs);

}  // namespace velmora::desktop
