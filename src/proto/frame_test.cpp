/*
 * Pins the frame format byte for byte and checks that ReadFrame gives the same result however the
 * stream is cut up. Frames are written into memory, compared with hex or read back, both straight
 * from memory and through a buffered reader fed in small pieces. The failure tests check which
 * error comes back and, for a bad version or an excessive length, how many bytes were consumed.
 * Small fake streams supply the short reads and the broken connections.
 */
#include "proto/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmora::proto {
namespace {

using base::Bytes;

Bytes hex(const std::string& s) { return base::FromHex(s).value(); }

// Hands out at most `chunk` bytes per Read; with 1, every boundary of a frame falls between reads.
class TrickleReader final : public base::Reader {
 public:
  // Takes the bytes by value, so a test may pass a temporary. A chunk of 0 would make Read return
  // 0 without ever reaching the end.
  explicit TrickleReader(Bytes in, size_t chunk = 1) : in_(std::move(in)), chunk_(chunk) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    // Tested before the end of the data, so that an empty read there gives 0 and not ErrEOF.
    if (out.empty()) return size_t{0};
    if (pos_ == in_.size()) return base::ErrEOF;
    size_t n = std::min({out.size(), chunk_, in_.size() - pos_});
    std::copy_n(in_.begin() + pos_, n, out.begin());
    pos_ += n;
    return n;
  }

 private:
  Bytes in_;
  size_t chunk_;
  size_t pos_ = 0;
};

// Refuses every write with the given error and counts the attempts, so a test can see that a
// failed write is not tried again.
class FailingWriter final : public base::Writer {
 public:
  explicit FailingWriter(base::Error e) : err_(std::move(e)) {}
  base::Status Write(base::BytesView) override {
    ++calls;
    return err_;
  }
  int calls = 0;

 private:
  base::Error err_;
};

// Serves `head` one byte at a time, then fails with the given error where other readers would
// report the end of the stream.
class FailingReader final : public base::ByteReader {
 public:
  explicit FailingReader(Bytes head, base::Error e) : in_(std::move(head)), err_(std::move(e)) {}
  base::Result<uint8_t> ReadByte() override {
    if (pos_ == in_.size()) return err_;
    return in_[pos_++];
  }
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    if (out.empty()) return size_t{0};
    if (pos_ == in_.size()) return err_;
    out[0] = in_[pos_++];
    return size_t{1};
  }

 private:
  Bytes in_;
  size_t pos_ = 0;
  base::Error err_;
};

// `wire` serves both ways: it is the expected output of WriteFrame and the input that must decode
// to `frame`.
struct WireCase {
  const char* name;
  Frame frame;
  std::string wire;  // hex
};

// The id 300 shows the varint order, low seven bits first: 300 = 2 * 128 + 44, so the bytes are
// 0x2c | 0x80 = ac, then 02. The largest id takes nine ff bytes and a final 01, which carries bit
// 63.
TEST(Frame, ExactBytesBothWays) {
  const std::vector<WireCase> cases = {
      {"empty ping", Frame{TypePing, 0, 0, {}}, "0102000000"},
      {"request id 300", Frame{TypePing, 0, 300, {}}, "010200ac0200"},
      {"hello with payload", Frame{TypeHello, 0, 1, {0x02, 0x96, 0x01}}, "01040001" "03" "029601"},
      {"reply flag", Frame{TypeError, FlagReply, 7, {0x02, 0x05}}, "01010107" "02" "0205"},
      {"largest request id", Frame{TypeRoom, 0, UINT64_MAX, {}}, "010d00ffffffffffffffffff0100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::BytesWriter w;
    ASSERT_TRUE(WriteFrame(w, c.frame).ok());
    EXPECT_EQ(base::Hex(w.out), c.wire);
    EXPECT_EQ(w.writes, 1u);

    const Bytes directBytes = hex(c.wire);
    base::BytesReader direct(directBytes);
    auto got = ReadFrame(direct);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, c.frame);
    EXPECT_TRUE(direct.Rest().empty());

    TrickleReader trickle(hex(c.wire));
    base::BufReader buffered(trickle);
    auto again = ReadFrame(buffered);
    ASSERT_TRUE(again.ok()) << again.error().Text();
    EXPECT_EQ(*again, c.frame);
  }
}

TEST(Frame, PayloadLimitIsInclusive) {
  Frame big{TypeSend, 0, 9, Bytes(MaxPayload)};
  // The pattern repeats only every 256 bytes, so a payload that came back shifted by a few bytes
  // would not compare equal.
  for (size_t i = 0; i < big.Payload.size(); ++i) big.Payload[i] = static_cast<uint8_t>(i * 7);
  base::BytesWriter w;
  ASSERT_TRUE(WriteFrame(w, big).ok());
  // Three fixed bytes, one for request id 9, three for the length, then the payload.
  EXPECT_EQ(w.out.size(), 3 + 1 + 3 + MaxPayload);
  // The length starts at offset 4, after the fixed bytes and the id. 262144 is 2^18: two groups of
  // seven zero bits, sent as 80 80, then 2^18 >> 14 = 16, sent as 10.
  EXPECT_EQ(base::Hex(base::BytesView(w.out).subspan(4, 3)), "808010");
  base::BytesReader r(w.out);
  auto back = ReadFrame(r);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, big);

  Frame tooBig{TypeSend, 0, 9, Bytes(MaxPayload + 1)};
  base::BytesWriter none;
  base::Status st = WriteFrame(none, tooBig);
  EXPECT_TRUE(st.Is(ErrTooLarge));
  EXPECT_EQ(st.Text(), "proto: payload too large");
  EXPECT_EQ(none.writes, 0u);
}

