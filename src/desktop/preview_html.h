// Reading a page's head for its preview card: a small HTML tokenizer (tag and attribute names in
// lower case, character references decoded, raw-text elements taken whole) and the walk that keeps
// the meta keys and the title text, stopping where the body starts.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::desktop {

struct htmlToken {
  enum Kind { End, Error, Text, StartTag, EndTag, SelfClosing, Comment, Doctype };
  Kind kind = End;
  std::string name;  // tags: lower case
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string text;  // text and comments
};

class htmlTokenizer {
 public:
  explicit htmlTokenizer(std::string_view in) : in_(in) {}
  // The next token; End at the end of the input, Error for a tag the input ends inside.
  htmlToken next();

 private:
  htmlToken tag(bool end);
  htmlToken rawText();

  std::string_view in_;
  size_t pos_ = 0;
  std::string raw_;  // the element whose text comes next as one token, up to its end tag
};

// The meta table (first occurrence of each key wins) and the title text of a page.
struct pageHead {
  std::map<std::string, std::string> meta;
  std::string title;
};
pageHead parsePreview(std::string_view utf8);

// Character references in text and attribute values.
std::string decodeEntities(std::string_view s);

}  // namespace velmora::desktop
