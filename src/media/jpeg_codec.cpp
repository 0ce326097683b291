// libjpeg reports fatal errors by calling error_exit, which must not return. Ours jumps back to
// guardedStep, the single setjmp frame; the steps it runs are plain C-style functions that hold no
// object with a destructor, so the jump skips nothing that needs cleaning up.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "base/format.h"
#include "media/codecs.h"

namespace velmora::media {
namespace {

// pub must stay the first member: libjpeg hands back a pointer to it, and the handlers cast that
// pointer to the whole struct.
struct jpegErr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
};

void onError(j_common_ptr c) {
  auto* e = reinterpret_cast<jpegErr*>(c->err);
  (*c->err->format_message)(c, e->message);
  // The message is formatted before the jump, while the error's parameters are still in place;
  // jpegFailure reads it afterwards.
  longjmp(e->jump, 1);
}

// Warnings are not printed. A stream or scan that ends early is broken: libjpeg would pad it and
// decode the whole frame of grey, so the decode stops right there instead.
void onMessage(j_common_ptr c, int level) {
  // Negative levels are warnings, the others trace output. Warnings besides the two below are
  // counted and decoding goes on.
  if (level >= 0) return;
  c->err->num_warnings++;
  if (c->err->msg_code == JWRN_JPEG_EOF || c->err->msg_code == JWRN_HIT_MARKER) {
    auto* e = reinterpret_cast<jpegErr*>(c->err);
    e->truncated = true;
    (*c->err->format_message)(c, e->message);
    longjmp(e->jump, 1);
  }
}

// jpeg_std_error fills in the whole table, so the two handlers have to be set after it.
void installErr(jpegErr* e) {
  jpeg_std_error(&e->pub);
  e->pub.error_exit = onError;
  e->pub.emit_message = onMessage;
  e->message[0] = 0;
  e->truncated = false;
}

using Step = void (*)(void* job);

// Returns 1 when the step ran through and 0 when an error jumped back. The jump target is good
// only while this call is active, so libjpeg calls that may fail belong inside a step.
int guardedStep(jpegErr* err, Step step, void* job) {
  if (setjmp(err->jump) != 0) return 0;
  step(job);
  return 1;
}

struct decodeJob {
  jpeg_decompress_struct cinfo;
  jpegErr err;
  const unsigned char* data;
  unsigned long size;
  bool created;
  unsigned char* out;
};

void stepReadHeader(void* p) {
  auto* j = static_cast<decodeJob*>(p);
  jpeg_create_decompress(&j->cinfo);
  // Set once creation has returned, so the destructor does not destroy an object that was never
  // built.
  j->created = true;
  jpeg_mem_src(&j->cinfo, j->data, j->size);
  jpeg_read_header(&j->cinfo, TRUE);
}

void stepStart(void* p) {
  auto* j = static_cast<decodeJob*>(p);
  const J_COLOR_SPACE in = j->cinfo.jpeg_color_space;
  // libjpeg does not convert CMYK or YCCK to RGB, so those come out as CMYK and decodeJpeg
  // converts them. Both outputs take four bytes per pixel, which keeps the stride and the buffer
  // size the same.
  j->cinfo.out_color_space = (in == JCS_CMYK || in == JCS_YCCK) ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&j->cinfo);
}

void stepScan(void* p) {
  auto* j = static_cast<decodeJob*>(p);
  const size_t stride = size_t(j->cinfo.output_width) * 4;
  // jpeg_read_scanlines advances output_scanline itself, which moves the row pointer and ends the
  // loop.
  while (j->cinfo.output_scanline < j->cinfo.output_height) {
    JSAMPROW row = j->out + size_t(j->cinfo.output_scanline) * stride;
    jpeg_read_scanlines(&j->cinfo, &row, 1);
  }
  // Reads on to the end marker, so data that stops after the last row but before that marker still
  // fails.
  jpeg_finish_decompress(&j->cinfo);
}

// The braces zero the job, so created is false until stepReadHeader sets it and an early return
// leaves nothing to destroy.
struct decompressor {
  decodeJob job{};
  ~decompressor() {
    if (job.created) jpeg_destroy_decompress(&job.cinfo);
  }
};

base::Error jpegFailure(const jpegErr& e) { return base::Errorf("media: jpeg: %s", e.message); }

struct encodeJob {
  jpeg_compress_struct cinfo;
  jpegErr err;
  bool created;
  const unsigned char* pixels;
  int width, height, quality;
  unsigned char* out;
  unsigned long outSize;
};

