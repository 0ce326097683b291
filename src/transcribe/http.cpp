// The HTTPS exchange both providers share: a transport failure and a failed read are "not
// reachable"; the body is read up to 4 MiB, so a reply past it is cut and reads as unreadable.
#include "base/format.h"
#include "transcribe/errors.h"
#include "transcribe/provider.h"
#include "transcribe/text.h"

namespace velmora::transcribe {

// Builds a new client at each call; the providers use it when their HTTP is not set.
std::shared_ptr<update::HttpClient> defaultHTTP() {
  auto c = update::HTTPClient(nullptr);
  c->Timeout = std::chrono::seconds(120);
  return c;
}

// Appends straight to the caller's buffer, which spares a second copy of the audio. Three bytes
// give four characters, "Man" becoming "TWFu"; one byte left over gives two and "==", so "M"
// becomes "TQ==".
void appendBase64(std::string& out, base::BytesView b) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8 | b[i + 2];
    char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    out.append(q, 4);
  }
  if (size_t rest = b.size() - i; rest > 0) {
    uint32_t v = uint32_t(b[i]) << 16 | (rest == 2 ? uint32_t(b[i + 1]) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
}

// The context is looked at first on a failure: a cancel or a passed deadline must not come back as
// ErrUnreachable, which the callers retry.
base::Result<reply> exchange(const update::HttpClient& http, const base::Context& ctx, const update::HTTPRequest& req) {
  auto resp = http.Do(ctx, req);
  if (!resp.ok()) {
    if (ctx.Done()) return ctx.Err();
    return base::Errorf("%w (%v)", ErrUnreachable, scrub(resp.error().Text()));
  }
  reply out{.status = resp->StatusCode};
  std::vector<uint8_t> buf(64 << 10);
  while (out.body.size() < kMaxReply) {
    // Shrinks the last read so that the body stops exactly at kMaxReply.
    size_t want = std::min(buf.size(), kMaxReply - out.body.size());
    auto n = resp->Body->Read(std::span<uint8_t>(buf.data(), want));
    if (!n.ok()) {
      if (ctx.Done()) return ctx.Err();
      return base::Errorf("%w (%v)", ErrUnreachable, scrub(n.error().Text()));
    }
    // Zero bytes mean the end of the body.
    if (*n == 0) break;
    out.body.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return out;
}

std::map<std::string, std::shared_ptr<Provider>> Providers() {
  return {{"gemini", std::make_shared<Gemini>()}, {"openrouter", std::make_shared<OpenRouter>()}};
}

}  // namespace velmora::transcribe
