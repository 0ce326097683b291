/*
 * Checks the call logs against a real temporary folder, with a fake clock and UTC so that file
 * names and headers can be compared exactly. Each test gets its own folder from the fixture, which
 * removes it afterwards. The tests go from naming, header and modes, through what a batch may hold
 * and the size limit of one file, to pruning, listing, exporting and deleting. Old journals are
 * made by writing files straight into the folder, since pruning and listing read what lies there.
 */
#include "desktop/call_logs.h"

#include <date/tz.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2025-01-31 14:05:09 UTC
constexpr int64_t kAt = 1738332309000;

class CallLogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and the test's name keep tests that run side by side out of each other's
    // folders.
    root = fs::temp_directory_path() / ("velmora-call-logs-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process ID may have left.
    fs::remove_all(root);
    fs::create_directories(root);
    dir = (root / "call-logs").string();
    out = (root / "downloads").string();
    // The log keeps a pointer to the clock, so a later Advance shows in the names it makes.
    logs.now = &clock;
    logs.zone = date::locate_zone("UTC");
    logs.SetDirs(dir, out);
  }
  void TearDown() override { fs::remove_all(root); }
  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // The wrapping takes 8 bytes, six before the text and two after it, so `bytes` must be at least
  // 8: line(5000) holds 4,992 letters.
  static std::string line(size_t bytes) {
    // {"a":"xxx..."} of exactly `bytes` bytes
    return R"({"a":")" + std::string(bytes - 8, 'x') + R"("})";
  }
  fs::path root;
  std::string dir, out;
  base::FakeClock clock{base::TimePoint(std::chrono::milliseconds(kAt))};
  callLogs logs;
};

TEST_F(CallLogsTest, NamesHeaderAndModes) {
  ASSERT_TRUE(logs.Append("ab/cd:ef", {R"({"ev":"x"})"}).ok());
  // The same ID again must reach the same file without a second header.
  ASSERT_TRUE(logs.Append("ab/cd:ef", {R"({"ev":"y"})"}).ok());
  std::string path = dir + "/20250131-140509-abcdef.jsonl";
  EXPECT_EQ(read(path),
            "{\"ev\":\"app\",\"program\":\"velmora\",\"t\":1738332309000,\"version\":\"v0.4.28\"}\n"
            "{\"ev\":\"x\"}\n{\"ev\":\"y\"}\n");
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // None of these characters may stand in a name, so the fallback "call" is used.
  ASSERT_TRUE(logs.Append(":/.", {R"({})"}).ok());
  EXPECT_TRUE(fs::exists(dir + "/20250131-140509-call.jsonl"));
  ASSERT_TRUE(logs.Append(std::string(40, 'z'), {R"({})"}).ok());
  EXPECT_TRUE(fs::exists(dir + "/20250131-140509-" + std::string(16, 'z') + ".jsonl"));

  // A new run starts a new file with its own header.
  callLogs again;
  again.now = &clock;
  again.zone = date::locate_zone("UTC");
  again.SetDirs(dir, out);
  // The name holds whole seconds, so without this step the second object would arrive at the first
  // one's file name.
  clock.Advance(1s);
  ASSERT_TRUE(again.Append("ab/cd:ef", {R"({"ev":"z"})"}).ok());
  EXPECT_EQ(read(dir + "/20250131-140510-abcdef.jsonl").substr(0, 10), "{\"ev\":\"app");

  // No folder: nothing written, no error.
  callLogs off;
  EXPECT_TRUE(off.Append("x", {R"({})"}).ok());
  EXPECT_TRUE(off.List().empty());
}

TEST_F(CallLogsTest, WhatABatchMayHold) {
  struct tc {
    const char* name;
    std::vector<std::string> lines;
    std::string err;
  };
  std::vector<std::string> ok500(500, "{}"), bad501(501, "{}");
  // The name of a case is also its call ID, so accepted cases get files of their own: "500 lines"
  // becomes "500lines".
  for (const tc& c : std::vector<tc>{
           {"500 lines", ok500, ""},
           {"501 lines", bad501, "журнал звонка: слишком много строк сразу"},
           {"16,384 bytes", {line(16384)}, ""},
           {"16,385 bytes", {line(16385)}, "журнал звонка: строка не JSON-объект"},
           {"an array", {"[1,2]"}, "журнал звонка: строка не JSON-объект"},
           {"not JSON", {"{nope"}, "журнал звонка: строка не JSON-объект"},
           {"a line feed inside", {"{\"a\":\n1}"}, "журнал звонка: строка не JSON-объект"},
           {"a carriage return inside", {"{\"a\":\r1}"}, "журнал звонка: строка не JSON-объект"},
           {"a blank before the object", {" {}"}, "журнал звонка: строка не JSON-объект"},
           {"a bad line after good ones", {"{}", "{}", "7"}, "журнал звонка: строка не JSON-объект"},
       }) {
    base::Status st = logs.Append(c.name, c.lines);
    if (c.err.empty()) {
      EXPECT_TRUE(st.ok()) << c.name << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st.ok()) << c.name;
      EXPECT_EQ(st.error().Text(), c.err) << c.name;
    }
  }
  // Only the accepted batches made files: nothing of a refused batch is written.
  EXPECT_EQ(logs.List().size(), 2u);
}

