// What the test server's chat-bot and support services hold: each its own identity (device 0 of
// the sealed exchanges), the login of its role-3 account, what it keeps, and switches for every
// fault a client must survive.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "bot/config.h"
#include "e2e/identity.h"
#include "support/channel.h"

namespace velmora::testserver {

struct ServiceState {
  std::string Login;
  std::optional<e2e::Identity> Identity;  // made on first use
  bool Available = true;
  // Faults: admin requests refused with this code (1: the account does not answer); a key of
  // another length in the status (its bytes cut or padded); replies without a nonce, with another
  // nonce, or that do not open.
  uint64_t FailCode = 0;
  size_t KeyLength = 32;
  bool NoNonce = false, WrongNonce = false, Unopenable = false;
  std::set<std::string> Nonces;        // seen, refused a second time
  std::vector<base::Json> Requests;    // every opened request, as it came
  std::vector<uint64_t> OuterRooms;    // support: the outer room of each admin request
  // The services' clock in Unix ms (the system's when none), so that fake-clock tests agree.
  std::function<int64_t()> NowMs;
};

struct BotService : ServiceState {
  bot::Config Config;
  bot::Summary Usage;
};

struct SupportService : ServiceState {
  std::vector<support::Channel> Channels;
  std::string BaseURL = "https://support.example.org/s/";
  // After "add" the account joins the channel's room at this "list" request (0: at once, -1 never).
  int JoinAtList = 0;
  std::map<std::string, int> ListsToJoin;  // channel id → lists left before the join
};

struct ServicesState {
  BotService Bot{{.Login = "ambrik"}};
  SupportService Support{{.Login = "obrashcheniya"}};
};

}  // namespace velmora::testserver
