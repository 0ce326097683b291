// `Envelope`: the plaintext of every device-to-device message, sealed to exactly one device. Each
// envelope this program sends fills one field: a room sender key, a call signal, a family note or a
// file-link signal. It has no stored form.
#pragma once

#include <optional>

#include "store/call_signal.h"
#include "store/family_note.h"
#include "store/link_signal.h"
#include "e2e/sender_key.h"
#include "proto/record.h"

namespace velmora::store {

struct Envelope {
  std::optional<e2e::Distribution> Dist;
  std::optional<CallSignal> Call;
  std::optional<FamilyNote> Family;
  std::optional<LinkSignal> Link;

  static constexpr auto fields() {
    using proto::F;
    return std::tuple{F(1, &Envelope::Dist), F(10, &Envelope::Call), F(11, &Envelope::Family),
                      F(12, &Envelope::Link)};
  }
  VELMORA_RECORD(Envelope)
};

}  // namespace velmora::store
