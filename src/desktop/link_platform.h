// The engine's host in the application: the computer's files, disks and networks (a LinkPlatform,
// the system's own unless the options hand another), plus the two questions only the application
// answers, whether this device may serve now and whether a call is going on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xfer/host.h"

namespace velmora::client {
class Client;
}

namespace velmora::desktop {

class App;

class LinkPlatform {
 public:
  virtual ~LinkPlatform() = default;
  virtual bool Charging() = 0;
  virtual void Discard(const std::string& path) = 0;
  virtual base::Result<std::string> Finish(const std::string& part, const std::string& dest) = 0;
  virtual base::Result<int64_t> FreeSpace(const std::string& path) = 0;
  virtual std::vector<xfer::Prefix> LocalNets() = 0;
  virtual bool OnWifi() = 0;
  virtual base::Result<std::unique_ptr<xfer::Sink>> OpenSink(const std::string& path, bool resume) = 0;
  virtual base::Result<std::unique_ptr<xfer::Source>> OpenSource(const std::string& path) = 0;
};

// This computer's own files and networks; a desktop is always on its own network and plugged in.
class osLinks final : public LinkPlatform {
 public:
  bool Charging() override { return true; }
  void Discard(const std::string& path) override;
  base::Result<std::string> Finish(const std::string& part, const std::string& dest) override;
  base::Result<int64_t> FreeSpace(const std::string& path) override;
  std::vector<xfer::Prefix> LocalNets() override;
  bool OnWifi() override { return true; }
  base::Result<std::unique_ptr<xfer::Sink>> OpenSink(const std::string& path, bool resume) override;
  base::Result<std::unique_ptr<xfer::Source>> OpenSource(const std::string& path) override;
};

// A platform whose only network is `nets`; everything else passes to `inner` (test builds put two
// instances on one loopback "home network").
std::shared_ptr<LinkPlatform> fixedNets(std::shared_ptr<LinkPlatform> inner, std::vector<xfer::Prefix> nets);

// The engine's Host for one opened account.
class appLinkHost final : public xfer::Host {
 public:
  appLinkHost(std::shared_ptr<LinkPlatform> p, App* a, std::shared_ptr<client::Client> c)
      : p_(std::move(p)), a_(a), c_(std::move(c)) {}
  base::Result<std::unique_ptr<xfer::Source>> OpenSource(const std::string& path) override {
    return p_->OpenSource(path);
  }
  base::Result<std::unique_ptr<xfer::Sink>> OpenSink(const std::string& path, bool resume) override {
    return p_->OpenSink(path, resume);
  }
  base::Result<std::string> Finish(const std::string& part, const std::string& dest) override {
    return p_->Finish(part, dest);
  }
  void Discard(const std::string& part) override { p_->Discard(part); }
  base::Result<int64_t> FreeSpace(const std::string& path) override { return p_->FreeSpace(path); }
  std::vector<xfer::Prefix> LocalNets() override { return p_->LocalNets(); }
  // Refused (ask again in 300 s) off Wi-Fi without the mobile-data setting, or off the charger with
  // the charging-only setting.
  xfer::Allowance Allowed() override;
  bool InCall() override;

 private:
  std::shared_ptr<LinkPlatform> p_;
  App* a_;
  std::shared_ptr<client::Client> c_;
};

}  // namespace velmora::desktop
