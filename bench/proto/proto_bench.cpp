// Frame writing and reading and record decoding and encoding against a plain memcpy of the same
// bytes, and the number of allocations per operation (the decoder's field walk must show none).
// After the table, each figure is printed as a fraction of memcpy's speed beside its goal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "base/stream.h"
#include "proto/delivery.h"
#include "proto/frame.h"
#include "proto/session.h"

namespace velmora::proto {
namespace {

// Counts allocations made while a benchmark's loop runs and reports them per iteration (the loop's
// own bookkeeping may add a few in total, which shows as a tiny fraction).
class AllocCounter {
 public:
  explicit AllocCounter(benchmark::State& s) : state_(s), start_(AllocationCount()) {}
  ~AllocCounter() {
    state_.counters["allocs/op"] =
        benchmark::Counter(double(AllocationCount() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  uint64_t start_;
};

class DiscardWriter final : public base::Writer {
 public:
  base::Status Write(base::BytesView b) override {
    benchmark::DoNotOptimize(b.data());
    return base::Status::Ok();
  }
};

// A raw source over memory, standing in for a connection under a buffered reader.
class MemorySource final : public base::Reader {
 public:
  explicit MemorySource(base::BytesView in) : in_(in) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    if (out.empty()) return size_t{0};
    if (in_.empty()) return base::ErrEOF;
    size_t n = std::min(out.size(), in_.size());
    std::memcpy(out.data(), in_.data(), n);
    in_ = in_.subspan(n);
    return n;
  }

 private:
  base::BytesView in_;
};

base::Bytes payloadOf(size_t n) {
  base::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
  return b;
}

void BM_Memcpy(benchmark::State& state) {
  base::Bytes src = payloadOf(size_t(state.range(0))), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_WriteFrame(benchmark::State& state) {
  Frame f{TypeSend, 0, 12345, payloadOf(size_t(state.range(0)))};
  DiscardWriter w;
  AllocCounter allocs(state);
  for (auto _ : state) benchmark::DoNotOptimize(WriteFrame(w, f).ok());
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ReadFrame(benchmark::State& state) {
  base::BytesWriter w;
  if (!WriteFrame(w, Frame{TypeMessage, 0, 0, payloadOf(size_t(state.range(0)))}).ok()) std::abort();
  AllocCounter allocs(state);
  for (auto _ : state) {
    base::BytesReader r(w.out);
    auto f = ReadFrame(r);
    benchmark::DoNotOptimize(f.ok());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Through a 4 KiB buffered reader, as the client reads a connection.
void BM_ReadFrameBuffered(benchmark::State& state) {
  base::BytesWriter w;
  if (!WriteFrame(w, Frame{TypeMessage, 0, 0, payloadOf(size_t(state.range(0)))}).ok()) std::abort();
  for (auto _ : state) {
    MemorySource src(w.out);
    base::BufReader r(src);
    auto f = ReadFrame(r);
    benchmark::DoNotOptimize(f.ok());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// A rooms reply of about 256 KiB: 48 rooms of 16 members with 2 devices each.
const base::Bytes& bigRecord() {
  static const base::Bytes wire = [] {
    Rooms rs;
    for (uint64_t r = 1; r <= 48; ++r) {
      Room room{.ID = r, .Name = "room " + std::to_string(r), .Epoch = r * 3, .RetentionSecs = 86400, .CreatedBy = 1};
      for (uint64_t m = 1; m <= 16; ++m) {
        Member mem{.UserID = m, .Username = "user" + std::to_string(m), .Role = m % 3, .TimeZone = "Europe/Moscow"};
        for (uint64_t d = 1; d <= 2; ++d) {
          mem.Devices.push_back(Device{m * 10 + d, m, "device", base::Bytes(32, 1), base::Bytes(32, 2),
                                       base::Bytes(64, 3), 0x3d});
        }
        room.Members.push_back(std::move(mem));
      }
      rs.List.push_back(std::move(room));
    }
    return Marshal(rs);
  }();
  return wire;
}

void BM_DecodeRecord(benchmark::State& state) {
  const base::Bytes& wire = bigRecord();
  AllocCounter allocs(state);
  for (auto _ : state) {
    Rooms rs;
    benchmark::DoNotOptimize(rs.Unmarshal(wire).ok());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
  state.counters["record_bytes"] = double(wire.size());
}

void BM_EncodeRecord(benchmark::State& state) {
  Rooms rs;
  if (!rs.Unmarshal(bigRecord()).ok()) std::abort();
  AllocCounter allocs(state);
  for (auto _ : state) benchmark::DoNotOptimize(Marshal(rs).size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bigRecord().size()));
}

// Bulk bytes: a file chunk filling a whole frame, nearly all of it one byte-string field.
const base::Bytes& bulkRecord() {
  static const base::Bytes wire = Marshal(FileChunk{.FileID = 77, .Index = 3, .Data = payloadOf(MaxPayload - 16)});
  return wire;
}

void BM_DecodeBulk(benchmark::State& state) {
  const base::Bytes& wire = bulkRecord();
  AllocCounter allocs(state);
  for (auto _ : state) {
    FileChunk c;
    benchmark::DoNotOptimize(c.Unmarshal(wire).ok());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
  state.counters["record_bytes"] = double(wire.size());
}

void BM_EncodeBulk(benchmark::State& state) {
  FileChunk c;
  if (!c.Unmarshal(bulkRecord()).ok()) std::abort();
  AllocCounter allocs(state);
  for (auto _ : state) benchmark::DoNotOptimize(Marshal(c).size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bulkRecord().size()));
}

// Every field of the record, nested ones included, walked with the decoder alone: no allocation.
void walk(base::BytesView in, uint64_t& fields) {
  Decoder d(in);
  while (d.Next()) {
    ++fields;
    if (d.Kind == 1 && d.Bytes.size() > 64) walk(d.Bytes, fields);
  }
}

void BM_DecoderWalk(benchmark::State& state) {
  const base::Bytes& wire = bigRecord();
  uint64_t fields = 0, allocs = 0;
  for (auto _ : state) {
    fields = 0;
    uint64_t before = AllocationCount();
    walk(wire, fields);
    allocs += AllocationCount() - before;
    benchmark::DoNotOptimize(fields);
  }
  state.counters["allocs/op"] = benchmark::Counter(double(allocs), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
  state.counters["fields"] = double(fields);
}

BENCHMARK(BM_Memcpy)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK(BM_WriteFrame)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK(BM_ReadFrame)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK(BM_ReadFrameBuffered)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK(BM_DecodeRecord);
BENCHMARK(BM_EncodeRecord);
BENCHMARK(BM_DecoderWalk);
BENCHMARK(BM_Memcpy)->Name("BM_Memcpy/record")->Arg(int64_t(bigRecord().size()));
BENCHMARK(BM_DecodeBulk);
BENCHMARK(BM_EncodeBulk);
BENCHMARK(BM_Memcpy)->Name("BM_Memcpy/bulk")->Arg(int64_t(bulkRecord().size()));

// A figure as a fraction of memcpy's speed on the same bytes (memcpy's time over the operation's).
struct Goal {
  const char* label;
  const char* op;
  const char* memcpy;
  double atLeast;
};
constexpr Goal kGoals[] = {
    {"decode nested record", "BM_DecodeRecord", "BM_Memcpy/record/", 0.1},
    {"encode nested record", "BM_EncodeRecord", "BM_Memcpy/record/", 0.1},
    {"decode bulk bytes", "BM_DecodeBulk", "BM_Memcpy/bulk/", 0.5},
    {"encode bulk bytes", "BM_EncodeBulk", "BM_Memcpy/bulk/", 0.5},
    {"frame write 64 B", "BM_WriteFrame/64", "BM_Memcpy/64", 0.3},
    {"frame write 4 KiB", "BM_WriteFrame/4096", "BM_Memcpy/4096", 0.3},
    {"frame write 256 KiB", "BM_WriteFrame/262144", "BM_Memcpy/262144", 0.5},
    {"frame read 64 B", "BM_ReadFrame/64", "BM_Memcpy/64", 0.3},
    {"frame read 4 KiB", "BM_ReadFrame/4096", "BM_Memcpy/4096", 0.3},
    {"frame read 256 KiB", "BM_ReadFrame/262144", "BM_Memcpy/262144", 0.5},
};

// The usual table, then one line per goal whose two figures ran.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  GoalReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    for (const Goal& g : kGoals) {
      double op = find(g.op), copy = find(g.memcpy);
      if (op <= 0 || copy <= 0) continue;
      double ratio = copy / op;
      std::printf("%-22s %6.3fx memcpy (goal >= %.1fx)%s\n", g.label, ratio, g.atLeast,
                  ratio < g.atLeast ? "  not met" : "");
    }
  }

 private:
  // The figure whose name is `name`, or starts with it when it ends in '/' (the argument varies).
  double find(const std::string& name) const {
    for (const auto& [n, t] : times_) {
      if (n == name || (name.back() == '/' && n.rfind(name, 0) == 0)) return t;
    }
    return 0;
  }
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace velmora::proto

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  velmora::proto::GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
