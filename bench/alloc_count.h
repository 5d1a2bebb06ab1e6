// Heap allocations made by this process so far. The benchmark program
// replaces malloc and its relatives (operator new goes through malloc), so
// every allocation of the product, the standard library and the baselines is
// counted.
#ifndef VADER_BENCH_ALLOC_COUNT_H_
#define VADER_BENCH_ALLOC_COUNT_H_

#include <cstdint>

namespace vader::bench {

uint64_t allocation_count();

}  // namespace vader::bench

#endif  // VADER_BENCH_ALLOC_COUNT_H_
