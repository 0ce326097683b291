/*
 * Classifies an attachment by its name and first bytes, then reads further only for pictures and
 * MP4-family media. Each later step may fail without failing the whole: its fields just keep their
 * defaults.
 */
#include "media/probe.h"

#include "media/kinds.h"
#include "media/mp4_duration.h"
#include "media/sniff.h"
#include "media/thumbnail.h"

namespace velmora::media {

ProbeResult Probe(ReaderAt& r, int64_t size, std::string_view name) {
  base::Bytes head(kSniffLen);
  size_t got = 0;
  // A read may return fewer bytes than asked, so it repeats until the buffer is full, the data
  // ends or an error occurs.
  while (got < head.size()) {
    auto n = r.ReadAt(std::span<uint8_t>(head).subspan(got), static_cast<int64_t>(got));
    if (!n.ok() || *n == 0) break;
    got += *n;
  }
  head.resize(got);

  const Detected d = Detect(name, head);
  ProbeResult out;
  out.Kind = d.Kind;
  out.Mime = d.Type;
  if (d.Kind == kKindImage) {
    SectionReader section(r, size);
    if (auto thumb = Thumbnail(section, kInlineThumbSide, kInlineThumbMaxBytes); thumb.ok()) {
      out.Thumb = std::move(thumb->Jpeg);
      out.Width = thumb->Width;
      out.Height = thumb->Height;
    } else if (section.Seek(0).ok()) {
      // Thumbnail has moved the position, so the header is read again from the start.
      if (auto cfg = Config(section); cfg.ok()) {
        out.Width = cfg->Width;
        out.Height = cfg->Height;
      }
    }
  } else if ((d.Kind == kKindAudio || d.Kind == kKindVideo) &&
             (d.Type == "video/mp4" || d.Type == "video/quicktime" || d.Type == "audio/mp4")) {
    if (auto ms = MP4Duration(r, size); ms.ok()) out.Duration = static_cast<int64_t>(*ms);
  }
  return out;
}

}  // namespace velmora::media
