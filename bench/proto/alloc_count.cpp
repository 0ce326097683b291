// Replaces the global allocation functions of the benchmark binary to count calls, so figures can
// show which operations allocate. Kept in its own file so the compiler never inlines them.
#include "alloc_count.h"

#include <cstdlib>
#include <new>

namespace {
// Per thread, so counting costs no locked instruction on the measured path (an atomic add costs
// about as much as a small allocation itself); the benchmarks run on one thread each.
thread_local uint64_t allocations = 0;
}  // namespace

uint64_t AllocationCount() { return allocations; }

void* operator new(size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
