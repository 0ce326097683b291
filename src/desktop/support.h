// Support channels on the desktop: the owner's form of a channel (`SupportSettings`) with its
// checks, a channel as the page sees it, what the page is told of the service, the choice of a
// room for a new channel, and `supportLink`, the one way the application reaches the service.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "proto/service.h"
#include "support/channel.h"

namespace velmora::client {
class Client;
}

namespace velmora::desktop {

struct SupportSettings {
  std::string Name, Kind, Feed;
  bool NameRequired = false, AskContact = false, Files = false;
  int64_t FileMB = 0;
  std::vector<std::string> FileTypes;
  std::string Hint, Phone;
  std::vector<std::string> AllowIPs, Embed;
  int64_t PerIP10m = 0, PerDay = 0, FilesPerVisitorDay = 0, RetentionDays = 0;

  base::OrderedJson ToJson() const;
  static base::Result<SupportSettings> FromJson(const base::Json& j);
  bool operator==(const SupportSettings&) const = default;
};

struct SupportStats {
  int64_t Today = 0, Week = 0, Visitors = 0, Last = 0;
  base::OrderedJson ToJson() const;
};

struct SupportChannel {
  std::string ID;
  SupportSettings Settings;
  uint64_t Room = 0;
  std::string RoomName;
  bool Bound = false, Paused = false;
  int64_t Created = 0;
  std::string Link, Script;
  SupportStats Stats;
  base::OrderedJson ToJson() const;
};

struct ServerSupport {
  bool Available = false;
  std::string Login;
  bool CanAdmin = false;
  std::vector<SupportChannel> Channels;
  std::map<std::string, SupportSettings> Defaults;
  std::vector<std::string> FileTypes;
  std::string Error;
  base::OrderedJson ToJson() const;
};

struct SupportRoomChoice {
  uint64_t ID = 0;
  std::string Name;
  std::vector<std::string> Others, Agents;
  bool Usable = false;
  std::string Why;
  base::OrderedJson ToJson() const;
};

// The defaults of a new channel of kind "org" or "site".
SupportSettings supportDefaults(const std::string& kind);
// The checks and normalisation of the form before a channel is created or saved.
base::Result<SupportSettings> cleanSupport(SupportSettings s);
// Every entry split at line breaks, spaces, tabs, commas and semicolons; empty pieces dropped.
std::vector<std::string> splitList(const std::vector<std::string>& items);
base::Result<std::vector<std::string>> cleanIPs(const std::vector<std::string>& items);
base::Result<std::vector<std::string>> cleanSites(const std::vector<std::string>& items);
// The Russian text of an "error" of the service.
std::string explainSupport(const std::string& text);
// The patch that carries every setting (the kind only when asked).
support::Patch supportPatch(const SupportSettings& s, bool withKind);

// What the desktop uses of the support service.
class supportLink {
 public:
  virtual ~supportLink() = default;
  virtual base::Result<std::string> Admin(const std::string& request, uint64_t room) = 0;
  virtual void Forget() = 0;
  virtual bool Has() = 0;
  virtual std::string Login() = 0;
  virtual std::optional<proto::SupportRoom> Room(uint64_t room) = 0;
  virtual base::Result<proto::SupportStatusReply> Status() = 0;
};

// The App's memory of the service's last status: its login and what it said of each room.
struct supportSeen {
  std::mutex mu;
  std::string login;                             // mu
  std::map<uint64_t, proto::SupportRoom> rooms;  // mu
  void take(const proto::SupportStatusReply& st);
};

// `supportLink` over one client and the App's memory.
class clientSupport : public supportLink {
 public:
  clientSupport(client::Client& c, supportSeen& seen) : c_(c), seen_(seen) {}
  base::Result<std::string> Admin(const std::string& request, uint64_t room) override;
  void Forget() override;
  bool Has() override;
  std::string Login() override;
  std::optional<proto::SupportRoom> Room(uint64_t room) override;
  base::Result<proto::SupportStatusReply> Status() override;

 private:
  client::Client& c_;
  supportSeen& seen_;
};

// The channels of a list as the page sees them, newest first (the service's order among equals).
// `server` is the account's server address (for the fallback link), `roomName` the room cache's name.
std::vector<SupportChannel> supportChannels(const std::vector<support::ChannelView>& views, const std::string& server,
                                            const std::function<std::optional<std::string>(uint64_t)>& roomName);
SupportChannel supportChannel(const support::ChannelView& v, const std::string& server,
                              const std::function<std::optional<std::string>(uint64_t)>& roomName);

}  // namespace velmora::desktop
