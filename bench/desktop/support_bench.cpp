// The weekly support summary's count of one channel room with 100,000 lines: the room's whole
// history read from the store, the visitors' tickets, the window's and the week before's numbers.
// VELMORA_BENCH_SUPPORT_LINES sets the number of lines (default 100,000).
#include <benchmark/benchmark.h>

#include <date/tz.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "store/vault.h"
#include "desktop/app.h"
#include "desktop/support_count.h"
#include "server/model.h"
#include "server/server.h"
#include "support/certificates.h"

namespace velmora::desktop {
namespace {

// A fixed end of the window in milliseconds, so line times and counts do not depend on when the
// benchmark runs.
constexpr int64_t kEnd = 1'766'000'000'000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "support bench: %s\n", what.c_str());
  std::abort();
}

// Runs a server in this process, joins it as owner through a real App, then fills one channel
// room's local history. The server must start first, since the invite link needs its address,
// invite and certificate pin.
struct channelWorld {
  testsupport::Certificate cert;
  std::unique_ptr<testserver::Server> srv;
  std::filesystem::path dir;
  std::unique_ptr<App> app;
  std::shared_ptr<client::Client> c;
  int64_t lines = 0;

  channelWorld() {
    // Set before the App exists, so that any Argon2 work during the join runs at this cost.
    store::setArgon2CostForTests({1, 64, 2});
    cert = *testsupport::MakeSelfSigned(testsupport::LoopbackOptions());
    testserver::Options o;
    o.Cert = cert;
    o.Features = proto::FeatureSupport;
    srv = std::move(testserver::Server::Start(std::move(o))).value();
    dir = std::filesystem::temp_directory_path() / ("velmora-support-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    AppOptions opts;
    opts.StatePath = (dir / "state.bin").string();
    app = std::make_unique<App>(std::move(opts));
    std::string pin;
    // Base64 uses three characters that have a meaning of their own in a link's query, so they are
    // percent-encoded: "a+b/=" becomes "a%2Bb%2F%3D".
    for (char ch : cert.PinBase64()) pin += ch == '+' ? "%2B" : ch == '/' ? "%2F" : ch == '=' ? "%3D" : std::string(1, ch);
    std::string link = "velmora://" + srv->Address() + "?invite=" + srv->AddInvite(proto::RoleOwner) + "&pin=" + pin;
    if (base::Status st = app->Join(link, "owner", "bench", "лодка плывёт 42"); !st.ok()) fail("join: " + st.Text());
    c = *app->client();
    // Waits at most 1000 x 20 ms, about 20 seconds, for the connection, then goes on either way.
    for (int i = 0; i < 1000 && !app->GetStatus().Online; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto room = c->CreateRoom("Клиника", false, {});
    if (!room.ok()) fail("room: " + room.error().Text());
    // The channel mark is written straight into the server's model. The client has to fetch its
    // rooms afterwards, because the benchmarks find this room by its non-empty Channel.
    srv->model().Locked([&](testserver::World& w) {
      w.rooms[room->ID].Channel = "ch_bench";
      return 0;
    });
    if (auto rooms = c->Rooms(); !rooms.ok()) fail("rooms: " + rooms.error().Text());
    const char* env = std::getenv("VELMORA_BENCH_SUPPORT_LINES");
    lines = env ? std::atoll(env) : 100000;
    // Two weeks of traffic: a visitor's message every third line, answers between, some of them
    // replies, some addressed by tag.
    std::lock_guard l(c->mu);
    int64_t step = 14 * kSupportDayMs / lines;
    for (int64_t i = 1; i <= lines; ++i) {
      store::Line ln;
      ln.ID = uint64_t(i);
      ln.Time = kEnd - 14 * kSupportDayMs + i * step;
      char tag[8];
      // Three lines in a row share a tag: 3, 4 and 5 all get 0001. Tags start again after 12,288
      // lines, so a long history uses each one several times.
      std::snprintf(tag, sizeof tag, "%04x", unsigned(i / 3 % 4096));
      if (i % 3 == 0) {
        ln.From = "obrashcheniya";
        ln.Agent = true;
        ln.Text = "Посетитель " + std::to_string(i % 97) + " #" + tag + "\nвопрос о записи на приём номер " + std::to_string(i);
      } else {
        ln.From = "owner";
        ln.Own = true;
        ln.Text = i % 3 == 1 ? "#" + std::string(tag) + " ответ на вопрос" : "обычный ответ в комнате";
        ln.ReplyTo = i % 5 == 0 ? uint64_t(i - 2) : 0;
      }
      // Goes directly into the client's store under the lock taken above, so the lines are not
      // sent through the server.
      if (auto added = c->Repo().AddLine(room->ID, ln); !added.ok()) fail("line: " + added.error().Text());
    }
  }
  // The client and App are released while the server still exists, and the directory goes last
  // because the App's state lies in it. The error code keeps a failed removal from throwing out of
  // the destructor.
  ~channelWorld() {
    c.reset();
    app.reset();
    srv.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

channelWorld& world() {
  static channelWorld w;
  return w;
}

// The history read alone, the part of the count the store gives.
void BM_SupportHistory100k(benchmark::State& state) {
  channelWorld& w = world();
  uint64_t room = 0;
  // Keeps the ID of the last room with a channel, or 0 if there is none; the setup marks just one.
  for (const auto& r : w.c->CachedRooms()) room = r.Channel.empty() ? room : r.ID;
  for (auto _ : state) {
    auto lines = w.c->History(room);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_SupportHistory100k)->Unit(benchmark::kMillisecond);

// The counting alone, over lines already read.
void BM_SupportTicketsOnly100k(benchmark::State& state) {
  channelWorld& w = world();
  uint64_t room = 0;
  for (const auto& r : w.c->CachedRooms()) room = r.Channel.empty() ? room : r.ID;
  std::vector<store::Line> lines = w.c->History(room);
  int64_t start = kEnd - 7 * kSupportDayMs;
  for (auto _ : state) {
    auto tickets = supportTickets(lines, "obrashcheniya", true, 4 * kSupportHourMs);
    channelCount c = countTickets(tickets, start, kEnd);
    // The tickets are built once from all the lines and counted twice, the earlier week ending
    // where the later begins. Only the ticket number of that week is kept.
    c.Before = countTickets(tickets, start - 7 * kSupportDayMs, start).Tickets;
    // Adds to the c filled above, so it has to follow countTickets, whose result replaces the
    // whole struct.
    countLines(lines, "obrashcheniya", start, kEnd, c);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_SupportTicketsOnly100k)->Unit(benchmark::kMillisecond);

void BM_CountSupport100k(benchmark::State& state) {
  channelWorld& w = world();
  // The zone lookup stays outside the loop; it throws if the time zone database lacks the name.
  const date::time_zone* zone = date::locate_zone("Europe/Moscow");
  int64_t start = addDays(zone, kEnd, -7);
  // Declared outside the loop so the last pass's result can feed the counters below.
  std::vector<channelCount> counts;
  for (auto _ : state) {
    counts = w.app->countSupport(*w.c, zone, start, kEnd, 4 * kSupportHourMs);
    benchmark::DoNotOptimize(counts);
  }
  state.counters["lines"] = double(w.lines);
  state.counters["tickets"] = counts.empty() ? 0 : double(counts[0].Tickets);
  state.counters["messages"] = counts.empty() ? 0 : double(counts[0].Messages);
}
BENCHMARK(BM_CountSupport100k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::desktop