TEST(Frame, LargeFramesThroughABufferedReader) {
  // Big payloads bypass the 4 KiB buffer, small frames around them come out of it.
  base::BytesWriter w;
  std::vector<Frame> frames = {Frame{TypeRoom, 0, 1, Bytes(10, 1)}, Frame{TypeMessage, 0, 2, Bytes(MaxPayload, 2)},
                               Frame{TypeDirect, 0, 3, Bytes(5000, 3)}, Frame{TypePing, 0, 4, {}}};
  for (const auto& f : frames) ASSERT_TRUE(WriteFrame(w, f).ok());
  // The sources give less than one buffer per read, less than the big payload, and more than the
  // whole stream.
  for (size_t chunk : {size_t{1000}, size_t{70000}, size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    TrickleReader src(w.out, chunk);
    base::BufReader r(src);
    for (const auto& f : frames) {
      auto got = ReadFrame(r);
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, f);
    }
    EXPECT_EQ(ReadFrame(r).error(), base::ErrEOF);
  }
}

// A frame is taken in place from the reader's buffer when it is all there, and piece by piece when
// it straddles the buffer's end: frames of every size around the small-frame limit, with their
// headers cut at every point by the buffer and source sizes, all come back intact and in order.
TEST(Frame, FramesCutAnywhereByTheBuffer) {
  // The sizes sit on both sides of two changes: the length varint grows to two bytes at 128, and
  // WriteFrame leaves its stack buffer above 4096.
  std::vector<Frame> frames;
  uint64_t id = 0;
  for (size_t n : {size_t{0}, size_t{1}, size_t{127}, size_t{128}, size_t{4095}, size_t{4096}, size_t{4097},
                   size_t{20000}}) {
    Bytes payload(n);
    for (size_t i = 0; i < n; ++i) payload[i] = uint8_t(i * 13 + n);
    frames.push_back(Frame{TypeMessage, uint8_t(n % 2), id, payload});
    // The ids run 0, 299, 89999 and so on, one less than a power of 300. The last one used, 300^7
    // - 1, takes nine bytes; the update after it wraps past 64 bits, but no frame carries the
    // result.
    id = id * 300 + 299;  // request ids of one to ten bytes
  }
  // Supplies the ten-byte id that the loop above does not reach.
  frames.push_back(Frame{TypePing, 0, UINT64_MAX, {}});
  base::BytesWriter w;
  for (const auto& f : frames) ASSERT_TRUE(WriteFrame(w, f).ok());
  EXPECT_EQ(w.writes, frames.size()) << "one write a frame, small or large";

  base::BytesReader direct(w.out);
  for (const auto& f : frames) {
    auto got = ReadFrame(direct);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, f);
  }
  EXPECT_EQ(ReadFrame(direct).error(), base::ErrEOF);

  for (size_t chunk : {size_t{1}, size_t{2}, size_t{5}, size_t{11}, size_t{4096}}) {
    // A buffer of 16 is smaller than the largest header, and 23 is exactly MaxFrameHeader.
    for (size_t bufSize : {size_t{16}, size_t{23}, size_t{4096}}) {
      SCOPED_TRACE(std::to_string(chunk) + " byte reads, buffer of " + std::to_string(bufSize));
      TrickleReader src(w.out, chunk);
      base::BufReader r(src, bufSize);
      for (const auto& f : frames) {
        auto got = ReadFrame(r);
        ASSERT_TRUE(got.ok()) << got.error().Text();
        EXPECT_EQ(*got, f);
      }
      EXPECT_EQ(ReadFrame(r).error(), base::ErrEOF);
    }
  }
}

TEST(Frame, ReaderRefusesLargeLengthBeforeReadingOn) {
  // Announces 262,145 bytes; what follows must not be touched.
  const Bytes rBytes = hex("010f0001818010" "aabb");
  base::BytesReader r(rBytes);
  auto got = ReadFrame(r);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(ErrTooLarge));
  // The seven header bytes are consumed and the payload is left alone.
  EXPECT_EQ(base::Hex(r.Rest()), "aabb");

  // A length near 2^64 takes the same path instead of an allocation.
  const Bytes hugeBytes = hex("01020000ffffffffffffffffff01");
  base::BytesReader huge(hugeBytes);
  EXPECT_TRUE(ReadFrame(huge).error().Is(ErrTooLarge));
}

