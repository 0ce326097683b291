/*
 * Fetches a web page and condenses its head into a preview with a title, a description and a site
 * name. fetchPreview makes the requests one by one and follows redirects itself, so each new
 * target passes the URL checks before a connection is tried. All requests of one fetch share an
 * exchange, through which the curl callbacks apply the limits and tell why a transfer was stopped.
 * The body is then converted to UTF-8, parsed and handed to finishPreview. The cache at the end
 * stands apart: fetchPreview neither reads nor fills it.
 */
#include "desktop/link_preview.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>

#include "desktop/line_views.h"
#include "desktop/preview_charset.h"
#include "desktop/public_ip.h"

namespace velmora::desktop {

namespace {

using steady = std::chrono::steady_clock;

constexpr int kMaxRequests = 3;  // the first one and at most two redirects

// Both previewKey and the previewClient constructor call this, so whichever comes first sets curl
// up; call_once makes simultaneous callers wait until that is done.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct urlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using urlPtr = std::unique_ptr<CURLU, urlDeleter>;
struct easyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct slistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// curl allocates the string, so it is copied and then freed with curl_free. A missing part and a
// failure both give "".
std::string part(CURLU* u, CURLUPart which) {
  char* p = nullptr;
  if (curl_url_get(u, which, &p, 0) != CURLUE_OK || !p) return "";
  std::string out = p;
  curl_free(p);
  return out;
}

// Changes ASCII letters alone, whatever the locale, so the bytes of UTF-8 text stay as they are.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return s;
}

// What the callbacks of one request see and tell.
struct exchange {
  // Points at the client's own seam, so the client must outlive the exchange.
  const std::optional<previewSeam>* seam = nullptr;
  previewLimits limits;
  // Set once for the whole fetch; redirects do not extend it.
  steady::time_point deadline;
  std::optional<steady::time_point> sentAt;  // the request head went out
  bool headDone = false;
  bool refusedLocal = false;   // a connection would have gone to a non-public address
  bool refusedOutside = false;  // a test build was about to leave the machine
  bool headTooLarge = false;
  bool timedOut = false;
  size_t headBytes = 0;
  std::string body;
  bool bodyFull = false;
};

// curl calls this with the resolved address just before connecting, so a harmless-looking name
// that leads to a private address is still refused. Without a seam, public addresses pass. With
// one, loopback passes if AllowLoopback is set, and public addresses are refused as outside the
// machine.
curl_socket_t openSocket(void* data, curlsocktype, curl_sockaddr* a) {
  auto* x = static_cast<exchange*>(data);
  const sockaddr* sa = &a->addr;
  const auto& seam = *x->seam;
  bool allowed;
  if (seam && loopbackIP(sa)) {
    allowed = seam->AllowLoopback;
    if (!allowed) x->refusedLocal = true;
  } else if (!publicIP(sa)) {
    allowed = false;
    x->refusedLocal = true;
  } else if (seam) {
    allowed = false;
    x->refusedOutside = true;
  } else {
    allowed = true;
  }
  // curl takes this as a failed connection and may try the host's next address; the flags tell
  // request why it failed.
  if (!allowed) return CURL_SOCKET_BAD;
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

int onDebug(CURL*, curl_infotype type, char*, size_t, void* data) {
  auto* x = static_cast<exchange*>(data);
  // A request head has just gone out: the wait for the response head starts now, and its byte
  // count starts from zero.
  if (type == CURLINFO_HEADER_OUT) {
    x->sentAt = steady::now();
    x->headDone = false;
    x->headBytes = 0;
  }
  return 0;
}

size_t onHeader(char* p, size_t size, size_t n, void* data) {
  auto* x = static_cast<exchange*>(data);
  size_t len = size * n;
  x->headBytes += len;
  if (x->headBytes > x->limits.headerBytes) {
    x->headTooLarge = true;
    // Returning a count other than len makes curl abort the transfer, which request reports as no
    // answer.
    return 0;
  }
  // A bare CRLF line ends the response head and so stops the head timer in onProgress.
  if (len == 2 && p[0] == '\r' && p[1] == '\n') x->headDone = true;
  return len;
}

size_t onBody(char* p, size_t size, size_t n, void* data) {
  auto* x = static_cast<exchange*>(data);
  size_t len = size * n;
  // The body never grows past bodyBytes, so this cannot wrap. With a limit of 100 and 90 bytes
  // held, a chunk of 30 adds 10 and ends the transfer.
  size_t room = x->limits.bodyBytes - x->body.size();
  x->body.append(p, std::min(len, room));
  if (len >= room) {
    x->bodyFull = true;
    return 0;  // enough read: the transfer ends here
  }
  return len;
}

int onProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<exchange*>(data);
  auto now = steady::now();
  // Two limits: the deadline of the whole fetch, and the wait for the response head, which runs
  // from sentAt until headDone. A non-zero return makes curl abort.
  bool late = now > x->deadline || (x->sentAt && !x->headDone && now - *x->sentAt > x->limits.headers);
  if (late) x->timedOut = true;
  return late ? 1 : 0;
}

struct answer {
  long status = 0;
  std::string contentType;
  std::string location;  // a redirect's target, absolute
};

// One request of the exchange, on a connection of its own.
base::Result<answer> request(const std::string& url, exchange& x) {
  std::unique_ptr<CURL, easyDeleter> h(curl_easy_init());
  if (!h) return ErrPreviewNoAnswer;
  CURL* c = h.get();
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(x.deadline - steady::now());
  // Must come before the timeout is set, because curl reads a timeout of 0 as no limit at all.
  if (left.count() <= 0) return ErrPreviewNoAnswer;
  std::unique_ptr<curl_slist, slistDeleter> headers;
  for (const char* line : {"Accept: text/html,application/xhtml+xml", "Accept-Language: ru,en;q=0.8"}) {
    // The append returns the list's head, so ownership is released for the call and taken back
    // with the result. curl does not copy the list, which therefore has to live until the transfer
    // is over.
    headers.reset(curl_slist_append(headers.release(), line));
  }
  std::unique_ptr<curl_slist, slistDeleter> resolve;
  const auto& seam = *x.seam;
  if (seam) {
    for (const auto& r : seam->Resolve) resolve.reset(curl_slist_append(resolve.release(), r.c_str()));
  }
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects go back to fetchPreview, which checks the target first.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty string turns off proxies, those from environment variables included. Through a proxy,
  // openSocket would see the proxy's address instead of the site's.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/5.0");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(left.count()));
  // Connecting may not outlast the fetch: with 800 ms left and a larger connect limit, 800 is
  // used.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::min(left, x.limits.connect).count()));
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, openSocket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &x);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  // Progress calls are off by default, and without them onProgress would never run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
  // The debug hook only marks when the request head went out, for the response-head limit.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, onDebug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &x);
  if (seam) {
    curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
    if (!seam->CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, seam->CAFile.c_str());
  }
  // The exchange is reused after a redirect, so the redirect's own body must not end up in front
  // of the page's text.
  x.body.clear();
  x.bodyFull = false;
  x.sentAt.reset();
  CURLcode rc = curl_easy_perform(c);
  if (x.refusedOutside) return base::Error::New("preview: a test build refused an address outside this machine");
  // onBody stops a long page by refusing data, which curl reports as a write error; with bodyFull
  // set that counts as success, and the part already read is used.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && x.bodyFull)) {
    if (x.refusedLocal && rc == CURLE_COULDNT_CONNECT) return ErrPreviewLocal;
    return ErrPreviewNoAnswer;
  }
  answer a;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
  char* ct = nullptr;
  // This string and the redirect target below belong to the handle, so they are copied before it
  // is freed on return.
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) a.contentType = ct;
  char* loc = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc) a.location = loc;
  return a;
}

