// A page's bytes as UTF-8, by the HTML encoding-sniffing order: byte-order mark, the
// Content-Type charset, a charset declared in the first 1,024 bytes, UTF-8 when those bytes are
// valid non-ASCII UTF-8, else windows-1252. Labels are read by the WHATWG encoding table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::desktop {

// The canonical WHATWG name of an encoding label ("cp1251" -> "windows-1251"), none when the
// label is unknown.
std::optional<std::string> encodingOfLabel(std::string_view label);
// The charset parameter of a Content-Type value ("" when none).
std::string charsetParam(std::string_view contentType);
// The encoding the page declares in a meta tag among `head`'s bytes, none when it declares none.
std::optional<std::string> declaredCharset(std::string_view head);
// The whole body in UTF-8; none when it is empty or its encoding cannot be decoded.
std::optional<std::string> pageToUTF8(std::string_view body, std::string_view contentType);

}  // namespace velmora::desktop
