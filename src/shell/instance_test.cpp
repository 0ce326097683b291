/*
 * Runs a real instance in a temporary folder and talks to it both ways: raw lines through say, and
 * a proper second launch through Acquire. Malformed lines must each be refused and reported
 * without reaching the handler, and the same instance must then still accept a good hand-over. The
 * handler and the warning callback run on the instance's thread, so what they record is guarded by
 * mu.
 */
#include "shell/instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace velmora::shell {
namespace {

struct tempDir {
  std::string path;
  tempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-instance-XXXXXX").string();
    // mkdtemp fills in the X characters inside tmpl itself and returns a pointer to that buffer,
    // so the name is copied out before tmpl goes.
    path = ::mkdtemp(tmpl.data());
  }
  ~tempDir() { std::filesystem::remove_all(path); }
};

// One line to the instance's socket; its answer up to the newline or the close.
std::string say(const std::string& sock, const std::string& line) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, sock.c_str(), sock.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "no connection";
  }
  std::string msg = line + "\n";
  (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[256];
  // Reads until the peer closes, which the instance does after each answer.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  ::close(fd);
  if (size_t nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
  return out;
}

TEST(SingleInstance, AMalformedHandOverIsRefusedAndTheInstanceLivesOn) {
  tempDir dir;
  bool handed = false;
  auto inst = SingleInstance::Acquire(dir.path, "t", {}, "/", handed);
  ASSERT_TRUE(inst.ok()) << inst.error().Text();
  ASSERT_FALSE(handed);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> got;
  std::vector<std::string> warnings;
  (*inst)->Serve(
      [&](const std::vector<std::string>& args, const std::string& cwd) {
        std::lock_guard lock(mu);
        got.emplace_back(args, cwd);
        cv.notify_all();
      },
      [&](const std::string& text) {
        std::lock_guard lock(mu);
        warnings.push_back(text);
      });

  const std::string sock = dir.path + "/t.sock";
  const char* malformed[] = {
      R"({"args":[],"cwd":5})",        R"({"args":["a"],"cwd":null})", R"({"args":"a","cwd":"/"})",
      R"({"args":[1],"cwd":"/"})",     R"({"args":[]})",               R"({"cwd":"/"})",
      R"(["a","b"])",                  "not json",                     "",
  };
  for (const char* line : malformed) EXPECT_EQ(say(sock, line), "refused") << line;
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(got.empty());
    // No wait is needed: the instance warns before it answers "refused", so once say has returned
    // nine times, all nine warnings are recorded.
    ASSERT_EQ(warnings.size(), std::size(malformed));
    EXPECT_EQ(warnings[0], "shell: refused a malformed hand-over from a second launch");
  }

  // A second launch still hands over.
  bool second = false;
  // One process is enough to play both launches: flock belongs to the open file, and this call
  // opens the lock file anew, so it meets the first one's lock.
  auto other = SingleInstance::Acquire(dir.path, "t", {"velmora", "--open", "x"}, "/home/ann", second);
  EXPECT_FALSE(other.ok());
  EXPECT_TRUE(second);
  std::unique_lock lock(mu);
  // Acquire returns on "ok", which is sent before the handler runs, so the arguments may not be
  // there yet. The wait releases mu so that the handler can store them.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !got.empty(); }));
  EXPECT_EQ(got[0].first, (std::vector<std::string>{"velmora", "--open", "x"}));
  EXPECT_EQ(got[0].second, "/home/ann");
}

}  // namespace
}  // namespace velmora::shell
