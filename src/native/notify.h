// System notifications through the freedesktop notification service, with click data: a click on
// a notification gives back the data it was shown with. Ids are the program's own texts ("m42",
// "summary"); showing an id again replaces the earlier notification.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "native/dbus.h"

namespace velmora::native {

using NoticeData = std::map<std::string, std::string>;

class Notifier {
 public:
  // Connects to the session bus and checks that a notification service answers.
  static base::Result<std::unique_ptr<Notifier>> Open();
  ~Notifier();

  base::Status Show(const std::string& id, const std::string& title, const std::string& body,
                    const NoticeData& data);
  // Called on the signal thread when the user clicks a notification.
  void OnClick(std::function<void(const NoticeData&)> cb);
  // Removes every notification this run showed.
  void Cleanup();

 private:
  Notifier() = default;
  Bus bus_;
  std::unique_ptr<SignalLoop> loop_;
  std::mutex mu_;
  std::map<std::string, uint32_t> ids_;        // our id -> server id
  std::map<uint32_t, NoticeData> data_;        // server id -> click data
  std::function<void(const NoticeData&)> click_;
};

}  // namespace velmora::native
