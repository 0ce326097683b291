// The two ways media code reads a file: a seekable stream (pictures, shrinking) and random access
// (probing and MP4 headers), with in-memory forms of both and a window over a random-access source.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/result.h"

namespace velmora::media {

class ReadSeeker {
 public:
  virtual ~ReadSeeker() = default;
  // Reads up to buf.size() bytes; 0 means the end of the stream.
  virtual base::Result<size_t> Read(std::span<uint8_t> buf) = 0;
  // Moves to `pos` bytes from the start of the stream.
  virtual base::Status Seek(int64_t pos) = 0;
};

class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Reads up to buf.size() bytes at `off`; fewer only at the end of the source.
  virtual base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) = 0;
};

// Both forms over bytes that the caller keeps alive.
class BytesReader : public ReadSeeker, public ReaderAt {
 public:
  explicit BytesReader(base::BytesView data) : data_(data) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override;
  base::Status Seek(int64_t pos) override;
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) override;

 private:
  base::BytesView data_;
  size_t pos_ = 0;
};

// The first `size` bytes of a random-access source as a stream.
class SectionReader : public ReadSeeker {
 public:
  SectionReader(ReaderAt& source, int64_t size) : source_(source), size_(size < 0 ? 0 : size) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override;
  base::Status Seek(int64_t pos) override;

 private:
  ReaderAt& source_;
  int64_t size_;
  int64_t pos_ = 0;
};

// Reads until `limit` bytes or the end of the stream.
base::Result<base::Bytes> readUpTo(ReadSeeker& r, size_t limit);
// Reads everything that is left in the stream.
base::Result<base::Bytes> readAll(ReadSeeker& r);

}  // namespace velmora::media
