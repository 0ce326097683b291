// Costs of the end-to-end constructions: sealed envelopes and room messages per operation, the
// worst-case room decryption (2,000 skipped keys) with the size of the chain it leaves to save,
// and file-chunk sealing in MB/s beside libsodium's raw ChaCha20-Poly1305 on the same bytes.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include "base/json.h"
#include "base/random.h"
#include "e2e/file_chunk.h"
#include "e2e/identity.h"
#include "e2e/seal.h"
#include "e2e/sender_key.h"

namespace velmora::e2e {
namespace {

constexpr uint64_t kRoom = 1, kDevice = 2;

Identity mustIdentity() { return *NewIdentity(); }

void BM_Seal(benchmark::State& st) {
  Identity a = mustIdentity(), b = mustIdentity();
  base::Bytes payload = base::RandomBytes(st.range(0));
  base::Bytes to = b.DHPub();
  for (auto _ : st) benchmark::DoNotOptimize(Seal(a, 1, 2, to, payload));
}
BENCHMARK(BM_Seal)->Arg(256)->Arg(4096);

void BM_Open(benchmark::State& st) {
  Identity a = mustIdentity(), b = mustIdentity();
  base::Bytes env = *Seal(a, 1, 2, b.DHPub(), base::RandomBytes(st.range(0)));
  base::Bytes from = a.DHPub();
  for (auto _ : st) {
    auto r = Open(b, 1, 2, from, env);
    if (!r.ok()) st.SkipWithError("open failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Open)->Arg(256)->Arg(4096);

void BM_Encrypt(benchmark::State& st) {
  SenderKey k = *NewSenderKey(kRoom, 0);
  base::Bytes plain = base::RandomBytes(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(k.Encrypt(kDevice, plain));
}
BENCHMARK(BM_Encrypt)->Arg(256)->Arg(4096);

// Decrypts the message `ahead` iterations past a fresh chain; each round starts from a copy of it.
void decryptAhead(benchmark::State& st, uint32_t ahead, size_t size) {
  SenderKey k = *NewSenderKey(kRoom, 0);
  ReceiverChain start{k.Distribution(), {}};
  base::Bytes msg;
  for (uint32_t i = 0; i <= ahead; ++i) msg = k.Encrypt(kDevice, base::RandomBytes(size));
  ReceiverChain last;
  for (auto _ : st) {
    ReceiverChain c = start;
    auto r = c.Decrypt(kRoom, kDevice, msg);
    if (!r.ok()) st.SkipWithError("decrypt failed");
    benchmark::DoNotOptimize(r);
    last = std::move(c);
  }
  st.counters["skipped_keys"] = double(last.Skipped.size());
  st.counters["saved_state_bytes"] = double(base::DumpJson(base::Json(last)).size());
}

void BM_Decrypt(benchmark::State& st) { decryptAhead(st, 0, st.range(0)); }
BENCHMARK(BM_Decrypt)->Arg(256)->Arg(4096);

void BM_DecryptWorstCase(benchmark::State& st) { decryptAhead(st, kMaxSkip, 256); }
BENCHMARK(BM_DecryptWorstCase)->Unit(benchmark::kMicrosecond);

void BM_SealChunk(benchmark::State& st) {
  base::Bytes key = base::RandomBytes(32), chunk = base::RandomBytes(kChunkSize);
  for (auto _ : st) benchmark::DoNotOptimize(SealChunk(key, 5, 10, chunk));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kChunkSize));
}
BENCHMARK(BM_SealChunk)->Unit(benchmark::kMicrosecond);

void BM_OpenChunk(benchmark::State& st) {
  base::Bytes key = base::RandomBytes(32);
  base::Bytes sealed = *SealChunk(key, 5, 10, base::RandomBytes(kChunkSize));
  for (auto _ : st) {
    auto r = OpenChunk(key, 5, 10, sealed);
    if (!r.ok()) st.SkipWithError("open failed");
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kChunkSize));
}
BENCHMARK(BM_OpenChunk)->Unit(benchmark::kMicrosecond);

// The limit: libsodium's ChaCha20-Poly1305 into a buffer made once, no allocation or wrapping.
void BM_RawChaChaPolyLimit(benchmark::State& st) {
  base::Bytes key = base::RandomBytes(32), chunk = base::RandomBytes(kChunkSize), nonce(12);
  base::Bytes out(kChunkSize + 16);
  const uint8_t ad[] = "velmora-file-v1";
  for (auto _ : st) {
    unsigned long long n = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &n, chunk.data(), chunk.size(), ad, 15, nullptr,
                                              nonce.data(), key.data());
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kChunkSize));
}
BENCHMARK(BM_RawChaChaPolyLimit)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora::e2e
