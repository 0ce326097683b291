// Web links written in a message's text (beginning with a web scheme or "www."), trimmed of the
// punctuation that usually follows a link in prose, each with an address to open.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace velmora::media {

struct Link {
  std::string Text;  // as written, after trimming
  std::string URL;   // "https://" put in front of a "www." link
  friend bool operator==(const Link&, const Link&) = default;
};

void to_json(base::Json& j, const Link& l);

inline constexpr size_t kMaxLinkChars = 2048;

// Every accepted link in the order of its place in the text, duplicates included.
std::vector<Link> Links(std::string_view text);

struct cleaned {
  std::string text;
  std::string address;
  bool accepted = false;
};
cleaned cleanLink(std::string_view candidate);

}  // namespace velmora::media
