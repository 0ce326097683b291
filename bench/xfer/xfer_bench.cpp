// Costs of file-link sessions: sealing and opening full data frames beside libsodium's raw
// ChaCha20-Poly1305 on the same bytes (the goal is at least 0.9 of the raw speed).
#include <benchmark/benchmark.h>
#include <sodium.h>


#include "base/random.h"
#include "xfer/sealer.h"

namespace velmora::xfer {
namespace {

message fullData() {
  return message{.Type = msgData, .Index = 1000, .Part = 3, .Parts = 4, .Bytes = base::RandomBytes(kMaxPartBytes)};
}

void BM_SealOpenDataFrame(benchmark::State& st) {
  base::Bytes key = base::RandomBytes(32), session = base::RandomBytes(16);
  auto seeder = sealer::make(key, session, kSeeder);
  auto getter = sealer::make(key, session, kGetter);
  message m = fullData();
  for (auto _ : st) {
    base::Bytes f = (*seeder)->seal(m);
    auto back = (*getter)->open(f);
    if (!back.ok()) st.SkipWithError("open failed");
    benchmark::DoNotOptimize(back);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kMaxPartBytes));
}
BENCHMARK(BM_SealOpenDataFrame);

// The same bytes through the bare cipher: one encryption and one decryption per frame.
void BM_RawChaChaPoly(benchmark::State& st) {
  base::Bytes key = base::RandomBytes(32);
  base::Bytes plain = fullData().encode();
  base::Bytes sealed(plain.size() + 16), back(plain.size());
  uint8_t nonce[12] = {};
  for (auto _ : st) {
    unsigned long long n = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &n, plain.data(), plain.size(), nullptr, 0, nullptr, nonce,
                                              key.data());
    if (crypto_aead_chacha20poly1305_ietf_decrypt(back.data(), &n, nullptr, sealed.data(), sealed.size(), nullptr, 0,
                                                  nonce, key.data()) != 0)
      st.SkipWithError("decrypt failed");
    benchmark::DoNotOptimize(back.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kMaxPartBytes));
}
BENCHMARK(BM_RawChaChaPoly);

}  // namespace
}  // namespace velmora::xfer
