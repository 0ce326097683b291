// Deep links of the "velmora" scheme (and the web join link): parsing into a `Link` the page can act
// on, the check that a room or message link belongs to the open account, and making links to rooms.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "desktop/app_port.h"

namespace velmora::desktop {

struct Link {
  std::string Kind;  // "invite", "device", "family", "room", "message", "bad"; empty: none
  std::string URI;
  std::string Server;
  std::string User;
  uint64_t Room = 0;
  uint64_t Line = 0;
  std::string Problem;
  std::string Login;
  std::string From;
  bool Reset = false;
  bool MobileData = false;

  base::OrderedJson ToJson() const;
  static Link Bad(std::string problem);
};

Link ParseLink(std::string_view text);
bool SameServer(std::string_view a, std::string_view b);
Link CheckLink(AppPort& app, const Link& link);
base::Result<std::string> LinkTo(AppPort& app, uint64_t room, uint64_t line);

inline const base::Error ErrAccountClosed = base::Error::New("аккаунт закрыт");
inline const base::Error ErrRoomUnavailable = base::Error::New("комната недоступна");

}  // namespace velmora::desktop