// A test build resolves only the names its seam maps, and addresses written out.
bool mappedForTests(const std::optional<previewSeam>& seam, const std::string& url) {
  if (!seam) return true;
  urlPtr u(curl_url());
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  std::string host = lower(part(u.get(), CURLUPART_HOST));
  std::string port = part(u.get(), CURLUPART_PORT);
  if (port.empty()) port = lower(part(u.get(), CURLUPART_SCHEME)) == "https" ? "443" : "80";
  // A bracketed host or one of digits and dots is an address, with no name to look up; openSocket
  // still judges it.
  if (!host.empty() && (host.front() == '[' || std::all_of(host.begin(), host.end(), [](char ch) {
                          return (ch >= '0' && ch <= '9') || ch == '.';
                        }))) {
    return true;
  }
  for (const auto& r : seam->Resolve) {
    if (lower(r).rfind(host + ":" + port + ":", 0) == 0) return true;
  }
  return false;
}

std::string hostOf(const std::string& url) {
  urlPtr u(curl_url());
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
  std::string host = part(u.get(), CURLUPART_HOST);
  // IPv6 hosts come in brackets, which are dropped for display: "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

// The order of the keys is their priority. clip serves here only to tell whether a value is blank;
// the text is returned uncut, and the caller applies its own length.
std::string firstNonBlank(const std::map<std::string, std::string>& meta, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    auto it = meta.find(k);
    if (it == meta.end()) continue;
    std::string v = clip(it->second, std::numeric_limits<size_t>::max());
    if (!v.empty()) return it->second;
  }
  return "";
}

}  // namespace

base::OrderedJson Preview::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["url"] = URL;
  j["site"] = Site;
  j["title"] = Title;
  // An empty description is left out, while the other three keys are always written.
  if (!Description.empty()) j["description"] = Description;
  return j;
}

