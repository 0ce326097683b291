// Small byte-stream interfaces that a socket, a TLS connection or a buffer can implement, with the
// end-of-stream errors callers test by identity, and a buffered reader that hands out single bytes.
// Header-only: every piece is a few lines and sits on the hot path of frame reading.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace velmora::base {

// The stream ended where it may end (before anything was read).
inline const Error ErrEOF = Error::New("EOF");
// The stream ended in the middle of something.
inline const Error ErrUnexpectedEOF = Error::New("unexpected EOF");

// A byte sink: one Write either takes every byte or fails.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status Write(BytesView b) = 0;
};

// A byte source: Read fills between 1 and buf.size() bytes and returns the count, or fails; at the
// end of the stream it fails with ErrEOF. An empty buf reads nothing and returns 0.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> Read(std::span<uint8_t> buf) = 0;
};

// A reader that also offers single bytes cheaply, as a buffered reader does.
class ByteReader : public Reader {
 public:
  virtual Result<uint8_t> ReadByte() = 0;
  // The bytes already at hand (read from the source, not handed out yet), which a caller may
  // use in place and then Consume instead of copying them out; empty when the reader keeps none.
  virtual BytesView Pending() const { return {}; }
  // Hands out n bytes of Pending() without copying them (n at most Pending().size()).
  virtual void Consume(size_t n) { (void)n; }
};

// Fills buf completely. ErrEOF when the stream ends before the first byte, ErrUnexpectedEOF when it
// ends after some; other failures unchanged.
inline Status ReadFull(Reader& r, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    Result<size_t> n = r.Read(buf.subspan(got));
    if (!n.ok()) {
      if (n.error().Is(ErrEOF)) return got == 0 ? ErrEOF : ErrUnexpectedEOF;
      return n.error();
    }
    got += *n;
  }
  return Status::Ok();
}

// Buffers reads from another reader. Reads at least as large as the buffer bypass it.
class BufReader final : public ByteReader {
 public:
  explicit BufReader(Reader& src, size_t size = 4096) : src_(src), buf_(std::max<size_t>(size, 16)) {}
  BufReader(const BufReader&) = delete;
  BufReader& operator=(const BufReader&) = delete;

  Result<uint8_t> ReadByte() override {
    if (pos_ == end_) {
      if (Status st = fill(); !st.ok()) return st.error();
    }
    return buf_[pos_++];
  }

  Result<size_t> Read(std::span<uint8_t> out) override {
    if (out.empty()) return size_t{0};
    if (pos_ == end_) {
      if (out.size() >= buf_.size()) return src_.Read(out);
      if (Status st = fill(); !st.ok()) return st.error();
    }
    size_t n = std::min(out.size(), end_ - pos_);
    std::memcpy(out.data(), buf_.data() + pos_, n);
    pos_ += n;
    return n;
  }

  // Bytes already read from the source and not yet handed out.
  size_t Buffered() const { return end_ - pos_; }
  BytesView Pending() const override { return BytesView(buf_.data() + pos_, end_ - pos_); }
  void Consume(size_t n) override { pos_ += std::min(n, end_ - pos_); }

 private:
  Status fill() {
    Result<size_t> n = src_.Read(buf_);
    if (!n.ok()) return n.error();
    pos_ = 0;
    end_ = *n;
    return Status::Ok();
  }

  Reader& src_;
  Bytes buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// Reads from a byte string held elsewhere; ErrEOF at its end.
class BytesReader final : public ByteReader {
 public:
  explicit BytesReader(BytesView in) : in_(in) {}

  Result<uint8_t> ReadByte() override {
    if (in_.empty()) return ErrEOF;
    uint8_t b = in_[0];
    in_ = in_.subspan(1);
    return b;
  }
  Result<size_t> Read(std::span<uint8_t> out) override {
    if (out.empty()) return size_t{0};
    if (in_.empty()) return ErrEOF;
    size_t n = std::min(out.size(), in_.size());
    std::memcpy(out.data(), in_.data(), n);
    in_ = in_.subspan(n);
    return n;
  }

  // The bytes not read yet.
  BytesView Rest() const { return in_; }
  BytesView Pending() const override { return in_; }
  void Consume(size_t n) override { in_ = in_.subspan(std::min(n, in_.size())); }

 private:
  BytesView in_;
};

// Collects everything written, and counts the write calls.
class BytesWriter final : public Writer {
 public:
  Status Write(BytesView b) override {
    Append(out, b);
    ++writes;
    return Status::Ok();
  }
  Bytes out;
  size_t writes = 0;
};

}  // namespace velmora::base
