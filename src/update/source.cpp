/*
 * Opens named files below a base location, a folder or an https URL, and hands each back as a
 * Reader. NewSource picks the kind once from the location text; after that both Open methods
 * refuse an unsafe name before touching the disk or the network. The folder source reads through
 * fileReader, which owns the descriptor, while the https source builds a URL, sends it through its
 * shared client and returns the response body as the stream. A missing file wraps ErrNotExist in
 * both cases, so callers can test for it without knowing the source.
 */
#include "update/source.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "update/manifest.h"
#include "update/os_error.h"

namespace velmora::update {
namespace {

base::Error unsafePath(std::string_view name) {
  return base::Errorf("update: unsafe path %q", name);
}

// Go's path.Clean for the absolute, "/"-separated paths of a URL.
std::string cleanURLPath(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Takes one part per round: "/updates//a/../b" gives "updates", then "a", which ".." removes,
  // then "b", so the result is "/updates/b". After the last part start becomes p.size() + 1, which
  // ends the loop.
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view part = p.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root has nothing to remove and is dropped, so the result cannot climb above
      // "/".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    out += "/";
    out += part;
  }
  return out.empty() ? "/" : out;
}

// Owns one libcurl URL handle for the length of a scope, so early returns free it too.
struct urlHandle {
  CURLU* u = curl_url();
  ~urlHandle() { curl_url_cleanup(u); }
  std::string get(CURLUPart part) const {
    char* s = nullptr;
    std::string out;
    // libcurl allocates the text, so it is copied and released with curl_free. A part that is
    // absent or cannot be read comes back as an empty string.
    if (curl_url_get(u, part, &s, 0) == CURLUE_OK && s) {
      out = s;
      curl_free(s);
    }
    return out;
  }
};

}  // namespace

fileReader::~fileReader() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<size_t> fileReader::Read(std::span<uint8_t> buf) {
  while (true) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    // A signal may interrupt the read before any data arrives; that is no failure, so the call is
    // repeated.
    if (errno != EINTR) return osError("read", path_, errno);
  }
}

base::Result<std::unique_ptr<Reader>> DirSource::Open(const base::Context&,
                                                      std::string_view name) {
  if (!safeRelPath(name)) return unsafePath(name);
  // An empty folder means the current one. Without the "." the added slash would turn
  // "latest.json" into "/latest.json" at the root.
  std::string path(Dir.empty() ? std::string_view(".") : std::string_view(Dir));
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osError("open", path, errno);
  return std::unique_ptr<Reader>(std::make_unique<fileReader>(fd, path));
}

base::Result<std::unique_ptr<Reader>> httpSource::Open(const base::Context& ctx,
                                                       std::string_view name) {
  if (!safeRelPath(name)) return unsafePath(name);
  urlHandle url;
  if (curl_url_set(url.u, CURLUPART_URL, Base.c_str(), 0) != CURLUE_OK) {
    return base::Errorf("update: bad base URL %q", Base);
  }
  std::string basePath = url.get(CURLUPART_PATH);
  std::string joined = basePath;
  // Base usually ends with a slash already, so this can give "/updates//latest.json"; cleanURLPath
  // folds it to "/updates/latest.json".
  joined.append("/").append(name);
  std::string path = cleanURLPath(joined);
  curl_url_set(url.u, CURLUPART_PATH, path.c_str(), 0);
  // A query or fragment in the base URL belongs to that URL, not to the file, so neither is
  // carried over.
  curl_url_set(url.u, CURLUPART_QUERY, nullptr, 0);
  curl_url_set(url.u, CURLUPART_FRAGMENT, nullptr, 0);
  std::string target = url.get(CURLUPART_URL);

  HTTPRequest req;
  req.URL = target;
  VELMORA_ASSIGN_OR_RETURN(HTTPResponse resp, Client->Do(ctx, req));
  if (resp.StatusCode == 200) return std::move(resp.Body);
  if (resp.StatusCode == 404) return base::Errorf("update: %s: %w", target, ErrNotExist);
  return base::Errorf("update: %s: %s", target, resp.Status);
}

base::Result<std::shared_ptr<Source>> NewSource(std::string_view location,
                                                std::shared_ptr<HttpClient> client) {
  if (location.find("://") == std::string_view::npos) {
    return std::shared_ptr<Source>(std::make_shared<DirSource>(std::string(location)));
  }
  urlHandle url;
  std::string loc(location);
  // The flag lets libcurl parse schemes it does not support, so such a URL reaches the https check
  // below and gets its clearer message.
  if (CURLUcode rc = curl_url_set(url.u, CURLUPART_URL, loc.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return base::Errorf("parse %q: %s", location, curl_url_strerror(rc));
  }
  if (url.get(CURLUPART_SCHEME) != "https") {
    return base::Errorf("update: %s: only https is allowed", location);
  }
  std::string path = url.get(CURLUPART_PATH);
  // The slash marks the last segment as a folder: ".../updates" is stored as ".../updates/".
  if (path.empty() || path.back() != '/') {
    path += "/";
    curl_url_set(url.u, CURLUPART_PATH, path.c_str(), 0);
  }
  if (!client) client = HTTPClient(nullptr);
  return std::shared_ptr<Source>(std::make_shared<httpSource>(url.get(CURLUPART_URL), client));
}

}  // namespace velmora::update
