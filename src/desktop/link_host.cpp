// The system's own file-link platform over the files of link_files.cpp, and the engine's host.
#include <unistd.h>

#include "desktop/app.h"
#include "desktop/link_files.h"
#include "desktop/link_platform.h"

namespace velmora::desktop {

namespace {

// Reads fill the buffer; a short read comes with ErrEOF, as the engine expects.
class osSource final : public xfer::Source {
 public:
  explicit osSource(std::unique_ptr<openFile> f) : f_(std::move(f)) {}
  // openFile::ReadAt may return less than asked, so this repeats at the advanced offset until the
  // buffer is full. Reaching the end first gives ErrEOF, even if part of the buffer has been
  // filled; an empty buffer returns 0 without reading.
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override {
    size_t got = 0;
    while (got < buf.size()) {
      VELMORA_ASSIGN_OR_RETURN(size_t n, f_->ReadAt(buf.subspan(got), offset + int64_t(got)));
      if (n == 0) return xfer::ErrEOF;
      got += n;
    }
    return got;
  }
  base::Result<xfer::SourceStat> Stat() override {
    VELMORA_ASSIGN_OR_RETURN(auto st, f_->Stat());
    return xfer::SourceStat{.Size = st.first, .Mtime = st.second};
  }
  // Nothing was written through a source, so a failed close loses no data and is ignored; osSink
  // passes the status on.
  void Close() override { f_->Close().IgnoreError(); }

 private:
  std::unique_ptr<openFile> f_;
};

// Wraps the partial file, which openSinkFile opens for both reading and writing, so stored bytes
// can be read back through the same descriptor. Reads follow the same rule as in osSource.
class osSink final : public xfer::Sink {
 public:
  explicit osSink(std::unique_ptr<openFile> f) : f_(std::move(f)) {}
  base::Result<size_t> WriteAt(base::BytesView b, int64_t offset) override {
    return f_->WriteAt({b.data(), b.size()}, offset);
  }
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override {
    size_t got = 0;
    while (got < buf.size()) {
      VELMORA_ASSIGN_OR_RETURN(size_t n, f_->ReadAt(buf.subspan(got), offset + int64_t(got)));
      if (n == 0) return xfer::ErrEOF;
      got += n;
    }
    return got;
  }
  base::Status Sync() override { return f_->Sync(); }
  base::Status Close() override { return f_->Close(); }

 private:
  std::unique_ptr<openFile> f_;
};

// Forwards each call to the inner platform except LocalNets, which returns the list given at
// construction without asking the system.
class fixedNetLinks final : public LinkPlatform {
 public:
  fixedNetLinks(std::shared_ptr<LinkPlatform> inner, std::vector<xfer::Prefix> nets)
      : in_(std::move(inner)), nets_(std::move(nets)) {}
  bool Charging() override { return in_->Charging(); }
  void Discard(const std::string& path) override { in_->Discard(path); }
  base::Result<std::string> Finish(const std::string& part, const std::string& dest) override {
    return in_->Finish(part, dest);
  }
  base::Result<int64_t> FreeSpace(const std::string& path) override { return in_->FreeSpace(path); }
  std::vector<xfer::Prefix> LocalNets() override { return nets_; }
  bool OnWifi() override { return in_->OnWifi(); }
  base::Result<std::unique_ptr<xfer::Sink>> OpenSink(const std::string& path, bool resume) override {
    return in_->OpenSink(path, resume);
  }
  base::Result<std::unique_ptr<xfer::Source>> OpenSource(const std::string& path) override {
    return in_->OpenSource(path);
  }

 private:
  std::shared_ptr<LinkPlatform> in_;
  std::vector<xfer::Prefix> nets_;
};

}  // namespace

// The result is ignored, so a file that is already gone is no error. If the path is a link, unlink
// removes the link and not its target.
void osLinks::Discard(const std::string& path) { ::unlink(path.c_str()); }

base::Result<std::string> osLinks::Finish(const std::string& part, const std::string& dest) {
  // No zone mark: this system's files carry no mark of where they came from.
  return finishFile(part, dest);
}

base::Result<int64_t> osLinks::FreeSpace(const std::string& path) { return freeSpace(path); }

std::vector<xfer::Prefix> osLinks::LocalNets() { return localNets(); }

base::Result<std::unique_ptr<xfer::Sink>> osLinks::OpenSink(const std::string& path, bool resume) {
  VELMORA_ASSIGN_OR_RETURN(auto f, openSinkFile(path, resume));
  // The sink takes over the open file, so destroying the sink closes the descriptor.
  return std::unique_ptr<xfer::Sink>(std::make_unique<osSink>(std::move(f)));
}

base::Result<std::unique_ptr<xfer::Source>> osLinks::OpenSource(const std::string& path) {
  VELMORA_ASSIGN_OR_RETURN(auto f, openSourceFile(path));
  return std::unique_ptr<xfer::Source>(std::make_unique<osSource>(std::move(f)));
}

std::shared_ptr<LinkPlatform> fixedNets(std::shared_ptr<LinkPlatform> inner, std::vector<xfer::Prefix> nets) {
  return std::make_shared<fixedNetLinks>(std::move(inner), std::move(nets));
}

// Settings and platform state are read on each call, so a change counts from the next question on.
// With osLinks both OnWifi and Charging return true, so neither condition can hold; a refusal
// needs another platform. Off Wi-Fi, the mobile-data setting lifts the first condition but not the
// charging one.
xfer::Allowance appLinkHost::Allowed() {
  store::LocalSettings s = c_->LocalSettings();
  if ((!s.LinkMobileData && !p_->OnWifi()) || (s.LinkChargingOnly && !p_->Charging())) {
    return {.Yes = false, .Retry = std::chrono::seconds(300)};
  }
  return {};
}

bool appLinkHost::InCall() { return a_->InCall(); }

}  // namespace velmora::desktop
