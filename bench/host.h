// The host side of the benchmarks: a process that has initialised the
// plug-in, a dispatch table of its own installed in sts_api (empty operations
// or 64 KiB copies, chosen per case), and the plug-in's entry table as the
// host sees it. The plug-in is reached only through that entry table; the
// direct-call baselines call the same slot functions through sts_api.
#ifndef VADER_BENCH_HOST_H_
#define VADER_BENCH_HOST_H_

#include <cstdint>
#include <string>

#include "vaderavovoririz/host.h"

namespace vader::bench {

inline constexpr size_t kCopySize = 64 * 1024;

class BenchHost {
 public:
  // Initialises the plug-in once for the process with a host path in a
  // scratch directory (the catalogue is read from there).
  static BenchHost& get();

  // Scratch directory of this run, ending in "/".
  const std::string& dir() const { return dir_; }
  // Entry n of the plug-in's entry table.
  const void* entry(int slot) const { return entries_[slot]; }
  template <typename Fn>
  Fn entry_as(int slot) const {
    return reinterpret_cast<Fn>(const_cast<void*>(entries_[slot]));
  }

  // The dispatch table installed in sts_api.
  void set_slot(int slot, const void* fn) { table_[slot] = const_cast<void*>(fn); }
  void install_table();

  sts_host_context* ctx() { return &ctx_; }
  // Log callback of the host context: none, or one that does nothing.
  void set_noop_log(bool on);

  ~BenchHost();

 private:
  BenchHost();
  std::string dir_;
  const void* const* entries_ = nullptr;
  void* table_[256] = {};
  sts_host_context ctx_{};
};

// Slot functions of the benchmark host.
uint32_t host_empty_read(void* image, void* buffer, uint64_t a, uint64_t b, void* out);
uint32_t host_copy_read(void* image, void* buffer, uint64_t a, uint64_t b, void* out);
uint32_t host_empty_write(void* image, void* p, void* buffer, uint64_t a, uint64_t b, void* out);
uint32_t host_copy_write(void* image, void* p, void* buffer, uint64_t a, uint64_t b, void* out);

}  // namespace vader::bench

#endif  // VADER_BENCH_HOST_H_
