/*
 * Turns a handler's answer and the request's Range header into the one Fulfilment sent back to the
 * browser. Fulfil chooses between a whole body, a 416, a single 206 slice and a multipart answer.
 * parseRanges and parseSpec turn the header into clamped byte ranges, keeping a malformed header
 * apart from a well-formed one that fits nothing. Bodies are read through readSlice, and the
 * length headers are written from the bytes it really returned. Nothing is kept between calls.
 */
#include "shell/serve.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace velmora::shell {

namespace {

// Both ends are inclusive, as in the header: 100 to 199 is 100 bytes, so a length is last - first
// + 1.
struct Range {
  uint64_t first = 0, last = 0;
};

// One range spec ("a-b", "a-", "-n") clamped to size. none: not a valid spec; a valid spec that no
// byte satisfies sets `unsatisfiable`.
std::optional<Range> parseSpec(std::string_view spec, uint64_t size, bool& valid, bool& unsatisfiable) {
  // The flags tell three outcomes apart: valid stays false for a malformed spec, valid with
  // unsatisfiable means no byte fits, and valid alone comes with a range.
  valid = false;
  unsatisfiable = false;
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // Digits only, no sign or blanks. Nineteen digits are the most that fit a uint64_t whatever they
  // are, so the multiplication cannot overflow; a longer number counts as malformed.
  auto num = [](std::string_view s, uint64_t& v) {
    if (s.empty() || s.size() > 19) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + uint64_t(c - '0');
    }
    return true;
  };
  std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  Range r;
  // Suffix form: the number counts bytes from the end. With size 1000, "-10" gives 990 to 999, and
  // "-5000" is cut to the whole body instead of wrapping below zero.
  if (a.empty()) {
    uint64_t n;
    if (!num(b, n)) return std::nullopt;
    valid = true;
    if (n == 0 || size == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    r.first = size - std::min(n, size);
    r.last = size - 1;
    return r;
  }
  if (!num(a, r.first)) return std::nullopt;
  if (b.empty()) {
    r.last = size == 0 ? 0 : size - 1;
  } else {
    // Order is checked before clamping. With size 1000, "2000-3000" must stay a valid spec that
    // fits nothing; clamped to 999 first, it would look reversed and be taken for malformed.
    if (!num(b, r.last) || r.last < r.first) return std::nullopt;
    r.last = std::min(r.last, size == 0 ? 0 : size - 1);
  }
  valid = true;
  // Also catches the empty body, where first is 0 and size is 0.
  if (r.first >= size) {
    unsatisfiable = true;
    return std::nullopt;
  }
  return r;
}

// The satisfiable ranges of "bytes=..." in their order. none: no usable header (ignore it), also
// when one spec of the list is malformed; unsatisfiable: valid, but no range fits.
std::optional<std::vector<Range>> parseRanges(std::string_view h, uint64_t size, bool& unsatisfiable) {
  unsatisfiable = false;
  if (h.substr(0, 6) != "bytes=") return std::nullopt;
  h.remove_prefix(6);
  std::vector<Range> out;
  while (true) {
    size_t comma = h.find(',');
    bool valid = false, none = false;
    std::optional<Range> r = parseSpec(h.substr(0, comma), size, valid, none);
    // One bad spec discards the whole header, even after good ones. An empty piece, as after a
    // trailing comma, has no dash and is bad too.
    if (!valid) return std::nullopt;
    if (r) out.push_back(*r);
    if (comma == std::string_view::npos) break;
    h.remove_prefix(comma + 1);
  }
  // Ranges that fit nothing were skipped above, so "5-9, 2000-3000" on 1000 bytes leaves one
  // range; only when none is left is the header unsatisfiable.
  if (out.empty()) {
    unsatisfiable = true;
    return std::nullopt;
  }
  return out;
}

// ReadAt may deliver less than asked, so it is called until n bytes are there, the body ends (a
// read of 0) or a read fails. The result is cut to what arrived, so callers must use its size and
// not n.
std::string readSlice(desktop::BodySource& body, uint64_t offset, uint64_t n, bool& failed) {
  std::string out(n, '\0');
  uint64_t got = 0;
  failed = false;
  while (got < n) {
    auto r = body.ReadAt(offset + got, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()) + got, n - got));
    if (!r.ok()) {
      failed = true;
      break;
    }
    if (*r == 0) break;
    got += *r;
  }
  out.resize(got);
  return out;
}

