// The room list of 500 rooms and the room page of a long history, as the page asks for them, the
// decision for 2,000 arriving lines in a room of 10,000 unread ones, and
// sending a 1 GiB file from disk with the memory it takes above the idle process.
// VELMORA_BENCH_LINES sets the history's length (default 20,000; 1000000 for the full figure).
// VELMORA_SEND_MIB sets the sent file's size (default 1024).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "store/vault.h"
#include "desktop/app.h"
#include "server/model.h"
#include "server/server.h"
#include "support/certificates.h"

namespace velmora::desktop {
namespace {

struct world {
  testsupport::Certificate cert;
  std::unique_ptr<testserver::Server> srv;
  std::filesystem::path dir;
  std::unique_ptr<App> app;
  std::shared_ptr<client::Client> c;
  int64_t lines = 0;

  world() {
    store::setArgon2CostForTests({1, 64, 2});
    cert = *testsupport::MakeSelfSigned(testsupport::LoopbackOptions());
    testserver::Options o;
    o.Cert = cert;
    srv = std::move(testserver::Server::Start(std::move(o))).value();
    dir = std::filesystem::temp_directory_path() / ("velmora-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    AppOptions opts;
    opts.StatePath = (dir / "state.bin").string();
    app = std::make_unique<App>(std::move(opts));
    std::string pin;
    for (char ch : cert.PinBase64()) pin += ch == '+' ? "%2B" : ch == '/' ? "%2F" : ch == '=' ? "%3D" : std::string(1, ch);
    std::string link = "velmora://" + srv->Address() + "?invite=" + srv->AddInvite() + "&pin=" + pin;
    if (base::Status st = app->Join(link, "alice", "bench", "лодка плывёт 42"); !st.ok()) std::abort();
    c = *app->client();
    const char* env = std::getenv("VELMORA_BENCH_LINES");
    lines = env ? std::atoll(env) : 20000;
    std::lock_guard l(c->mu);
    for (int64_t i = 1; i <= lines; ++i) {
      store::Line ln;
      ln.ID = uint64_t(i);
      ln.Time = 1'700'000'000'000 + i;
      ln.From = i % 3 ? "bob" : "alice";
      ln.Own = ln.From == "alice";
      ln.Text = "сообщение номер " + std::to_string(i) + (i % 7 ? "" : " для @alice");
      ln.ReplyTo = i > 10 && i % 5 == 0 ? uint64_t(i - 3) : 0;
      if (!c->Repo().AddLine(1, ln).ok()) std::abort();
    }
  }
  ~world() {
    c.reset();
    app.reset();
    srv.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Opening a room and building the room list, at any history size: the unread counts are kept by
// the store, not counted from the lines.
constexpr double kGoalMs = 20;

world& shared() {
  static world w;
  return w;
}

void BM_Rooms500(benchmark::State& state) {
  world& w = shared();
  std::vector<proto::Room> rooms;
  for (uint64_t id = 1; id <= 500; ++id) {
    proto::Room r;
    r.ID = id;
    r.Name = "комната " + std::to_string(id);
    for (uint64_t m = 0; m < 8; ++m) r.Members.push_back(proto::Member{.UserID = m, .Username = "user" + std::to_string(m)});
    rooms.push_back(std::move(r));
  }
  for (auto _ : state) {
    std::vector<RoomView> views;
    views.reserve(rooms.size());
    for (const auto& r : rooms) views.push_back(w.app->roomView(*w.c, r));
    sortRooms(views);
    benchmark::DoNotOptimize(views);
  }
  state.counters["history_lines_room1"] = double(w.lines);
  state.counters["goal_ms"] = kGoalMs;
}
BENCHMARK(BM_Rooms500)->Unit(benchmark::kMillisecond);

void BM_ShowRoomPage50(benchmark::State& state) {
  world& w = shared();
  for (auto _ : state) {
    auto p = w.app->ShowRoom(1, 50);
    benchmark::DoNotOptimize(p);
  }
  state.counters["lines"] = double(w.lines);
  state.counters["goal_ms"] = kGoalMs;
}
BENCHMARK(BM_ShowRoomPage50)->Unit(benchmark::kMillisecond);

void BM_RoomViewOfLongRoom(benchmark::State& state) {
  world& w = shared();
  proto::Room r;
  r.ID = 1;
  r.Name = "длинная";
  RoomView v;
  for (auto _ : state) {
    v = w.app->roomView(*w.c, r);
    benchmark::DoNotOptimize(v);
  }
  state.counters["lines"] = double(w.lines);
  state.counters["unread"] = double(v.Unread);
  state.counters["mentions"] = double(v.Mentions);
  state.counters["goal_ms"] = kGoalMs;
}
BENCHMARK(BM_RoomViewOfLongRoom)->Unit(benchmark::kMillisecond);

// The decision for arriving lines, as a catch-up delivers them: 2,000 lines from bob into a room that
// already holds 10,000 unread ones, each stored and then decided (mention, reply, unread counts,
// notification), with the window in the background so every step runs.
void BM_Decide2000Into10000Unread(benchmark::State& state) {
  world& w = shared();
  constexpr uint64_t kRoom = 2;
  constexpr int64_t kBefore = 10000, kArriving = 2000;
  {
    std::lock_guard l(w.c->mu);
    for (int64_t i = 1; i <= kBefore; ++i) {
      store::Line ln;
      ln.ID = uint64_t(1'000'000 + i);
      ln.Time = 1'700'000'000'000 + i;
      ln.From = "bob";
      ln.Text = "раньше " + std::to_string(i) + (i % 9 ? "" : " @alice");
      if (!w.c->Repo().AddLine(kRoom, ln).ok()) std::abort();
    }
  }
  w.app->SetFocused(false);
  base::OrderedJson last;
  std::chrono::steady_clock::duration deciding{};
  for (auto _ : state) {
    for (int64_t i = 1; i <= kArriving; ++i) {
      client::Event ev;
      ev.Kind = client::EventLine;
      ev.RoomID = kRoom;
      ev.Line.ID = uint64_t(2'000'000 + i);
      ev.Line.Time = 1'800'000'000'000 + i;
      ev.Line.From = "bob";
      ev.Line.Text = "новое " + std::to_string(i) + (i % 5 ? "" : " для @alice");
      // Storing is the client's work before the event: only the decision is timed.
      {
        std::lock_guard l(w.c->mu);
        if (!w.c->Repo().AddLine(kRoom, ev.Line).ok()) std::abort();
      }
      auto t0 = std::chrono::steady_clock::now();
      w.app->noteMessage(*w.c, ev, last);
      deciding += std::chrono::steady_clock::now() - t0;
    }
  }
  state.counters["decisions_per_s"] = double(kArriving) / std::chrono::duration<double>(deciding).count();
  state.counters["unread_after"] = double(last.value("unread", int64_t(0)));
  state.counters["mentions_after"] = double(last.value("mentions", int64_t(0)));
}
BENCHMARK(BM_Decide2000Into10000Unread)->Unit(benchmark::kMillisecond)->Iterations(1);

// The process's resident memory now, in KiB.
long rssKiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void BM_SendFiles1GiB(benchmark::State& state) {
  world& w = shared();
  const char* env = std::getenv("VELMORA_SEND_MIB");
  const int64_t size = int64_t(env ? std::atoll(env) : 1024) << 20;
  // The test server in this process would keep every chunk; it drops them, so what is measured is
  // the sender's own memory.
  auto store = w.srv->HandlerOf(proto::TypeFileUpload);
  w.srv->Handle(proto::TypeFileUpload, [&w, store](testserver::Session& s, const proto::Frame& f) {
    auto reply = store(s, f);
    w.srv->model().Locked([](testserver::World& world) {
      for (auto& [id, file] : world.files.files) {
        for (auto& [i, chunk] : file.Chunks) base::Bytes().swap(chunk);
      }
    });
    return reply;
  });
  for (int i = 0; i < 500 && !w.app->GetStatus().Online; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  uint64_t room = w.c->CreateRoom("большой файл", false, {})->ID;
  // A sparse file: read back as zeros, so the disk is not what is measured.
  std::string path = (w.dir / "big.bin").string();
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0 || ::ftruncate(fd, size) != 0) std::abort();
  ::close(fd);
  w.app->Handed({path});

  std::atomic<bool> running{true};
  std::atomic<long> peak{0};
  long idle = rssKiB();
  std::thread sampler([&] {
    while (running) {
      long now = rssKiB();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  double secs = 0;
  for (auto _ : state) {
    {
      std::lock_guard l(w.c->mu);
      w.c->State().Uploads.clear();
    }
    auto t0 = std::chrono::steady_clock::now();
    base::Status st = w.app->SendFiles(room, {store::DraftFile{.Path = path, .Name = "big.bin", .Size = size}}, "", 0);
    secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!st.ok()) {
      state.SkipWithError(st.Text().c_str());
      break;
    }
  }
  running = false;
  sampler.join();
  std::filesystem::remove(path);
  state.counters["file_MiB"] = double(size >> 20);
  state.counters["MBps"] = double(size) / 1e6 * double(state.iterations()) / secs;
  state.counters["idle_rss_MiB"] = double(idle) / 1024;
  state.counters["growth_over_idle_MiB"] = double(peak - idle) / 1024;
}
BENCHMARK(BM_SendFiles1GiB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace velmora::desktop
