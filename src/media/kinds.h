// What kind of file an attachment is ("image", "video", "audio" or "file"), from its name, the
// type its sender declared, or its first bytes. These never fail: what is not recognised is "file".
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"

namespace velmora::media {

inline constexpr std::string_view kKindImage = "image";
inline constexpr std::string_view kKindVideo = "video";
inline constexpr std::string_view kKindAudio = "audio";
inline constexpr std::string_view kKindFile = "file";

// A kind and a media type; the type is empty for kind "file".
struct Detected {
  std::string Kind;
  std::string Type;
  friend bool operator==(const Detected&, const Detected&) = default;
};

// The lower-cased part of `name` from its last dot, when no slash follows it; else "".
std::string extensionOf(std::string_view name);
// The media type the extension table gives for the name's extension, or "".
std::string ExtensionType(std::string_view name);
// True for the five picture types the decoders read.
bool IsImageType(std::string_view type);

std::string KindOf(std::string_view type);
// For a received attachment: trusts the declared type only when name and type agree in kind.
Detected Claimed(std::string_view name, std::string_view declared);
// From the content (at most its first 512 bytes count) and, for containers, the name.
Detected Detect(std::string_view name, base::BytesView head);

}  // namespace velmora::media
