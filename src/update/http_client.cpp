/*
 * Sends one HTTPS request through libcurl and hands back status and headers first, with the body
 * streamed on demand. HttpClient::Do creates a transfer, whose start runs curl until the headers
 * are in, then passes it to a bodyReader whose Read calls run it further. No thread works in the
 * background: curl advances only inside pump, called by start and read, or when read resumes a
 * paused transfer. The curl callbacks fill the header map and a bounded buffer, and pausing holds
 * the server back when the reader is slow. Cancelling the context wakes a waiting pump, and its
 * error is returned to the caller.
 */
#include "update/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stop_token>

#include "base/bytes.h"
#include "base/format.h"
#include "base/quote.h"

namespace velmora::update {
namespace {

// Body bytes buffered ahead of the reader; past this the transfer pauses, so memory stays constant
// whatever the size of the body.
constexpr size_t kBufferLimit = 256 * 1024;
// How long one wait for the network lasts before the context is looked at again (a deadline on an
// injected clock has no wake-up of its own).
constexpr int kPollMs = 50;

// curl's global setup must not run twice at the same time, and clients may be used from several
// threads. The once flag makes later callers wait until the first has finished.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the cast
  // to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  // Text of nothing but whitespace gives an empty string; onHeader relies on this to recognise the
  // "\r\n" that ends a header block.
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// The host part of an https URL, without brackets.
std::string urlHost(const std::string& url) {
  CURLU* u = curl_url();
  std::string host;
  // A URL that curl cannot parse leaves the host empty. That is not a loopback name, so start then
  // applies the usual proxy rule.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* h = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
      host = h;
      curl_free(h);
    }
  }
  curl_url_cleanup(u);
  // An IPv6 host comes back in brackets: "[::1]" has 5 characters, and the 3 from index 1 give
  // "::1", the form isLoopback compares with.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

bool isLoopback(const std::string& host) {
  return lower(host) == "localhost" || host.rfind("127.", 0) == 0 || host == "::1";
}

// One transfer, driven by whoever waits on it: the opener until the headers are in, then the
// body's reader. The write callback pauses the transfer when the buffer is full.
class transfer {
 public:
  // `method` is the spelling shown in errors, such as "Get"; the method actually sent is taken
  // from the request in start. The context is copied because reads go on after Do has returned.
  transfer(const base::Context& ctx, std::string method, std::string url)
      : ctx_(ctx), method_(std::move(method)), url_(std::move(url)) {}

  CURL* easy() { return easy_.get(); }

  // Sets every option, then runs the transfer until the headers are complete or it has ended. The
  // request is not kept after this returns, so whatever curl still needs must be copied or owned
  // by this object.
  base::Status start(const HttpClient& c, const HTTPRequest& req) {
    globalInit();
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_) return transportError("cannot make a transfer");
    CURL* e = easy_.get();
    // curlError takes an empty first byte to mean that curl gave no detail, so the buffer has to
    // start out empty.
    errbuf_[0] = 0;
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for timeouts, which would not work in a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Null turns off both the Accept-Encoding header and decoding, so the reader gets the body
    // bytes as the server sent them.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, nullptr);
    // curl's connect phase takes in the TLS handshake, so the two limits become one.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>((c.ConnectTimeout + c.TLSHandshakeTimeout).count()));
    // The clock covers the whole transfer, including time spent paused while nobody reads; with
    // the default, a slow reader too must finish within 30 minutes.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(c.Timeout.count()));

