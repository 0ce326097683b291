/*
 * Provides readers over memory and over a range of another source, and helpers that drain them
 * into a buffer. They share one convention: a Read of zero bytes means the end, which is what
 * stops both helpers.
 */
#include "media/reader.h"

#include <algorithm>
#include <cstring>

#include "base/error.h"

namespace velmora::media {
namespace {
const base::Error errNegativeSeek = base::Error::New("media: seek to a negative position");
}

base::Result<size_t> BytesReader::Read(std::span<uint8_t> buf) {
  if (pos_ >= data_.size()) return size_t{0};
  size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

base::Status BytesReader::Seek(int64_t pos) {
  if (pos < 0) return errNegativeSeek;
  // A position past the end is accepted; Read then returns zero, and its check before the
  // subtraction keeps the unsigned difference from wrapping.
  pos_ = static_cast<size_t>(pos);
  return base::Status::Ok();
}

base::Result<size_t> BytesReader::ReadAt(std::span<uint8_t> buf, int64_t off) {
  if (off < 0) return errNegativeSeek;
  if (static_cast<uint64_t>(off) >= data_.size()) return size_t{0};
  size_t n = std::min(buf.size(), data_.size() - static_cast<size_t>(off));
  std::memcpy(buf.data(), data_.data() + off, n);
  return n;
}

base::Result<size_t> SectionReader::Read(std::span<uint8_t> buf) {
  if (pos_ >= size_) return size_t{0};
  // Clipped to the section, so the source is not asked for bytes beyond size_.
  size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), size_ - pos_));
  VELMORA_ASSIGN_OR_RETURN(size_t n, source_.ReadAt(buf.first(want), pos_));
  pos_ += static_cast<int64_t>(n);
  return n;
}

base::Status SectionReader::Seek(int64_t pos) {
  if (pos < 0) return errNegativeSeek;
  pos_ = pos;
  return base::Status::Ok();
}

base::Result<base::Bytes> readUpTo(ReadSeeker& r, size_t limit) {
  // The full limit is allocated up front, then cut to what arrived.
  base::Bytes out(limit);
  size_t got = 0;
  while (got < limit) {
    VELMORA_ASSIGN_OR_RETURN(size_t n, r.Read(std::span<uint8_t>(out).subspan(got)));
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

base::Result<base::Bytes> readAll(ReadSeeker& r) {
  base::Bytes out;
  size_t got = 0;
  for (;;) {
    // Keeps at least 65,536 bytes free, because an empty span would read zero bytes and look like
    // the end. The buffer goes from 65,536 to 131,072 and so on.
    if (out.size() - got < 65536) out.resize(std::max<size_t>(out.size() * 2, got + 65536));
    VELMORA_ASSIGN_OR_RETURN(size_t n, r.Read(std::span<uint8_t>(out).subspan(got)));
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

}  // namespace velmora::media