TEST_F(CallLogsTest, AFullFileTakesNoMore) {
  // 256 lines of 16,384 bytes are exactly 4 MiB, and their line feeds and the header take the file
  // over it.
  std::vector<std::string> batch(256, line(16384));
  ASSERT_TRUE(logs.Append("big", batch).ok());  // the first write is not limited
  auto size = [&] { return logs.List().at(0).Size; };
  int64_t before = size();
  ASSERT_GT(before, 4 * 1024 * 1024);
  ASSERT_TRUE(logs.Append("big", {"{}"}).ok());  // dropped silently
  EXPECT_EQ(size(), before);
}

TEST_F(CallLogsTest, PruningListingExportAndDelete) {
  fs::create_directories(dir);
  for (int i = 0; i < 35; ++i) {
    char name[64];
    // The number is also the seconds of the stamp, so a higher one counts as newer.
    std::snprintf(name, sizeof name, "/20240101-0000%02d-old%d.jsonl", i, i);
    std::ofstream(dir + name) << "{\"n\":" << i << "}\n";
  }
  std::ofstream(dir + "/notes.txt") << "kept";
  // The first batch prunes: of the 35 old files the 29 newest stay, 6 to 34, and the new one makes
  // 30. Its 5,000-byte line is there to outgrow the 4,096 bytes List reads from the end.
  ASSERT_TRUE(logs.Append("new", {R"({"ev":"first"})", line(5000)}).ok());
  auto list = logs.List();
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list[0].Name, "20250131-140509-new.jsonl");
  EXPECT_EQ(list[1].Name, "20240101-000034-old34.jsonl");
  EXPECT_EQ(list[29].Name, "20240101-000006-old6.jsonl");
  EXPECT_TRUE(fs::exists(dir + "/notes.txt"));
  EXPECT_EQ(list[0].First, "{\"ev\":\"app\",\"program\":\"velmora\",\"t\":1738332309000,\"version\":\"v0.4.28\"}");
  EXPECT_EQ(list[0].Last, "");  // 5,000 bytes: longer than the piece read
  EXPECT_EQ(list[1].First, "{\"n\":34}");
  EXPECT_EQ(list[1].Last, "{\"n\":34}");
  EXPECT_GT(list[0].Modified, 0);
  // The first 45 characters end just before the size's value, so this checks the order of the keys
  // and the name.
  EXPECT_EQ(base::DumpJson(list[1].ToJson()).substr(0, 45), R"({"name":"20240101-000034-old34.jsonl","size":)");

  // Exports: the base name, then " (1)"; each copy whole.
  auto e1 = logs.Export(list[1].Name);
  auto e2 = logs.Export(list[1].Name);
  ASSERT_TRUE(e1.ok() && e2.ok());
  EXPECT_EQ(*e1, out + "/velmora-call-20240101-000034-old34.jsonl");
  EXPECT_EQ(*e2, out + "/velmora-call-20240101-000034-old34 (1).jsonl");
  EXPECT_EQ(read(*e2), "{\"n\":34}\n");
  // The first two fail the name pattern; the third fits it but has no file. The error is the same
  // for them all.
  for (const std::string& bad : {std::string("notes.txt"), std::string("../x.jsonl"), std::string("20990101-000000-none.jsonl")}) {
    EXPECT_EQ(logs.Export(bad).error().Text(), "журнал звонка не найден") << bad;
    EXPECT_EQ(logs.Path(bad).error().Text(), "журнал звонка не найден") << bad;
    EXPECT_EQ(logs.Delete(bad).error().Text(), "журнал звонка не найден") << bad;
  }
  callLogs noExport;
  noExport.SetDirs(dir, "");
  // The file is found first, so this error comes from the empty export folder.
  EXPECT_EQ(noExport.Export(list[1].Name).error().Text(), "некуда сохранить журнал");
  EXPECT_EQ(*logs.Path(list[1].Name), dir + "/" + list[1].Name);

  ASSERT_TRUE(logs.Delete(list[1].Name).ok());
  EXPECT_EQ(logs.List().size(), 29u);
  ASSERT_TRUE(logs.Delete("").ok());
  EXPECT_TRUE(logs.List().empty());
  EXPECT_TRUE(fs::exists(dir + "/notes.txt"));
}

TEST_F(CallLogsTest, TheOthersKeepToTwentyMebibytes) {
  fs::create_directories(dir);
  for (int i = 0; i < 3; ++i) {
    std::string path = dir + "/20240101-00000" + std::to_string(i) + "-big.jsonl";
    std::ofstream(path) << "{}\n";
    // Growing the file adds zero bytes; pruning looks at sizes and names, not at the content.
    fs::resize_file(path, 8 * 1024 * 1024);
  }
  ASSERT_TRUE(logs.Append("new", {"{}"}).ok());
  auto list = logs.List();
  // From the newest, two old files make 16 MiB and the third makes 24, over the 20 allowed; the
  // new file is the third in the list.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].Name, "20240101-000001-big.jsonl");  // the oldest went: 24 MiB with it
}

}  // namespace
}  // namespace velmora::desktop