    // A HEAD answer may announce a length but carries no body. Setting only the method name would
    // leave curl waiting for those bytes.
    if (req.Method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (req.SharedBody) {
      // curl reads POSTFIELDS in place and does not copy it, so the shared pointer is held here
      // for as long as the transfer lives.
      body_ = req.SharedBody;
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_->data());
    } else if (req.Method != "GET" || !req.Body.empty()) {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
      // Copied, since the caller's request may be gone while the transfer still runs. The size
      // must be set before this call: it tells curl how much to copy and lets the body contain
      // zero bytes.
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, req.Body.data());
    }
    curl_slist* list = nullptr;
    for (const auto& [k, v] : req.Header) list = curl_slist_append(list, (k + ": " + v).c_str());
    // curl keeps only the pointer to the list, so this object owns it until the transfer is
    // destroyed.
    headers_.reset(list);
    if (list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

    VELMORA_TRY(applyTLS(c.TLS));

    if (!c.DialAddress.empty()) {
      auto hp = splitHostPort(c.DialAddress);
      if (!hp.ok()) return transportError(hp.error().Text());
      std::string host = hp->first;
      // splitHostPort drops the brackets of an IPv6 host, and curl needs them back to tell the
      // address from the port: "[::1]:8443" becomes the entry "::[::1]:8443".
      if (host.find(':') != std::string::npos) host = "[" + host + "]";
      // The empty host and port in front match every connection. Only the address dialled changes;
      // the Host header and the TLS name still come from the URL.
      connectTo_.reset(curl_slist_append(nullptr, ("::" + host + ":" + hp->second).c_str()));
      curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo_.get());
      curl_easy_setopt(e, CURLOPT_PROXY, "");
    } else if (!c.ProxyFromEnvironment || isLoopback(urlHost(url_))) {
      // An empty string switches the proxy off. Leaving the option unset would make curl look in
      // the environment.
      curl_easy_setopt(e, CURLOPT_PROXY, "");
    }

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &transfer::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    if (curl_multi_add_handle(multi_.get(), e) != CURLM_OK) {
      return transportError("cannot start the transfer");
    }
    added_ = true;
    // Cancelling may happen on another thread, and curl_multi_wakeup is the call that may be made
    // from there. It ends a poll in progress at once, so pump need not wait out its interval.
    wake_.emplace(ctx_.Token(), [m = multi_.get()] { curl_multi_wakeup(m); });

