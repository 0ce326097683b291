/*
 * Checks Fulfil against bodies whose bytes reveal their own offset, so that a slice taken from the
 * wrong place shows up as well as a wrong header. media builds the answer and get the request; the
 * tests pass a small maxSlice where slicing matters. The last test looks at the text of
 * BridgeScript instead.
 */
#include "shell/serve.h"

#include <gtest/gtest.h>

#include "shell/script.h"

namespace velmora::shell {
namespace {

// Byte i holds i % 251, so byte 990 is 237. As 251 does not divide 256 or 1024, a slice shifted by
// such a block size begins with a different value.
desktop::WebResponse media(size_t n) {
  std::string body(n, '\0');
  for (size_t i = 0; i < n; ++i) body[i] = char(i % 251);
  desktop::WebResponse r;
  r.Header = {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}};
  r.Body = std::make_shared<desktop::BytesBody>(body);
  return r;
}

// The header name is in lower case on purpose or not, but the 206 cases below hold only if the
// lookup ignores case.
desktop::WebRequest get(std::string range = "", std::string method = "GET") {
  desktop::WebRequest r;
  r.Method = method;
  r.Path = "/velmora-media/1";
  if (!range.empty()) r.Header = {{"range", range}};
  return r;
}

TEST(Fulfil, Ranges) {
  struct C {
    std::string range;
    int status;
    std::string contentRange;
    size_t bodySize;
    uint8_t first;
  } cases[] = {
      {"", 200, "", 1000, 0},
      {"bytes=0-", 206, "bytes 0-999/1000", 1000, 0},
      {"bytes=100-199", 206, "bytes 100-199/1000", 100, 100},
      {"bytes=-10", 206, "bytes 990-999/1000", 10, uint8_t(990 % 251)},
      {"bytes=990-5000", 206, "bytes 990-999/1000", 10, uint8_t(990 % 251)},
      {"bytes=5-9, 2000-3000", 206, "bytes 5-9/1000", 5, 5},  // only one range is satisfiable
      {"bytes=5-9, x", 200, "", 1000, 0},                     // a malformed list is ignored
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"items=1-2", 200, "", 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    Fulfilment f = Fulfil(get(c.range), media(1000));
    EXPECT_EQ(f.Status, c.status);
    EXPECT_EQ(desktop::HeaderValue(f.Header, "Content-Range"), c.contentRange);
    EXPECT_EQ(f.Body.size(), c.bodySize);
    // The 416 case has no first byte to compare.
    if (!f.Body.empty()) {
      EXPECT_EQ(uint8_t(f.Body[0]), c.first);
    }
  }
}

TEST(Fulfil, LargeBodiesAreSliced) {
  // No Range at all, yet a 206: 5000 bytes exceed the 1024 allowed, so the first slice is sent.
  Fulfilment whole = Fulfil(get(), media(5000), 1024);
  EXPECT_EQ(whole.Status, 206);
  EXPECT_EQ(desktop::HeaderValue(whole.Header, "Content-Range"), "bytes 0-1023/5000");
  EXPECT_EQ(desktop::HeaderValue(whole.Header, "Content-Length"), "1024");
  // Only 500 bytes remain from 4500, less than one slice, so the range runs to the end.
  Fulfilment tail = Fulfil(get("bytes=4500-"), media(5000), 1024);
  EXPECT_EQ(desktop::HeaderValue(tail.Header, "Content-Range"), "bytes 4500-4999/5000");
  Fulfilment head = Fulfil(get("", "HEAD"), media(5000), 1024);
  EXPECT_EQ(head.Status, 200);
  EXPECT_TRUE(head.Body.empty());
  EXPECT_EQ(desktop::HeaderValue(head.Header, "Content-Length"), "5000");
  // If-Range can never match (no validators are sent): the range is ignored.
  auto req = get("bytes=100-");
  // Had the range been used, the answer would be bytes 100-1123; starting at 0 shows that it was
  // dropped.
  req.Header.emplace_back("If-Range", "\"x\"");
  EXPECT_EQ(desktop::HeaderValue(Fulfil(req, media(5000), 1024).Header, "Content-Range"), "bytes 0-1023/5000");
}

TEST(Fulfil, RangeListsAreMultipart) {
  // A single-byte range and an open one: the smallest part possible, and an end that must be
  // filled in from the size.
  Fulfilment f = Fulfil(get("bytes=0-0, 990-"), media(1000));
  EXPECT_EQ(f.Status, 206);
  const std::string type = desktop::HeaderValue(f.Header, "Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  // The boundary is read from the header, so the test ties header and body together without fixing
  // the boundary's text.
  const std::string b = type.substr(type.find('=') + 1);
  std::string tail(10, '\0');
  for (size_t i = 0; i < 10; ++i) tail[i] = char((990 + i) % 251);
  // Compared as a whole, since the blank line before each part's data and the closing "--" matter
  // as much as the data. The first part's single byte is the zero at offset 0.
  const std::string want = "\r\n--" + b + "\r\nContent-Type: video/mp4\r\nContent-Range: bytes 0-0/1000\r\n\r\n" +
                           std::string(1, '\0') + "\r\n--" + b +
                           "\r\nContent-Type: video/mp4\r\nContent-Range: bytes 990-999/1000\r\n\r\n" + tail + "\r\n--" +
                           b + "--\r\n";
  EXPECT_EQ(f.Body, want);
  EXPECT_EQ(desktop::HeaderValue(f.Header, "Content-Length"), std::to_string(want.size()));
  EXPECT_EQ(desktop::HeaderValue(f.Header, "Content-Range"), "");

  // The parts together stay within one slice.
  Fulfilment big = Fulfil(get("bytes=0-799, 900-999"), media(5000), 850);
  // The first range takes 800 of the 850 bytes.
  EXPECT_NE(big.Body.find("Content-Range: bytes 0-799/5000"), std::string::npos);
  // The 50 bytes left cut the second range from 100 bytes to 50.
  EXPECT_NE(big.Body.find("Content-Range: bytes 900-949/5000"), std::string::npos);
  EXPECT_EQ(Fulfil(get("bytes=0-1, 5-6", "HEAD"), media(1000)).Body, "");
}

TEST(Fulfil, ErrorsPassUnchanged) {
  // The range must not be applied to an error: the text arrives whole, with its own status.
  Fulfilment f = Fulfil(get("bytes=0-"), desktop::WebResponse::Text(404, "404 page not found"));
  EXPECT_EQ(f.Status, 404);
  EXPECT_EQ(f.Body, "404 page not found");
}

TEST(BridgeScript, DefinesOnlyBoundObjects) {
  // The map names two objects, but the script is expected to mention only App; the other name must
  // not reach the page at all.
  std::string s = BridgeScript({{"App", {"Echo"}}, {"Secret", {"X"}}});
  EXPECT_NE(s.find(R"({"App":["Echo"]})"), std::string::npos);
  EXPECT_EQ(s.find("Secret"), std::string::npos);
}

}  // namespace
}  // namespace velmora::shell