// Accepts http and https URLs that have a host and no user information, and returns the URL as the
// parser writes it. fetchPreview also runs each redirect target through it.
base::Result<std::string> previewKey(const std::string& url) {
  globalInit();
  urlPtr u(curl_url());
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return ErrPreviewScheme;
  std::string scheme = lower(part(u.get(), CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") return ErrPreviewScheme;
  if (part(u.get(), CURLUPART_HOST).empty()) return ErrPreviewScheme;
  if (!part(u.get(), CURLUPART_USER).empty() || !part(u.get(), CURLUPART_PASSWORD).empty()) return ErrPreviewScheme;
  // The authority as written: an empty one ("http:///path") has no host, whatever the parser
  // makes of the path, and an empty user part ("http://@host/") is user information too.
  size_t slashes = url.find("//");
  if (slashes == std::string::npos) return ErrPreviewScheme;
  std::string rest = url.substr(slashes + 2);
  // The authority ends at the first slash, question mark, hash or backslash, so an "@" later in
  // the path does not cause a refusal.
  std::string authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (authority.empty() || authority.find('@') != std::string::npos) return ErrPreviewScheme;
  return part(u.get(), CURLUPART_URL);
}

Preview finishPreview(const pageHead& head, const std::string& finalURL) {
  Preview p;
  p.URL = finalURL;
  // Titles meant for sharing win over the page's own title element. If all are blank, Title stays
  // empty and fetchPreview gives up on the page.
  std::string title = firstNonBlank(head.meta, {"og:title", "twitter:title"});
  if (title.empty()) title = head.title;
  p.Title = clip(title, 200);
  p.Description = clip(firstNonBlank(head.meta, {"og:description", "twitter:description", "description"}), 300);
  auto site = head.meta.find("og:site_name");
  if (site != head.meta.end()) p.Site = clip(site->second, 80);
  if (p.Site.empty()) {
    p.Site = hostOf(finalURL);
    if (lower(p.Site).rfind("www.", 0) == 0) p.Site = p.Site.substr(4);
  }
  return p;
}

previewClient::previewClient(std::optional<previewSeam> seam) : seam_(std::move(seam)) { globalInit(); }

base::Result<Preview> previewClient::fetchPreview(const std::string& start) const {
  exchange x;
  x.seam = &seam_;
  if (seam_) x.limits = seam_->Limits;
  x.deadline = steady::now() + x.limits.total;
  std::string url = start;
  answer a;
  // Requests run with made at 0, 1 and 2; if the third also answers with a redirect, made reaches
  // 3 and the fetch ends before a fourth.
  for (int made = 0;; ++made) {
    if (made == kMaxRequests) return ErrPreviewNoAnswer;  // too many redirects
    if (!mappedForTests(seam_, url)) {
      return base::Error::New("preview: a test build refused a name it does not map");
    }
    VELMORA_ASSIGN_OR_RETURN(a, request(url, x));
    // Other 3xx codes, such as 304, are not followed and fail the check for 200 below.
    bool redirect = a.status == 301 || a.status == 302 || a.status == 303 || a.status == 307 || a.status == 308;
    if (!redirect) break;
    auto next = previewKey(a.location);
    if (a.location.empty() || !next.ok()) return ErrPreviewNoAnswer;  // a bad redirect
    url = *next;
  }
  if (a.status != 200) return ErrPreviewNothing;
  // Parameters, blanks and letter case do not count: "Text/HTML; charset=utf-8" becomes
  // "text/html". The full header still goes to pageToUTF8.
  std::string type = lower(a.contentType.substr(0, a.contentType.find(';')));
  type.erase(std::remove_if(type.begin(), type.end(), [](char ch) { return ch == ' ' || ch == '\t'; }), type.end());
  if (type != "text/html" && type != "application/xhtml+xml") return ErrPreviewNothing;
  auto text = pageToUTF8(x.body, a.contentType);
  if (!text) return ErrPreviewNothing;
  auto key = previewKey(url);
  // start may not have been through previewKey, so the final URL is normalised here, or used as it
  // is when that fails.
  Preview p = finishPreview(parsePreview(*text), key.ok() ? *key : url);
  if (p.Title.empty()) return ErrPreviewNothing;
  return p;
}

// Returns a copy made under the lock, so a later put cannot change what the caller holds. Reading
// does not affect which entry is dropped next.
std::optional<Preview> previewCacheT::get(const std::string& key) {
  std::lock_guard l(mu);
  auto it = items.find(key);
  if (it == items.end()) return std::nullopt;
  return it->second;
}

void previewCacheT::put(const std::string& key, const Preview& p) {
  std::lock_guard l(mu);
  // Each cached key stands in order exactly once. Putting a known key replaces its preview but
  // keeps its place; a second copy in order would later evict the wrong entry.
  if (!items.contains(key)) order.push_back(key);
  items[key] = p;
  // Drops the keys that were added first until kMax remain.
  while (order.size() > kMax) {
    items.erase(order.front());
    order.pop_front();
  }
}

}  // namespace velmora::desktop
