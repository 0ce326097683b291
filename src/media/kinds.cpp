/*
 * Sorts files into image, video, audio or plain file. One extension table serves twice: it maps
 * names to media types, and its type column is the list of video and audio types that KindOf
 * accepts. Claimed compares a name with a declared type, while Detect starts from the sniffed
 * content and turns to the name where the bytes leave the type open. Whatever fits nowhere ends as
 * kind "file" with an empty type.
 */
#include "media/kinds.h"

#include <array>
#include <utility>

#include "media/sniff.h"

namespace velmora::media {
namespace {

// The count must match the rows: a larger one would leave empty pairs at the end, and inTable
// would then accept an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kExtensions = {{
    {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},     {".png", "image/png"},
    {".gif", "image/gif"},   {".webp", "image/webp"},     {".bmp", "image/bmp"},
    {".mp4", "video/mp4"},   {".m4v", "video/mp4"},       {".mov", "video/quicktime"},
    {".webm", "video/webm"}, {".mp3", "audio/mpeg"},      {".m4a", "audio/mp4"},
    {".aac", "audio/aac"},   {".ogg", "audio/ogg"},       {".oga", "audio/ogg"},
    {".opus", "audio/ogg"},  {".wav", "audio/wav"},       {".flac", "audio/flac"},
    {".weba", "audio/webm"},
}};

bool inTable(std::string_view type) {
  for (const auto& [ext, t] : kExtensions) {
    if (t == type) return true;
  }
  return false;
}

}  // namespace

std::string extensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  // A slash after the last dot puts the dot in a directory name, as in "dir.d/file".
  if (name.find('/', dot) != std::string_view::npos) return "";
  std::string ext(name.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string ExtensionType(std::string_view name) {
  std::string ext = extensionOf(name);
  if (ext.empty()) return "";
  for (const auto& [e, t] : kExtensions) {
    if (e == ext) return std::string(t);
  }
  return "";
}

bool IsImageType(std::string_view type) {
  return type == "image/jpeg" || type == "image/png" || type == "image/gif" ||
         type == "image/webp" || type == "image/bmp";
}

std::string KindOf(std::string_view type) {
  // Pictures are held to the fixed list, so "image/svg+xml" is a file.
  if (IsImageType(type)) return std::string(kKindImage);
  // The prefix alone is not enough: "video/x-matroska" is missing from the table and so is a file.
  if (type.starts_with("video/") && inTable(type)) return std::string(kKindVideo);
  if (type.starts_with("audio/") && inTable(type)) return std::string(kKindAudio);
  return std::string(kKindFile);
}

Detected Claimed(std::string_view name, std::string_view declared) {
  std::string ext = ExtensionType(name);
  // Only the kinds have to agree, and the declared type is the one kept: "a.jpg" declared as
  // "image/png" stays "image/png".
  if (ext.empty() || !inTable(declared) || KindOf(ext) != KindOf(declared)) {
    return {std::string(kKindFile), ""};
  }
  return {KindOf(declared), std::string(declared)};
}

Detected Detect(std::string_view name, base::BytesView head) {
  std::string sniffed = SniffContentType(head);
  // Drops parameters, so "text/plain; charset=utf-8" is compared as "text/plain".
  if (size_t semi = sniffed.find(';'); semi != std::string::npos) sniffed.resize(semi);
  const std::string ext = ExtensionType(name);
  const std::string extKind = ext.empty() ? std::string(kKindFile) : KindOf(ext);

  // For pictures the content wins over the name, so a PNG called "photo.jpg" is reported as
  // "image/png".
  if (IsImageType(sniffed)) return {std::string(kKindImage), sniffed};
  if (sniffed == "video/mp4") {
    // M4A and QuickTime files can sniff as MP4, so the name decides between them; other names get
    // "video/mp4".
    if (ext == "audio/mp4" || ext == "video/quicktime") return {extKind, ext};
    return {std::string(kKindVideo), "video/mp4"};
  }
  if (sniffed == "video/webm") {
    if (ext == "audio/webm") return {std::string(kKindAudio), ext};
    return {std::string(kKindVideo), "video/webm"};
  }
  if (sniffed == "audio/mpeg" || sniffed == "audio/wave" || sniffed == "application/ogg") {
    // An audio name keeps its own type even if the bytes suggest another, so WAVE data called
    // "song.ogg" is "audio/ogg". A video name does not turn audio content into video.
    if (extKind == kKindAudio) return {std::string(kKindAudio), ext};
    if (sniffed == "audio/mpeg") return {std::string(kKindAudio), "audio/mpeg"};
    if (sniffed == "audio/wave") return {std::string(kKindAudio), "audio/wav"};
    return {std::string(kKindAudio), "audio/ogg"};
  }
  if (sniffed == "application/octet-stream") {
    // For unrecognised binary data the name is believed for audio and video, but not for pictures,
    // whose formats would have been recognised above.
    if (extKind == kKindAudio || extKind == kKindVideo) return {extKind, ext};
  }
  return {std::string(kKindFile), ""};
}

}  // namespace velmora::media