void stepEncode(void* p) {
  auto* j = static_cast<encodeJob*>(p);
  jpeg_create_compress(&j->cinfo);
  j->created = true;
  // out and outSize start as null and 0, which makes libjpeg allocate the buffer itself.
  jpeg_mem_dest(&j->cinfo, &j->out, &j->outSize);
  j->cinfo.image_width = static_cast<JDIMENSION>(j->width);
  j->cinfo.image_height = static_cast<JDIMENSION>(j->height);
  j->cinfo.input_components = 4;
  j->cinfo.in_color_space = JCS_EXT_RGBA;
  // The defaults depend on the input colour space, so that is set first. Quality and
  // optimize_coding follow, because this call would overwrite them.
  jpeg_set_defaults(&j->cinfo);
  jpeg_set_quality(&j->cinfo, j->quality, TRUE);
  // Builds Huffman tables for this picture in an extra pass, trading time for a smaller file.
  j->cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&j->cinfo, TRUE);
  const size_t stride = size_t(j->width) * 4;
  while (j->cinfo.next_scanline < j->cinfo.image_height) {
    // libjpeg's row type is not const, though it only reads the input rows.
    JSAMPROW row = const_cast<unsigned char*>(j->pixels) + size_t(j->cinfo.next_scanline) * stride;
    jpeg_write_scanlines(&j->cinfo, &row, 1);
  }
  jpeg_finish_compress(&j->cinfo);
}

struct compressor {
  encodeJob job{};
  ~compressor() {
    if (job.created) jpeg_destroy_compress(&job.cinfo);
    std::free(job.out);
  }
};

}  // namespace

// Runs libjpeg in three guarded steps and does the C++ work between them, so the Picture is
// created and sized outside any step that may jump.
base::Result<Picture> decodeJpeg(base::BytesView data) {
  decompressor d;
  decodeJob& j = d.job;
  // The error manager must be attached before the first step, since creating the decompressor can
  // already report an error.
  j.cinfo.err = &j.err.pub;
  installErr(&j.err);
  j.data = data.data();
  j.size = static_cast<unsigned long>(data.size());
  if (!guardedStep(&j.err, stepReadHeader, &j)) return jpegFailure(j.err);

  const int components = j.cinfo.num_components;
  ColorModel model = components == 1 ? ColorModel::kGray
                     : components == 3 ? ColorModel::kYCbCr
                                       : ColorModel::kOther;
  // A progressive file makes libjpeg hold the coefficients of the whole picture, so it is charged
  // at its own rate. The check comes before stepStart, where that working memory is requested.
  const int bpp = j.cinfo.progressive_mode ? kProgressiveBytesPerPixel : bytesPerPixel(model);
  VELMORA_TRY(checkDecodeLimits(j.cinfo.image_width, j.cinfo.image_height, bpp));

  if (!guardedStep(&j.err, stepStart, &j)) return jpegFailure(j.err);
  Picture pic;
  pic.Width = static_cast<int>(j.cinfo.output_width);
  pic.Height = static_cast<int>(j.cinfo.output_height);
  pic.Pixels.resize(size_t(pic.Width) * size_t(pic.Height) * 4);
  j.out = pic.Pixels.data();
  if (!guardedStep(&j.err, stepScan, &j)) return jpegFailure(j.err);
  if (j.err.truncated) return jpegFailure(j.err);

  if (j.cinfo.out_color_space == JCS_CMYK) {
    // Adobe writes CMYK inverted, which is what nearly every CMYK JPEG in the wild is.
    const bool inverted = j.cinfo.saw_Adobe_marker;
    for (size_t i = 0; i < pic.Pixels.size(); i += 4) {
      unsigned c = pic.Pixels[i], m = pic.Pixels[i + 1], y = pic.Pixels[i + 2], k = pic.Pixels[i + 3];
      // Afterwards 255 means no ink in either case, and each colour is scaled by the key. A stored
      // cyan of 200 with key 128 gives red 200 * 128 / 255 = 100; without the marker, 55 and 127
      // are flipped to the same pair.
      if (!inverted) {
        c = 255 - c; m = 255 - m; y = 255 - y; k = 255 - k;
      }
      pic.Pixels[i] = static_cast<uint8_t>(c * k / 255);
      pic.Pixels[i + 1] = static_cast<uint8_t>(m * k / 255);
      pic.Pixels[i + 2] = static_cast<uint8_t>(y * k / 255);
      pic.Pixels[i + 3] = 255;
    }
  }
  return pic;
}

base::Result<base::Bytes> encodeJpeg(const Picture& picture, int quality) {
  // stepEncode computes row addresses from width and height alone, so the buffer must match them
  // exactly.
  if (picture.Width < 1 || picture.Height < 1 ||
      picture.Pixels.size() != size_t(picture.Width) * size_t(picture.Height) * 4) {
    return base::Error::New("media: jpeg: empty picture");
  }
  compressor c;
  encodeJob& j = c.job;
  j.cinfo.err = &j.err.pub;
  installErr(&j.err);
  j.pixels = picture.Pixels.data();
  j.width = picture.Width;
  j.height = picture.Height;
  j.quality = quality;
  if (!guardedStep(&j.err, stepEncode, &j)) return jpegFailure(j.err);
  // Copies the bytes before the compressor's destructor frees libjpeg's buffer.
  return base::Bytes(j.out, j.out + j.outSize);
}

}  // namespace velmora::media
