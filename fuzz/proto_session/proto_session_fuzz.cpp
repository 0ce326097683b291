// Decodes arbitrary bytes as one of the session records, chosen by the first byte. Whatever decodes
// must write back to a form that decodes again and writes back identically.
#include <cstdint>
#include <cstdlib>

#include "proto/session.h"

using namespace velmora;

namespace {

template <class R>
void check(base::BytesView in) {
  R r;
  if (!r.Unmarshal(in).ok()) return;
  base::Bytes once = proto::Marshal(r);
  R again;
  if (!again.Unmarshal(once).ok()) std::abort();
  if (proto::Marshal(again) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  base::BytesView in(data + 1, size - 1);
  switch (data[0] % 13) {
    case 0: check<proto::Error>(in); break;
    case 1: check<proto::Hello>(in); break;
    case 2: check<proto::Challenge>(in); break;
    case 3: check<proto::Register>(in); break;
    case 4: check<proto::Login>(in); break;
    case 5: check<proto::AuthOK>(in); break;
    case 6: check<proto::Device>(in); break;
    case 7: check<proto::Member>(in); break;
    case 8: check<proto::Room>(in); break;
    case 9: check<proto::Rooms>(in); break;
    case 10: check<proto::CreateRoom>(in); break;
    case 11: check<proto::MemberChange>(in); break;
    case 12: check<proto::Empty>(in); break;
  }
  return 0;
}
