// One running program per account folder: a lock file held for the life of the process, and a Unix
// socket (0600) beside it on which a second launch hands over its arguments and working folder.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace velmora::shell {

class SingleInstance {
 public:
  using Handler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

  // Takes the lock in `dir` under the name `id`. When another process holds it, the arguments are
  // handed to it and the result is none with handedOver set; the caller then exits.
  static base::Result<std::unique_ptr<SingleInstance>> Acquire(const std::string& dir, const std::string& id,
                                                               const std::vector<std::string>& args,
                                                               const std::string& cwd, bool& handedOver);
  ~SingleInstance();
  using Warn = std::function<void(const std::string& text)>;

  // Starts accepting second launches. A malformed hand-over is refused and reported to `warn`
  // (standard error when empty).
  void Serve(Handler h, Warn warn = {});

 private:
  SingleInstance() = default;
  int lockFd_ = -1;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::string sockPath_;
  std::thread thread_;
};

}  // namespace velmora::shell
