// What the database store's tests share: a fresh directory per test (in memory-backed storage when
// the machine has it, so commits don't wait for a disk), a fixed key, and a raw connection to the
// closed file for looking at the rows behind the store's back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/db_repo.h"

namespace velmora::store::dbtest {

inline std::string tempRoot() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* t = ::getenv("TMPDIR");
  return t != nullptr ? t : "/tmp";
}

inline base::Bytes testKey(uint8_t fill = 7) { return base::Bytes(32, fill); }

struct DB {
  std::string dir;
  std::string path;
  base::Bytes key = testKey();
  // The account's login, whose mentions the store counts.
  std::string login = "alice";
  std::unique_ptr<dbRepo> repo;

  DB() {
    std::string tmpl = tempRoot() + "/dbrepo-XXXXXX";
    dir = ::mkdtemp(tmpl.data());
    path = dir + "/state.db";
  }
  ~DB() {
    repo.reset();
    std::filesystem::remove_all(dir);
  }

  dbRepo& open() {
    auto r = dbRepo::open(path, key, dbLayer(), login);
    EXPECT_TRUE(r.ok()) << r.error().Text();
    repo = r.ok() ? std::move(*r) : nullptr;
    return *repo;
  }
  void close() {
    if (repo) {
      EXPECT_TRUE(repo->Close().ok());
    }
    repo.reset();
  }

  // A connection to the file on the same layer with the same key; the store must be closed.
  sqliteDB raw() {
    auto c = sqliteDB::Open(path, key, dbLayer());
    EXPECT_TRUE(c.ok()) << c.error().Text();
    return c.ok() ? std::move(*c) : sqliteDB();
  }
};

// Every row of a query as text columns.
inline std::vector<std::vector<std::string>> rows(sqliteDB& c, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  auto s = c.prepare(sql);
  EXPECT_TRUE(s.ok()) << sql << ": " << s.error().Text();
  if (!s.ok()) return out;
  while (true) {
    auto more = s->Step();
    EXPECT_TRUE(more.ok()) << more.error().Text();
    if (!more.ok() || !*more) break;
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(s->get()); ++i) row.push_back(s->Row().Text(i));
    out.push_back(std::move(row));
  }
  return out;
}

inline std::vector<uint64_t> ids(const std::vector<Line>& ls) {
  std::vector<uint64_t> out;
  for (const Line& l : ls) out.push_back(l.ID);
  return out;
}

}  // namespace velmora::store::dbtest
