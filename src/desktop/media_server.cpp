// The media path of the window's origin: "/velmora-media/<line>" answers with the plaintext of the
// line's cached attachment, decrypted chunk by chunk as the byte ranges ask, never kept on disk
// or in the web view's cache. Every other path goes on to the page's files.
#include <charconv>

#include "client/safe_name.h"
#include "desktop/app.h"
#include "media/kinds.h"
#include "media/thumbnail.h"

namespace velmora::desktop {
namespace {

constexpr std::string_view kMediaPrefix = "/velmora-media/";
constexpr size_t kSniffLen = 512;

// The plaintext of a cached copy as a response body; the copy is closed with the last reference.
class sealedBody : public BodySource {
 public:
  explicit sealedBody(std::unique_ptr<sealedFile> f) : f_(std::move(f)) {}
  uint64_t Size() const override { return f_->size(); }
  base::Result<size_t> ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    if (offset > uint64_t(INT64_MAX)) return size_t{0};
    return f_->ReadAt(out, int64_t(offset));
  }

 private:
  std::unique_ptr<sealedFile> f_;
};

std::optional<uint64_t> lineOf(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

WebHandler App::MediaHandler(WebHandler next) {
  return [this, next = std::move(next)](const WebRequest& req) -> WebResponse {
    if (!req.Path.starts_with(kMediaPrefix)) return next(req);
    if (req.Method != "GET" && req.Method != "HEAD") return WebResponse::Text(405, "method not allowed");
    const WebResponse notFound = WebResponse::Text(404, "404 page not found");
    std::optional<uint64_t> line = lineOf(std::string_view(req.Path).substr(kMediaPrefix.size()));
    if (!line) return notFound;
    auto c = client();
    if (!c.ok()) return notFound;
    client::Client::FoundAttachment f = (*c)->FindAttachment(*line);
    if (!f.Found || !cached(f.Room, f.File)) return notFound;
    auto sealed = openOriginal(f.Room, f.File);
    if (!sealed.ok()) return notFound;
    std::unique_ptr<sealedFile> file = std::move(sealed).value();

    base::Bytes head(std::min<uint64_t>(kSniffLen, file->size()));
    auto got = file->ReadAt(head, 0);
    if (!got.ok()) return notFound;
    head.resize(*got);
    media::Detected d = media::Detect(client::SafeName(f.File.Name), head);
    if (d.Kind == media::kKindImage) {
      media::SectionReader r(*file, int64_t(file->size()));
      if (!media::Config(r).ok()) d.Kind = media::kKindFile;
    }
    if (d.Kind == media::kKindFile) return WebResponse::Text(415, "unsupported media");
    touch(mediaPath(mediaDir(), f.Room, f.File.ID, ".orig"));

    WebResponse resp;
    resp.Header = {{"Content-Type", d.Type},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Content-Security-Policy", "default-src 'none'; sandbox"},
                   {"Cache-Control", "no-store"},
                   {"Accept-Ranges", "bytes"}};
    // Voice messages would be served in a seekable form of their own here once the voice module
    // converts them; until then every attachment is served as it is.
    resp.Body = std::make_shared<sealedBody>(std::move(file));
    return resp;
  };
}

}  // namespace velmora::desktop