// A list of ranges as one multipart/byteranges answer; the parts together carry at most `maxSlice`
// bytes, so a later part may come shorter (its Content-Range says so) or be left out.
Fulfilment multipart(Fulfilment f, desktop::BodySource& body, const std::vector<Range>& ranges, uint64_t size,
                     uint64_t maxSlice) {
  // Fixed text that must be the same in each part's delimiter and in the Content-Type header, or
  // the receiver cannot split the body.
  static constexpr std::string_view boundary = "velmora-byteranges-3f9c1e7a";
  std::string type = desktop::HeaderValue(f.Header, "Content-Type");
  // The body's own type moves into the parts, and the old length no longer fits; both headers are
  // added anew at the end.
  f.Header.erase(std::remove_if(f.Header.begin(), f.Header.end(),
                                [](const auto& kv) { return kv.first == "Content-Type" || kv.first == "Content-Length"; }),
                 f.Header.end());
  uint64_t budget = maxSlice;
  for (const Range& r : ranges) {
    if (budget == 0) break;
    // With maxSlice 850, the ranges 0-799 and 900-999 come out as 800 bytes and then 50, the
    // second one labelled 900-949. Only the parts' data counts here, not the delimiters.
    const uint64_t n = std::min(r.last - r.first + 1, budget);
    bool failed = false;
    std::string part = readSlice(body, r.first, n, failed);
    if (failed || part.empty()) break;
    budget -= part.size();
    f.Body += "\r\n--" + std::string(boundary) + "\r\n";
    if (!type.empty()) f.Body += "Content-Type: " + type + "\r\n";
    f.Body += "Content-Range: bytes " + std::to_string(r.first) + "-" + std::to_string(r.first + part.size() - 1) + "/" +
              std::to_string(size) + "\r\n\r\n";
    f.Body += part;
  }
  f.Body += "\r\n--" + std::string(boundary) + "--\r\n";
  f.Status = 206;
  f.Header.emplace_back("Content-Type", "multipart/byteranges; boundary=" + std::string(boundary));
  f.Header.emplace_back("Content-Length", std::to_string(f.Body.size()));
  return f;
}

}  // namespace

Fulfilment Fulfil(const desktop::WebRequest& req, const desktop::WebResponse& resp, uint64_t maxSlice) {
  Fulfilment f;
  f.Status = resp.Status;
  f.Header = resp.Header;
  uint64_t size = resp.Body ? resp.Body->Size() : 0;
  bool head = req.Method == "HEAD";
  // Removes the handler's own Content-Length first, so that the answer does not carry two.
  auto setLength = [&](uint64_t n) {
    f.Header.erase(std::remove_if(f.Header.begin(), f.Header.end(),
                                  [](const auto& kv) { return kv.first == "Content-Length"; }),
                   f.Header.end());
    f.Header.emplace_back("Content-Length", std::to_string(n));
  };
  bool ranges = desktop::HeaderValue(resp.Header, "Accept-Ranges") == "bytes";
  // Sent whole: any status but 200, whatever its size, and a body within maxSlice that does not
  // announce byte ranges. A larger 200 body goes on to be sliced even without that announcement.
  if (resp.Status != 200 || !resp.Body || (!ranges && size <= maxSlice)) {
    bool failed = false;
    if (!head && resp.Body) f.Body = readSlice(*resp.Body, 0, size, failed);
    if (failed) return Fulfilment{500, {{"Content-Type", "text/plain; charset=utf-8"}}, "read failed"};
    // HEAD reports the length a GET would have, though no body was read.
    setLength(head ? size : f.Body.size());
    return f;
  }
  std::string rangeHeader = desktop::HeaderValue(req.Header, "Range");
  // No validators are ever sent, so an If-Range can never match: the range is then ignored.
  if (!desktop::HeaderValue(req.Header, "If-Range").empty()) rangeHeader.clear();
  bool unsatisfiable = false;
  std::optional<std::vector<Range>> wanted =
      rangeHeader.empty() ? std::nullopt : parseRanges(rangeHeader, size, unsatisfiable);
  if (unsatisfiable) {
    Fulfilment u{416, {{"Content-Range", "bytes */" + std::to_string(size)}}, ""};
    // The other headers are kept, but the type described the media, not this empty error answer.
    for (const auto& kv : resp.Header) {
      if (kv.first != "Content-Type") u.Header.push_back(kv);
    }
    u.Header.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return u;
  }
  // Comes after the 416 check and before any slicing: HEAD with a usable range still gets 200 and
  // the full length.
  if (head) {
    setLength(size);
    return f;
  }
  if (wanted && wanted->size() > 1) return multipart(f, *resp.Body, *wanted, size, maxSlice);
  std::optional<Range> r;
  if (wanted) r = wanted->front();
  if (!r) {
    // No usable range and small enough: an ordinary 200 with the whole body.
    if (size <= maxSlice) {
      bool failed = false;
      f.Body = readSlice(*resp.Body, 0, size, failed);
      if (failed) return Fulfilment{500, {{"Content-Type", "text/plain; charset=utf-8"}}, "read failed"};
      setLength(f.Body.size());
      return f;
    }
    r = Range{0, size - 1};  // too large for one answer: the first slice, as a partial answer
  }
  // The slice may end before the range asked for. With maxSlice 1024 and 5000 bytes, "bytes=0-"
  // ends at 1023, while "bytes=4500-" ends at 4999 because the body does.
  uint64_t last = std::min(r->last, r->first + maxSlice - 1);
  bool failed = false;
  f.Body = readSlice(*resp.Body, r->first, last - r->first + 1, failed);
  if (failed) return Fulfilment{500, {{"Content-Type", "text/plain; charset=utf-8"}}, "read failed"};
  f.Status = 206;
  // Built from the bytes read, so it stays true when the body gave fewer than asked.
  f.Header.emplace_back("Content-Range", "bytes " + std::to_string(r->first) + "-" +
                                             std::to_string(r->first + f.Body.size() - 1) + "/" + std::to_string(size));
  setLength(f.Body.size());
  return f;
}

}  // namespace velmora::shell
