// File links in the application: the records the page gets (the check before offering, the shares
// list, the settings, a card as a line shows it), the link state the App keeps around its one
// engine, and the texts of the tray line and the quit warning.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "proto/relay.h"
#include "store/line.h"
#include "xfer/engine.h"

namespace velmora::desktop {

inline const base::Error ErrNoLinks =
    base::Error::New("большие файлы недоступны: аккаунт закрыт или хранит историю в старом формате");
inline const base::Error ErrLinkUnreadable = base::Error::New("файл не открывается");
inline const base::Error ErrLinkSupport = base::Error::New("в обращениях большие файлы по ссылке недоступны");
inline const base::Error ErrLinkServerOld =
    base::Error::New("сервер не обновлён: большие файлы по ссылке пока недоступны");
inline const base::Error ErrLinkServerOff = base::Error::New("владелец сервера выключил большие файлы по ссылке");
inline const base::Error ErrLinkTooLarge = base::Error::New("файл больше 64 ГБ: такой по ссылке не отправить");
inline const base::Error ErrLinkEmpty = base::Error::New("файл пустой");
inline const base::Error ErrNoCard = base::Error::New("карточка файла не найдена");
inline const base::Error ErrBadLink = base::Error::New("повреждённая ссылка на файл");
inline const base::Error ErrOwnSeed = base::Error::New("этот файл раздаёт это устройство");
inline const base::Error ErrNoTransferText = base::Error::New("передача не найдена");
inline const base::Error ErrLinkDays = base::Error::New("срок раздачи: 1, 3, 7 или 30 дней");
inline const base::Error ErrLinkDirRelative = base::Error::New("папка должна быть полным путём");
inline const base::Error ErrNoPicker = base::Error::New("выбор файла недоступен");
inline const base::Error ErrNoDirPicker = base::Error::New("выбор папки недоступен");
inline const base::Error ErrSavedBySystem = base::Error::New("файл сохранён системой: откройте его из папки");
inline const base::Error ErrFinalGone = base::Error::New("скачанный файл переместили или удалили");
inline const base::Error ErrFinalMissing = base::Error::New("скачанный файл не найден");

struct LinkCheck {
  std::string Name;
  int64_t Size = 0;
  int64_t MaxMB = 0;
  bool TooBig = false, Allowed = false, Relay = false, Support = false;
  std::vector<std::string> Old;
  bool Huge = false;
  base::OrderedJson ToJson() const;
};

struct LinkShare {
  std::string Offer;
  uint64_t Room = 0;
  std::string RoomName;
  uint64_t Line = 0;
  std::string Name;
  int64_t Size = 0;
  int64_t Expires = 0;
  std::string State;
  int Downloaded = 0, Fetching = 0;
  base::OrderedJson ToJson() const;
};

struct LinkSettings {
  int64_t Days = 7;
  std::string Dir;
  bool Direct = true, Awake = true, MobileData = false, ChargingOnly = false;
  base::OrderedJson ToJson() const;
  static base::Result<LinkSettings> FromJson(const base::Json& j);
};

struct LinkView {
  std::string Offer, Name;
  uint64_t Size = 0;
  std::string Kind, Mime;
  int64_t Expires = 0;
  bool Mine = false, Program = false, Valid = false;
  uint64_t Width = 0, Height = 0, Duration = 0;
  base::OrderedJson ToJson() const;
};

// The link state of the App: the engine of the open account and what goes with it.
struct linkState {
  std::mutex mu;
  std::shared_ptr<xfer::Engine> e;                 // mu
  std::shared_ptr<client::Client> c;               // mu
  std::unique_ptr<xfer::attachment> att;           // mu
  std::map<std::string, base::CancelFunc> prep;    // mu: client key -> cancels that preparation
  bool awake = false;                              // mu: the last keep-awake wish passed on
  std::function<void()> changed;                   // mu
  std::mutex moving;  // one keep-awake decision at a time; taken before mu, never held by callers
};

// The check before offering a file of `size` in a room: a support channel gives only `support`;
// `info` is the server's answer, none when it was not asked or failed; `old` the members whose apps
// show no cards.
LinkCheck linkCheckOf(const std::string& name, int64_t size, bool support, const std::optional<proto::LinkInfo>& info,
                      std::vector<std::string> old);
// The stored serving days: 1, 3, 7 or 30, anything else 7.
int64_t linkDays(int64_t stored);
// Whether the name may run a program (also the phone's package formats).
bool isProgram(const std::string& name);
// The card of a line as the line shows it; none without a card. `self` is this device.
std::optional<LinkView> linkViewOf(const store::Line& line, uint64_t self);
// The tray's line for `serving` offers and `moving` transfers; empty when both are 0.
std::string linkSummaryText(int serving, int moving);
// The warning when quitting while transfers move (the events in the engine's order).
std::string linkQuitText(const std::vector<xfer::Event>& events, const std::vector<xfer::Offer>& offers,
                         const std::vector<xfer::Get>& gets);
// The user's text of a failed download start.
base::Error downloadError(const base::Error& err);

}  // namespace velmora::desktop
