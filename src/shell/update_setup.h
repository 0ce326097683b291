// The self-update object as the program binds it: the build's trusted keys, and in test builds
// also the keys a run names in VELMORA_TEST_UPDATE_KEYS and the driver's port passed on at restart.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/updates.h"

namespace velmora::shell {

std::unique_ptr<desktop::Updates> MakeUpdates(desktop::App& app, desktop::Emitter emit, std::function<void()> quit,
                                              const std::vector<std::string>& args);

// Ed25519 public keys written as 64 hex digits, separated by ";" or ","; pieces that are not
// such a key are skipped.
std::vector<update::PublicKey> hexKeys(const std::string& text);

}  // namespace velmora::shell
