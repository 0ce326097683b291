/*
 * Starts child programs with posix_spawn, passing on this process's environment. Start and Run
 * share one helper that finds the program, points standard input and error at /dev/null and sends
 * output to a descriptor or to /dev/null. They differ in who waits: a detached thread for Start,
 * the caller for Run.
 */
#include "native/spawn.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/format.h"

extern char** environ;

namespace velmora::native {

std::string FindProgram(const std::string& name) {
  // A name with a slash is taken as a path and not searched for on PATH.
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    // An empty PATH element is skipped, not read as the current directory.
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    struct stat st;
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

namespace {

// A negative outFd discards the child's output.
base::Result<pid_t> spawn(const std::vector<std::string>& argv, int outFd) {
  if (argv.empty()) return base::Error::New("native: nothing to run");
  std::string prog = FindProgram(argv[0]);
  if (prog.empty()) return base::Errorf("native: %s not found", argv[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 loses close-on-exec, so the child keeps descriptor 1 while the pipe's
  // own ends close.
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself; errno is not used.
  if (rc != 0) return base::Errorf("native: run %s: %s", argv[0], std::strerror(rc));
  return pid;
}

}  // namespace

base::Status Start(const std::vector<std::string>& argv) {
  VELMORA_ASSIGN_OR_RETURN(pid_t pid, spawn(argv, -1));
  // Without this wait the finished child would stay a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return base::Status::Ok();
}

base::Result<RunResult> Run(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Errorf("native: pipe: %s", std::strerror(errno));
  auto pid = spawn(argv, fds[1]);
  ::close(fds[1]);
  if (!pid.ok()) {
    ::close(fds[0]);
    return pid.error();
  }
  RunResult r;
  char buf[4096];
  // Reads to end of file before waiting, so a child that fills the pipe cannot block forever. The
  // end is seen because the parent's write end is already closed.
  while (true) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.Out.append(buf, size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and gives -1.
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace velmora::native
