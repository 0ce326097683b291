// The chat-bot service: its status (cached 30 s) with the bot account's login, the sealed admin
// request, and the trust of the bot account's devices. The bot's devices are trusted without a
// question only while their key is the one this device first saw: a changed key still asks.
#include "client/client.h"

namespace velmora::client {
namespace {

const std::string kUnopenable = "client: the bot's answer does not open";

}  // namespace

bool Client::ServerHasBot() { return (serverFeatures() & proto::FeatureBot) != 0; }

void Client::ForgetBotStatus() {
  std::lock_guard l(bot_.mu);
  bot_.status.reset();
}

std::string Client::BotLogin() {
  std::lock_guard l(bot_.mu);
  return bot_.login;
}

base::Result<proto::BotStatusReply> Client::BotStatus() {
  bool fetched = false;
  VELMORA_ASSIGN_OR_RETURN(
      proto::BotStatusReply st,
      serviceStatus<proto::BotStatusReply>(
          bot_, proto::FeatureBot, proto::TypeBotStatus,
          [this](const proto::BotStatusReply& r) { bot_.login = r.Login; }, &fetched));
  if (fetched && !st.Login.empty()) learnBotAccount(st.Login);
  return st;
}

base::Result<std::string> Client::BotAdmin(std::string_view request) {
  VELMORA_ASSIGN_OR_RETURN(proto::BotStatusReply st, BotStatus());
  if (!st.Available || st.Key.size() != 32) return ErrNoBot;
  VELMORA_ASSIGN_OR_RETURN(sealedReply r, sealedRequest(st.Key, request, kUnopenable, [this](const base::Bytes& sealed) {
                             return this->request(proto::TypeBotAdmin, proto::Sealed{.Sealed = sealed});
                           }));
  ForgetBotStatus();
  VELMORA_TRY(checkNonce(base::AsBytes(r.body), r.nonce));
  return std::move(r.body);
}

void Client::learnBotAccount(const std::string& login) {
  bool accepted = false;
  {
    std::lock_guard lock(mu);
    if (st_->BotLogin.empty()) {
      st_->BotLogin = login;
      persistLocked();
    }
    const std::string& bot = st_->BotLogin;
    for (const auto& [id, room] : rooms_) {
      for (const proto::Member& m : room->Members) {
        if (m.Role != 3 || !equalFold(m.Username, bot)) continue;
        for (const proto::Device& d : m.Devices) {
          if (!st_->NewDevices.contains(d.ID)) continue;
          auto [found, member] = findDeviceLocked(d.ID);
          auto known = st_->KnownKeys.find(d.ID);
          if (!found || known == st_->KnownKeys.end() || known->second != found->SignKey) continue;
          st_->NewDevices.erase(d.ID);
          for (auto& [r, set] : st_->Distributed) set.erase(d.ID);
          accepted = true;
        }
      }
    }
    if (accepted) persistLocked();
  }
  if (accepted) Sync().IgnoreError();
}

}  // namespace velmora::client
