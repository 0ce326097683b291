// What the test server's transcription service holds: its own identity (device 0 of the sealed
// exchanges), its status and configuration, the orders it opened, and switches for every answer.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "e2e/identity.h"
#include "transcribe/config.h"

namespace velmora::testserver {

// One order as the service opened it.
struct TranscribeJob {
  uint64_t Device = 0, RoomID = 0, MsgID = 0, FileID = 0;
  bool Again = false;
  std::string Mime;
  uint64_t Duration = 0;
  base::Bytes Audio;  // the stored file, decrypted with the sealed job key
};

struct TranscribeState {
  std::optional<e2e::Identity> Identity;  // made on first use
  // Status (163): refused with code 1 when FailStatus.
  bool Available = true, Configured = true, FailStatus = false;
  std::string Provider = "gemini", Fallback;
  // Orders (160): refused with OrderCode (2, 4, 5, 6) when set, else answered with OrderStatus;
  // a result is pushed to the ordering device unless Hold: the text sealed by the service, or the
  // failure code ResultCode.
  uint64_t OrderCode = 0, OrderStatus = 0;
  bool Hold = false;
  std::string ResultText = "Расшифровка сервером.", ResultCode, ResultProvider = "gemini";
  std::vector<TranscribeJob> Jobs;
  // The admin call (165): the configuration it keeps, and its reply faults.
  transcribe::Config Config;
  bool GarbleReply = false, WrongNonce = false;
  std::vector<transcribe::AdminRequest> AdminRequests;
  std::set<std::string> Nonces;  // seen, refused a second time
};

}  // namespace velmora::testserver
