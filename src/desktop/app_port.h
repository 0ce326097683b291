// What the System host needs of the application object: its status, locking, the open account's
// server, login and rooms, and the file-link side's counts and texts. The App implements this; until
// an account can be opened, `NoApp` answers as a program with no account and nothing moving.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace velmora::desktop {

struct AppStatus {
  bool HasAccount = false;
  bool Unlocked = false;
  bool Online = false;
};

// The open client as the host sees it.
struct OpenAccount {
  std::string Server;  // as stored in the account
  std::string Login;
};

class AppPort {
 public:
  virtual ~AppPort() = default;
  virtual AppStatus Status() = 0;
  virtual void Lock() = 0;
  // The account's state file path; "window.json" sits beside it.
  virtual std::string StatePath() = 0;
  // The downloads folder.
  virtual std::string DownloadDir() = 0;
  // The open client's account, none while locked.
  virtual std::optional<OpenAccount> Account() = 0;
  // The logins of a room's members when the client knows the room, none otherwise.
  virtual std::optional<std::vector<std::string>> RoomMembers(uint64_t room) = 0;
  // File links: the tray's summary, the quit warning (empty: nothing moving) and the busy count.
  virtual std::string LinkSummary() = 0;
  virtual std::string LinkQuitText() = 0;
  virtual int LinksBusy() = 0;
  // Installs the hook the file-link side calls on every change of transfers.
  virtual void SetLinksChanged(std::function<void()> hook) = 0;
  // The path of a finished download, or the user's text of why there is none.
  virtual base::Result<std::string> LinkFinal(const std::string& id) = 0;
  // Records disk paths that native code handed to the page, the only ones it may send.
  virtual void Handed(const std::vector<std::string>& paths) = 0;
};

// The application before any account exists: locked, no account, no transfers.
class NoApp : public AppPort {
 public:
  explicit NoApp(std::string statePath, std::string downloadDir = "")
      : statePath_(std::move(statePath)), downloadDir_(std::move(downloadDir)) {}
  AppStatus Status() override { return {}; }
  void Lock() override {}
  std::string StatePath() override { return statePath_; }
  std::string DownloadDir() override { return downloadDir_; }
  std::optional<OpenAccount> Account() override { return std::nullopt; }
  std::optional<std::vector<std::string>> RoomMembers(uint64_t) override { return std::nullopt; }
  std::string LinkSummary() override { return ""; }
  std::string LinkQuitText() override { return ""; }
  int LinksBusy() override { return 0; }
  void SetLinksChanged(std::function<void()>) override {}
  base::Result<std::string> LinkFinal(const std::string&) override {
    return base::Error::New("большие файлы недоступны: аккаунт закрыт или хранит историю в старом формате");
  }
  void Handed(const std::vector<std::string>&) override {}

 private:
  std::string statePath_;
  std::string downloadDir_;
};

// The account folder and default paths of this machine.
std::string DefaultStatePath();
std::string DownloadDir();

}  // namespace velmora::desktop
