// Reads frames from arbitrary bytes until the stream fails, and checks that every frame read is
// written back to exactly the bytes a fresh read accepts as the same frame.
#include <cstdint>
#include <cstdlib>

#include "base/stream.h"
#include "proto/frame.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::BytesReader in(base::BytesView(data, size));
  for (;;) {
    base::Result<proto::Frame> f = proto::ReadFrame(in);
    if (!f.ok()) {
      const base::Error& e = f.error();
      if (!e.Is(base::ErrEOF) && !e.Is(base::ErrUnexpectedEOF) && !e.Is(proto::ErrVersion) &&
          !e.Is(proto::ErrOverflow) && !e.Is(proto::ErrTooLarge)) {
        std::abort();
      }
      return 0;
    }
    // The payload buffer is exactly the announced length, never more.
    if (f->Payload.size() > proto::MaxPayload || f->Payload.capacity() != f->Payload.size()) std::abort();
    base::BytesWriter w;
    if (!proto::WriteFrame(w, *f).ok() || w.writes != 1) std::abort();
    base::BytesReader again(w.out);
    base::Result<proto::Frame> back = proto::ReadFrame(again);
    if (!back.ok() || !(*back == *f) || !again.Rest().empty()) std::abort();
  }
}