// The first byte already decides the outcome, but ReadFrame takes all three fixed bytes before it
// looks at the version. The text gives the version in decimal, so ff reads as 255.
TEST(Frame, UnsupportedVersionAfterThreeBytes) {
  for (auto [wire, text] : std::vector<std::pair<std::string, std::string>>{
           {"0202000000", "proto: unsupported version: 2"},
           {"0002000000", "proto: unsupported version: 0"},
           {"ff02000000", "proto: unsupported version: 255"},
       }) {
    SCOPED_TRACE(wire);
    const Bytes rBytes = hex(wire);
    base::BytesReader r(rBytes);
    auto got = ReadFrame(r);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().Is(ErrVersion));
    EXPECT_EQ(got.error().Text(), text);
    EXPECT_EQ(r.Rest().size(), 2u) << "exactly three bytes read";
  }
}

// The end is clean only when not one byte of the frame was read. Once a header byte has arrived,
// the same end means a truncated frame, and a caller must be able to tell the two apart. The last
// case announces three payload bytes and holds two.
TEST(Frame, EndOfStream) {
  struct Case {
    const char* name;
    std::string wire;
    bool clean;
  };
  const std::vector<Case> cases = {
      {"nothing", "", true},
      {"one byte", "01", false},
      {"two bytes", "0102", false},
      {"no request id", "010200", false},
      {"inside request id", "01020080", false},
      {"no length", "01020000", false},
      {"inside length", "0102000080", false},
      {"inside payload", "0102000003aabb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int buffered = 0; buffered < 2; ++buffered) {
      const Bytes directBytes = hex(c.wire);
      base::BytesReader direct(directBytes);
      TrickleReader trickle(hex(c.wire));
      base::BufReader viaBuffer(trickle);
      base::ByteReader& r = buffered ? static_cast<base::ByteReader&>(viaBuffer) : direct;
      auto got = ReadFrame(r);
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.clean ? base::ErrEOF : base::ErrUnexpectedEOF) << got.error().Text();
    }
  }
}

TEST(Frame, CleanEndBetweenFrames) {
  base::BytesWriter w;
  ASSERT_TRUE(WriteFrame(w, Frame{TypePing, 0, 1, {}}).ok());
  ASSERT_TRUE(WriteFrame(w, Frame{TypeHello, 0, 2, {1, 2, 3}}).ok());
  base::BytesReader r(w.out);
  EXPECT_EQ(ReadFrame(r)->ReqID, 1u);
  EXPECT_EQ(ReadFrame(r)->Payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(ReadFrame(r).error(), base::ErrEOF);
}

// Nine varint bytes carry 63 bits, so the tenth has room for bit 63 alone and may be at most 01;
// 02 would be bit 64. The eleven-byte id is refused although its value would be zero, because its
// tenth byte still asks for another. GetUvarint only reports failure, so ReadFrame goes over the
// header again with readUvarint, which returns ErrOverflow.
TEST(Frame, VarintOverflow) {
  struct Case {
    const char* name;
    std::string wire;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"ten bytes ending in 01 (2^63)", "010200" "80808080808080808001" "00", true},
      {"request id ten bytes ending in 02", "010200" "80808080808080808002" "00", false},
      {"request id eleven bytes", "010200" "8080808080808080808000" "00", false},
      {"length ten bytes ending in 02", "01020000" "80808080808080808002", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes rBytes = hex(c.wire);
    base::BytesReader r(rBytes);
    auto got = ReadFrame(r);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(got->ReqID, uint64_t{1} << 63);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.error().Is(ErrOverflow)) << got.error().Text();
    }
  }
}

// 03 is a reply and fe is not: the other seven bits have no say, yet they must survive in Flags.
TEST(Frame, OnlyBitZeroMarksAReply) {
  for (auto [flags, reply] : std::vector<std::pair<uint8_t, bool>>{{0x00, false}, {0x01, true}, {0x03, true}, {0x02, false}, {0xfe, false}}) {
    Bytes wire = {0x01, TypeRoom, flags, 0x05, 0x00};
    base::BytesReader r(wire);
    auto got = ReadFrame(r);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->Flags, flags) << "flags are kept as sent";
    EXPECT_EQ(got->IsReply(), reply) << int(flags);
  }
}

TEST(Frame, StreamErrorsComeBackUnchanged) {
  const base::Error broken = base::Error::New("tls: connection reset");
  FailingWriter w(broken);
  EXPECT_EQ(WriteFrame(w, Frame{TypePing, 0, 1, {}}).error(), broken);
  EXPECT_EQ(w.calls, 1);

  // The stream breaks before the frame, inside the fixed bytes, before the id, before the length,
  // and after one of two payload bytes. ReadFrame turns only ErrEOF into ErrUnexpectedEOF, so this
  // error must come through as it is at each point.
  for (const char* head : {"", "01", "010200", "01020000", "0102000002aa"}) {
    SCOPED_TRACE(head);
    FailingReader r(hex(head), broken);
    EXPECT_EQ(ReadFrame(r).error(), broken);
  }
}

}  // namespace
}  // namespace velmora::proto
