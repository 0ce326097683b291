// How fast a verified download runs and how much memory it takes: the updater fetches a build from
// the local pinned HTTPS peer, hashing while writing. The peak resident size (VmHWM) must stay flat
// whatever the size; the raw SHA-256 speed is the ceiling to compare with.
//
//   update_bench                 short run (64 MiB)
//   update_bench --full          adds the 1 GiB download
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <unistd.h>

#include "base/bytes.h"
#include "https_peer/https_peer.h"
#include "support/certificates.h"
#include "support/temp_dir.h"
#include "update/updater.h"

namespace velmora::update {
namespace {

// Peak resident set size of this process so far, in KiB.
long vmHWMKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

std::string patternSha256(int64_t size) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  std::vector<uint8_t> block(1 << 16);
  for (int64_t pos = 0; pos < size;) {
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), size - pos));
    for (size_t k = 0; k < n; ++k) block[k] = testpeer::PatternByte(pos + static_cast<int64_t>(k));
    EVP_DigestUpdate(md, block.data(), n);
    pos += static_cast<int64_t>(n);
  }
  uint8_t d[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(md, d, &len);
  EVP_MD_CTX_free(md);
  return base::Hex(base::BytesView(d, len));
}

void BM_Sha256(benchmark::State& state) {
  std::vector<uint8_t> block(1 << 16, 7);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  for (auto _ : state) EVP_DigestUpdate(md, block.data(), block.size());
  EVP_MD_CTX_free(md);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_Sha256);

void BM_Download(benchmark::State& state) {
  const int64_t size = state.range(0);
  auto cert = testsupport::MakeSelfSigned(testsupport::LoopbackOptions());
  auto peer = testpeer::HttpsPeer::Start({*cert});
  if (!cert.ok() || !peer.ok()) {
    state.SkipWithError("cannot start the HTTPS peer");
    return;
  }
  (*peer)->Handle("/updates/build", testpeer::ServeGenerated(size));
  base::TLSSettings tls;
  tls.ServerName = "127.0.0.1";
  tls.InsecureSkipVerify = true;
  tls.VerifyPin = true;
  tls.Pin = cert->Pin;
  auto src = NewSource((*peer)->URL("/updates/"), HTTPClient(&tls));
  Updater up;
  up.Source = *src;
  Release rel;
  rel.Artifact = Artifact{"velmora-desktop", "linux", "amd64", "bin", "build", patternSha256(size), size};
  testsupport::TempDir dir;
  const long before = vmHWMKiB();
  for (auto _ : state) {
    auto path = up.Download(base::Context::Background(), rel, dir.path());
    if (!path.ok()) {
      state.SkipWithError(path.error().Text().c_str());
      break;
    }
    ::unlink(path->c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.counters["VmHWM_before_MiB"] = static_cast<double>(before) / 1024.0;
  state.counters["VmHWM_after_MiB"] = static_cast<double>(vmHWMKiB()) / 1024.0;
}

}  // namespace
}  // namespace velmora::update

int main(int argc, char** argv) {
  bool full = false;
  std::vector<char*> args;
  for (int k = 0; k < argc; ++k) {
    if (std::strcmp(argv[k], "--full") == 0) {
      full = true;
    } else {
      args.push_back(argv[k]);
    }
  }
  auto* b = benchmark::RegisterBenchmark("BM_Download", velmora::update::BM_Download)
                ->Arg(int64_t{64} << 20)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(2);
  if (full) b->Arg(int64_t{1} << 30);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