    while (!headersDone_ && !done_) VELMORA_TRY(pump());
    // A transfer that fails once start has returned is reported by read instead.
    if (done_ && result_ != CURLE_OK) return curlError();
    return {};
  }

  ~transfer() {
    // The callback uses the multi handle, so it goes first. Its destructor waits for a call
    // running on another thread, after which no wakeup can reach a freed handle.
    wake_.reset();
    if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
  }

  int statusCode() const { return statusCode_; }
  const std::string& statusText() const { return status_; }
  std::map<std::string, std::string>& header() { return header_; }

  // Returns buffered bytes, running the transfer only when there are none; zero means the end of
  // the body. Bytes received before a curl error are delivered first and the error follows,
  // whereas a cancelled context takes effect at once. The first error is kept and returned by
  // later reads.
  base::Result<size_t> read(std::span<uint8_t> out) {
    if (failed_) return failed_;
    if (ctx_.Done()) {
      failed_ = ctx_.Err();
      return failed_;
    }
    while (pos_ == buf_.size() && !done_) {
      if (paused_) {
        // Cleared before resuming, because curl may call onWrite from inside curl_easy_pause and
        // that call may pause again. The loop then checks the buffer anew, as it may already have
        // been filled.
        paused_ = false;
        curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
        continue;
      }
      if (auto st = pump(); !st.ok()) {
        failed_ = st.error();
        return failed_;
      }
    }
    if (pos_ == buf_.size()) {
      if (result_ != CURLE_OK) {
        failed_ = curlError();
        return failed_;
      }
      return size_t{0};
    }
    size_t n = std::min(out.size(), buf_.size() - pos_);
    std::memcpy(out.data(), buf_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  base::Status applyTLS(const base::TLSSettings& tls) {
    CURL* e = easy_.get();
    // This is the lowest version accepted, not the only one: kTLS12 still allows 1.3.
    long version = tls.MinVersion == base::TLSSettings::Version::kTLS12 ? CURL_SSLVERSION_TLSv1_2
                                                                        : CURL_SSLVERSION_TLSv1_3;
    curl_easy_setopt(e, CURLOPT_SSLVERSION, version);
    // The insecure switch drops both the chain check and the host name check. The pin below is set
    // independently of it and still applies.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, tls.InsecureSkipVerify ? 0L : 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, tls.InsecureSkipVerify ? 0L : 2L);
    if (!tls.RootCAsPEM.empty()) {
      // The blob is copied, so the PEM text need not outlive this call. Clearing the CA path keeps
      // certificates from a system folder from being accepted beside the given roots.
      curl_blob blob{const_cast<char*>(tls.RootCAsPEM.data()), tls.RootCAsPEM.size(),
                     CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    if (tls.VerifyPin) {
      // A pin of another length can never match a SHA-256; no need to dial to find that out.
      if (tls.Pin.size() != 32) return transportError(base::ErrPinMismatch);
      // curl expects the base64 form of the SHA-256 of the server's public key after this prefix;
      // 32 bytes become 44 characters.
      pin_ = "sha256//" + base::Base64(tls.Pin);
      curl_easy_setopt(e, CURLOPT_PINNEDPUBLICKEY, pin_.c_str());
    }
    return {};
  }

  // One step of the transfer: let curl do what it can, note whether it has finished, then wait
  // briefly if the caller has nothing to act on yet. Success does not promise progress, so callers
  // loop on their own condition.
  base::Status pump() {
    if (ctx_.Done()) return ctx_.Err();
    int running = 0;
    if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
      return transportError("transfer failed");
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_.get(), &left)) {
      if (m->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = m->data.result;
      }
    }
    // Waiting here would delay bytes the reader could already take, or a result that is already
    // known.
    if (done_ || (headersDone_ && pos_ < buf_.size())) return {};
    if (curl_multi_poll(multi_.get(), nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
      return transportError("transfer failed");
    }
    // Looked at again after the wait, so a cancel that cut the poll short is reported before curl
    // does more work.
    if (ctx_.Done()) return ctx_.Err();
    return {};
  }

  // With %w the cause stays in the error, so callers can test for it with Is; the overload below
  // adds only text.
  base::Error transportError(const base::Error& cause) {
    return base::Errorf("%s %s: %w", method_, base::Quote(url_), cause);
  }
  base::Error transportError(const std::string& reason) {
    return base::Errorf("%s %s: %s", method_, base::Quote(url_), reason);
  }

  base::Error curlError() {
    // The buffer usually names the host or the detail that failed, so it is preferred to curl's
    // general text for the code.
    std::string reason = errbuf_[0] ? trim(errbuf_) : curl_easy_strerror(result_);
    switch (result_) {
      case CURLE_OPERATION_TIMEDOUT:
        return base::Error::Wrap(method_ + " " + base::Quote(url_) + ": " + reason,
                                 {ErrHTTPTimeout});
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return transportError(base::ErrPinMismatch);
      default:
        return transportError(reason);
    }
  }

  // Called once for each header line, including status lines and the blank line that ends a block.
  // Returning less than the full size would make curl abort the transfer.
  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<transfer*>(self);
    std::string_view line(data, size * n);
    // A status line opens a new block, so fields of an earlier interim answer are dropped.
    // "HTTP/1.1 404 Not Found" leaves "404 Not Found" as status, and atoi stops at the space with
    // 404; a line without a space gives an empty status and code 0.
    if (line.rfind("HTTP/", 0) == 0) {
      t->header_.clear();
      std::string s = trim(line);
      size_t sp = s.find(' ');
      t->status_ = sp == std::string::npos ? "" : trim(std::string_view(s).substr(sp + 1));
      t->statusCode_ = std::atoi(t->status_.c_str());
    } else if (trim(line).empty()) {
      // A 1xx answer is followed by the real one.
      if (t->statusCode_ >= 200) t->headersDone_ = true;
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      // Names are stored in lower case so that lookups need only one spelling. When a field is
      // repeated, the last value replaces the earlier ones.
      t->header_[lower(std::string(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    return size * n;
  }

  static size_t onWrite(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<transfer*>(self);
    t->headersDone_ = true;
    // Tested before appending, so the unread part can pass the limit by at most one chunk. A
    // refused chunk stays with curl, which delivers it again once read resumes the transfer.
    if (t->buf_.size() - t->pos_ >= kBufferLimit) {
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Drops the bytes already read, so that the buffer holds only unread data and does not grow
    // with the body.
    if (t->pos_ > 0) {
      t->buf_.erase(t->buf_.begin(), t->buf_.begin() + static_cast<std::ptrdiff_t>(t->pos_));
      t->pos_ = 0;
    }
    t->buf_.insert(t->buf_.end(), data, data + size * n);
    return size * n;
  }

  base::Context ctx_;
  std::string method_, url_;
  std::shared_ptr<const std::string> body_;  // a shared body curl reads in place
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<curl_slist, SlistDeleter> headers_, connectTo_;
  std::optional<std::stop_callback<std::function<void()>>> wake_;
  std::string pin_;
  char errbuf_[CURL_ERROR_SIZE];
  bool added_ = false, headersDone_ = false, done_ = false, paused_ = false;
  CURLcode result_ = CURLE_OK;
  base::Error failed_;
  int statusCode_ = 0;
  std::string status_;
  std::map<std::string, std::string> header_;
  std::vector<uint8_t> buf_;
  // Bytes from this index to the end of `buf_` are unread; equal to the size means the buffer is
  // empty.
  size_t pos_ = 0;
};

class bodyReader : public Reader {
 public:
  explicit bodyReader(std::unique_ptr<transfer> t) : t_(std::move(t)) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override { return t_->read(buf); }

 private:
  std::unique_ptr<transfer> t_;
};

}  // namespace

// On success the transfer moves into the response body, so the connection lives as long as that
// reader. On any error it is destroyed here, which ends the transfer.
base::Result<HTTPResponse> HttpClient::Do(const base::Context& ctx, const HTTPRequest& req) const {
  std::string method = req.Method.empty() ? "GET" : req.Method;
  // Go spells the method in the error as "Get", "Post", ...
  std::string shown = method;
  for (size_t k = 1; k < shown.size(); ++k) {
    shown[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(shown[k])));
  }
  auto t = std::make_unique<transfer>(ctx, shown, req.URL);
  VELMORA_TRY(t->start(*this, req));
  HTTPResponse resp;
  resp.StatusCode = t->statusCode();
  resp.Status = t->statusText();
  resp.Header = std::move(t->header());
  // Only a redirect that names a target is an error. One without a Location, and other 3xx codes
  // such as 304, come back as ordinary responses.
  if (resp.StatusCode == 301 || resp.StatusCode == 302 || resp.StatusCode == 303 ||
      resp.StatusCode == 307 || resp.StatusCode == 308) {
    if (resp.Header.count("location")) {
      return base::Errorf("%s %s: %w", shown, base::Quote(req.URL), errRedirect);
    }
  }
  resp.Body = std::make_unique<bodyReader>(std::move(t));
  return resp;
}

std::shared_ptr<HttpClient> HTTPClient(const base::TLSSettings* tls) {
  auto c = std::make_shared<HttpClient>();
  if (tls) c->TLS = *tls;
  // Set after the copy, so it replaces whatever protocols the given settings listed.
  c->TLS.NextProtos = {"http/1.1"};
  return c;
}

void DialThrough(HttpClient& client, std::string address) {
  client.DialAddress = std::move(address);
  client.ProxyFromEnvironment = false;
}

// The port is returned as text and not checked for being a number; an empty host or port is
// accepted, so ":80" gives "" and "80".
base::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view hp) {
  auto bad = [&](const char* why) {
    return base::Errorf("address %s: %s", hp, why);
  };
  std::string host;
  std::string_view rest;
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return bad("missing ']' in address");
    // In "[::1]:8443" the closing bracket is at index 4, so the 3 characters from index 1 are the
    // host, and the rest must begin with the colon before the port.
    host = std::string(hp.substr(1, end - 1));
    rest = hp.substr(end + 1);
    if (rest.empty() || rest[0] != ':') return bad("missing port in address");
    rest = rest.substr(1);
  } else {
    size_t colon = hp.rfind(':');
    if (colon == std::string_view::npos) return bad("missing port in address");
    host = std::string(hp.substr(0, colon));
    // Splitting at the last colon turns "::1:80" into host "::1". A colon left in the host means
    // an IPv6 address without brackets, which is ambiguous and refused.
    if (host.find(':') != std::string::npos) return bad("too many colons in address");
    rest = hp.substr(colon + 1);
  }
  return std::pair<std::string, std::string>{host, std::string(rest)};
}

}  // namespace velmora::update
