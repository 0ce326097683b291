// Where manifests and builds come from: a local folder (`DirSource`) or the server's update area
// over HTTPS (`httpSource`). Every name opened must be a safe relative path.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "update/http_client.h"
#include "update/reader.h"

namespace velmora::update {

class Source {
 public:
  virtual ~Source() = default;
  // Opens `name` for reading; the caller closes the stream by destroying it.
  virtual base::Result<std::unique_ptr<Reader>> Open(const base::Context& ctx,
                                                     std::string_view name) = 0;
};

class DirSource : public Source {
 public:
  explicit DirSource(std::string dir) : Dir(std::move(dir)) {}
  base::Result<std::unique_ptr<Reader>> Open(const base::Context& ctx,
                                             std::string_view name) override;

  std::string Dir;
};

class httpSource : public Source {
 public:
  // `base` is an https URL whose path ends with "/".
  httpSource(std::string base, std::shared_ptr<HttpClient> client)
      : Base(std::move(base)), Client(std::move(client)) {}
  base::Result<std::unique_ptr<Reader>> Open(const base::Context& ctx,
                                             std::string_view name) override;

  std::string Base;
  std::shared_ptr<HttpClient> Client;
};

// A location without "://" is a folder; otherwise it must be an https URL. With no client, one
// made by HTTPClient without TLS settings is used.
base::Result<std::shared_ptr<Source>> NewSource(std::string_view location,
                                                std::shared_ptr<HttpClient> client);

// A reader over an open file descriptor, which it closes.
class fileReader : public Reader {
 public:
  fileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~fileReader() override;
  fileReader(const fileReader&) = delete;
  fileReader& operator=(const fileReader&) = delete;
  base::Result<size_t> Read(std::span<uint8_t> buf) override;

 private:
  int fd_;
  std::string path_;
};

}  // namespace velmora::update
