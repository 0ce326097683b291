// What the attachment tests share: two users with a room on one test server, a folder per test,
// file contents that differ at every offset, and readers of what the server stored.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/context.h"
#include "client/rooms_fixture.h"
#include "client/upload.h"
#include "media/reader.h"
#include "server/model.h"

namespace velmora::client {

class FilesTest : public RoomsTest {
 protected:
  void SetUp() override {
    RoomsTest::SetUp();
    std::string tmpl = ::testing::TempDir() + "velmora-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    alice_ = start(registered("alice"));
    bob_ = start(registered("bob"));
    auto r = alice_->CreateRoom("files", false, {"bob"});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    room_ = r->ID;
    ASSERT_TRUE(next(*bob_, EventRoom));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Bytes that differ from chunk to chunk, so a chunk in the wrong place shows.
  static base::Bytes content(size_t n, uint8_t seed = 1) {
    base::Bytes b(n);
    uint32_t x = 0x9E3779B9u * seed + 7;
    for (size_t i = 0; i < n; ++i) {
      x = x * 1664525u + 1013904223u;
      b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
  }

  static base::Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return base::Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static void writeFile(const std::string& path, base::BytesView b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }

  base::Result<store::Attachment> upload(Client& c, uint64_t room, base::BytesView data, const std::string& name,
                                  const Progress& p = {}) {
    media::BytesReader r(data);
    return c.UploadReader(base::Context::Background(), room, r, data.size(), name, p);
  }

  template <class F>
  auto files(F&& f) {
    return srv_->model().Locked([&](testserver::World& w) { return f(w.files); });
  }

  std::string dir_;
  peer alice_;
  peer bob_;
  uint64_t room_ = 0;
};

}  // namespace velmora::client
