// Link previews: a page's title, description and site name, fetched by this device from public
// internet addresses only, and kept for the process's life in a small cache of the last 256 links.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "desktop/preview_html.h"

namespace velmora::desktop {

inline const base::Error ErrPreviewOff = base::Error::New("предпросмотр ссылок выключен в настройках");
inline const base::Error ErrPreviewScheme = base::Error::New("предпросмотр только для адресов http и https");
inline const base::Error ErrPreviewLocal = base::Error::New("адрес в локальной сети: предпросмотр не загружается");
inline const base::Error ErrPreviewNoAnswer = base::Error::New("сайт не ответил");
inline const base::Error ErrPreviewNothing = base::Error::New("у страницы нет описания");

struct Preview {
  std::string URL;
  std::string Site;
  std::string Title;
  std::string Description;
  base::OrderedJson ToJson() const;
  bool operator==(const Preview&) const = default;
};

// The time limits and caps of one exchange.
struct previewLimits {
  std::chrono::milliseconds total{8000};    // connection, redirects, headers and body
  std::chrono::milliseconds connect{5000};  // each connection, TLS handshake included
  std::chrono::milliseconds headers{5000};  // from the request sent to the end of the response head
  size_t headerBytes = 65536;
  size_t bodyBytes = 524288;
};

// For tests: the test site's certificate authority (in place of the system's), names mapped to
// addresses, and the loopback site let through. With a seam set, names that are not mapped are
// never resolved and any address that is not loopback is refused, so no packet leaves the machine.
struct previewSeam {
  std::string CAFile;
  std::vector<std::string> Resolve;  // "host:port:address", as curl takes them
  bool AllowLoopback = false;
  previewLimits Limits;
};

// The preview client: one for the process, a fresh connection for every request.
class previewClient {
 public:
  explicit previewClient(std::optional<previewSeam> seam = std::nullopt);
  // The page at `url` (already checked to be http or https with a host and no user information).
  base::Result<Preview> fetchPreview(const std::string& url) const;

 private:
  std::optional<previewSeam> seam_;
};

// The URL in normal form when it may be previewed: it parses, its scheme is http or https, it has a
// host and no user information.
base::Result<std::string> previewKey(const std::string& url);
// The card from a page's head and the address it came from.
Preview finishPreview(const pageHead& head, const std::string& finalURL);

class previewCacheT {
 public:
  std::optional<Preview> get(const std::string& key);
  // A new key goes to the end of the order; storing an existing key replaces its preview in place.
  void put(const std::string& key, const Preview& p);

 private:
  static constexpr size_t kMax = 256;
  std::mutex mu;
  std::map<std::string, Preview> items;
  std::deque<std::string> order;
};

}  // namespace velmora::desktop
