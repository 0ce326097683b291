// A small POSIX host on temporary folders for the engine's tests and benchmark, with the answers
// the system gives (free space, networks, permission to serve, calls) settable.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "xfer/host.h"

namespace velmora::xfer {

// Reads errno, so it has to be called before anything else can overwrite it.
inline base::Error posixErr(const char* what) { return base::Error::New(std::string(what) + ": " + std::strerror(errno)); }

// One open file, read and written at offsets.
class posixFile {
 public:
  // Takes ownership of the descriptor. Copying is ruled out because two owners would close the
  // same number twice; -1 marks a closed file.
  explicit posixFile(int fd) : fd_(fd) {}
  ~posixFile() { closeFD(); }
  posixFile(const posixFile&) = delete;
  posixFile& operator=(const posixFile&) = delete;
  // Keeps reading until the buffer is full or the file ends, so a short count means the end and
  // not an error. Reading 8 bytes at offset 6 of a 10-byte file returns 4, and an interrupted call
  // is repeated.
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) {
    size_t got = 0;
    while (got < buf.size()) {
      ssize_t n = ::pread(fd_, buf.data() + got, buf.size() - got, offset + int64_t(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return posixErr("read");
      if (n == 0) break;
      got += size_t(n);
    }
    return got;
  }
  base::Result<SourceStat> Stat() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return posixErr("stat");
    // Milliseconds, with the rest cut off: 5 s and 250,999,999 ns give 5250.
    return SourceStat{.Size = st.st_size, .Mtime = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000};
  }
  // Continues after a partial write until everything is written. On an error the count written so
  // far is not reported.
  base::Result<size_t> WriteAt(base::BytesView b, int64_t offset) {
    size_t put = 0;
    while (put < b.size()) {
      ssize_t n = ::pwrite(fd_, b.data() + put, b.size() - put, offset + int64_t(put));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return posixErr("write");
      put += size_t(n);
    }
    return put;
  }
  base::Status Sync() {
    if (::fdatasync(fd_) != 0) return posixErr("sync");
    return base::Status::Ok();
  }
  void Close() { closeFD(); }
  // Reports a failed close, which the destructor cannot. The descriptor is given up even then,
  // since closing the same number again could hit a file opened since; a second call returns Ok.
  base::Status closeStatus() {
    if (fd_ >= 0 && ::close(fd_) != 0) {
      fd_ = -1;
      return posixErr("close");
    }
    fd_ = -1;
    return base::Status::Ok();
  }

 private:
  void closeFD() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// What a test may do to a sink's writes: see them, hold them, fail them (true).
using writeHook = std::function<bool(int64_t offset)>;

class posixSink final : public Sink {
 public:
  // The counter belongs to the host that opened the sink, so the host must outlive it.
  posixSink(int fd, writeHook hook, std::atomic<int>* reads) : f_(fd), hook_(std::move(hook)), reads_(reads) {}
  base::Result<size_t> WriteAt(base::BytesView b, int64_t offset) override {
    // The hook runs before the write. If it returns true, nothing reaches the file and the caller
    // sees a full disk.
    if (hook_ && hook_(offset)) return base::Error::New("write: no space left on device");
    return f_.WriteAt(b, offset);
  }
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override {
    // Counts calls, not bytes, and includes reads that fail.
    ++*reads_;
    return f_.ReadAt(buf, offset);
  }
  base::Status Sync() override { return f_.Sync(); }
  base::Status Close() override { return f_.closeStatus(); }

 private:
  posixFile f_;
  writeHook hook_;
  std::atomic<int>* reads_;
};

class posixSource final : public Source {
 public:
  explicit posixSource(int fd) : f_(fd) {}
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override { return f_.ReadAt(buf, offset); }
  base::Result<SourceStat> Stat() override { return f_.Stat(); }
  void Close() override { f_.Close(); }

 private:
  posixFile f_;
};

class testHost final : public Host {
 public:
  base::Result<std::unique_ptr<Source>> OpenSource(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return posixErr("open");
    return std::unique_ptr<Source>(new posixSource(fd));
  }
  base::Result<std::unique_ptr<Sink>> OpenSink(const std::string& path, bool resume) override {
    if (failSink.load()) return base::Error::New("open: read-only file system");
    // Opened for reading as well, because a sink can be read back. A resumed file keeps its
    // contents, otherwise it is emptied; a missing one is created in both cases.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (resume ? 0 : O_TRUNC), 0600);
    if (fd < 0) return posixErr("open");
    writeHook hook;
    {
      std::lock_guard lock(mu);
      // The sink gets a copy of the hook, so setting another one later affects just the sinks
      // opened after that.
      hook = onWrite;
    }
    return std::unique_ptr<Sink>(new posixSink(fd, hook, &sinkReads));
  }
  base::Result<std::string> Finish(const std::string& part, const std::string& dest) override {
    std::error_code ec;
    // On POSIX a rename replaces an existing file at dest, and fails if the two paths are on
    // different file systems.
    std::filesystem::rename(part, dest, ec);
    if (ec) return base::Error::New("rename: " + ec.message());
    return dest;
  }
  void Discard(const std::string& part) override {
    // Counts every request, even if there was no file to remove; the result of the removal is
    // ignored.
    ++discards;
    std::error_code ec;
    std::filesystem::remove(part, ec);
  }
  base::Result<int64_t> FreeSpace(const std::string&) override {
    std::lock_guard lock(mu);
    // Until a test sets a value, or after it sets none, the host answers that free space is
    // unknown. The path plays no part.
    if (!free) return base::Error::New("statfs: not available");
    return *free;
  }
  std::vector<Prefix> LocalNets() override {
    std::lock_guard lock(mu);
    return nets;
  }
  Allowance Allowed() override {
    std::lock_guard lock(mu);
    return allowed;
  }
  bool InCall() override { return inCall.load(); }

  void setFree(std::optional<int64_t> f) {
    std::lock_guard lock(mu);
    free = f;
  }
  void setNets(std::vector<Prefix> n) {
    std::lock_guard lock(mu);
    nets = std::move(n);
  }
  void setAllowed(Allowance a) {
    std::lock_guard lock(mu);
    allowed = a;
  }

  // Tests set and read these directly while engine threads may be using them, hence atomics; the
  // private settings go through setters that take mu.
  std::atomic<bool> inCall{false};
  std::atomic<bool> failSink{false};
  std::atomic<int> discards{0};
  std::atomic<int> sinkReads{0};
  void setWriteHook(writeHook h) {
    std::lock_guard lock(mu);
    onWrite = std::move(h);
  }

 private:
  // Guards the four settings below.
  std::mutex mu;
  std::optional<int64_t> free;
  std::vector<Prefix> nets;
  Allowance allowed;
  writeHook onWrite;
};

}  // namespace velmora::xfer
