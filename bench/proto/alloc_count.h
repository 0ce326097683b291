// Allocation counting for the benchmarks: every operator new of the calling thread is counted.
#pragma once

#include <cstdint>

uint64_t AllocationCount();
