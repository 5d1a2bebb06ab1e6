/*
 * Plays the host for the benchmarks with functions that do nothing or copy 64 KiB, so that what is
 * timed is the path to them. The single BenchHost creates a scratch directory, initialises the
 * plug-in with a path inside it, keeps the entry table it gets back and fills its own dispatch
 * table. Because sts_api points at that table once it is installed, a later set_slot takes effect
 * at the next lookup. The open functions return fixed addresses that are never read through.
 */
#include "host.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/plugin.h"

namespace vader::bench {
namespace {

unsigned char g_source[kCopySize];
unsigned char g_sink[kCopySize];
// The handles the benchmark host hands out: distinct non-zero addresses.
unsigned char g_handles[4];

__attribute__((noinline)) void noop_log(uint64_t, const char*, int32_t) {}

// Allocates nothing and keeps no count, so it can be called repeatedly without a matching close.
__attribute__((noinline)) uint32_t open_session(sts_host_context*, void** out) {
  *out = &g_handles[0];
  return 0;
}
__attribute__((noinline)) uint32_t open_server(void*, const char*, uint64_t, uint64_t, void** out) {
  *out = &g_handles[1];
  return 0;
}
__attribute__((noinline)) uint32_t open_image(sts_lsu_ref*, sts_image_def*, uint32_t, void** out) {
  *out = &g_handles[2];
  return 0;
}
__attribute__((noinline)) uint32_t close_handle(void*, uint32_t) { return 0; }
__attribute__((noinline)) uint32_t lsu_prop(sts_lsu_ref*, sts_lsu_info*) { return 0; }
__attribute__((noinline)) uint32_t image_op39(void*, void*, uint32_t) { return 0; }

}  // namespace

__attribute__((noinline)) uint32_t host_empty_read(void*, void*, uint64_t, uint64_t, void*) {
  return 0;
}
// Ignores the offset and length arguments and copies kCopySize bytes every time, so the caller's
// buffer must hold at least 64 KiB and out must point at a uint64_t.
__attribute__((noinline)) uint32_t host_copy_read(void*, void* buffer, uint64_t, uint64_t,
                                                  void* out) {
  std::memcpy(buffer, g_source, kCopySize);
  *static_cast<uint64_t*>(out) = kCopySize;
  return 0;
}
__attribute__((noinline)) uint32_t host_empty_write(void*, void*, void*, uint64_t, uint64_t,
                                                    void*) {
  return 0;
}
__attribute__((noinline)) uint32_t host_copy_write(void*, void*, void* buffer, uint64_t, uint64_t,
                                                   void* out) {
  std::memcpy(g_sink, buffer, kCopySize);
  // The sink is never read: keep the copy from being optimised away.
  benchmark::DoNotOptimize(g_sink);
  benchmark::ClobberMemory();
  *static_cast<uint64_t*>(out) = kCopySize;
  return 0;
}

// Built on the first call and destroyed at normal exit, which is when the scratch directory goes.
BenchHost& BenchHost::get() {
  static BenchHost host;
  return host;
}

BenchHost::BenchHost() {
  std::string templ = (std::filesystem::temp_directory_path() / "vader_bench_XXXXXX").string();
  std::unique_ptr<char[]> buf(new char[templ.size() + 1]);
  // mkdtemp replaces the X characters in place, so it needs a writable copy, including the
  // terminating zero.
  std::memcpy(buf.get(), templ.c_str(), templ.size() + 1);
  if (mkdtemp(buf.get()) == nullptr) std::abort();
  dir_ = std::string(buf.get()) + "/";

  auto record = std::make_unique<sts_init_record>();
  std::string host_path = dir_ + "libstsapi.so";
  if (stspi_init(11, host_path.c_str(), record.get()) != 0) std::abort();
  // Only the pointer to the table is kept; the record is freed when the constructor ends.
  entries_ = static_cast<const void* const*>(record->entry_table);

  std::memset(g_source, 0x5a, sizeof g_source);
  // Slots not listed here stay null, so a benchmark that reaches another operation must set its
  // slot first. The read and write slots are defaults that the forwarding cases replace.
  set_slot(kHostOpenSession, reinterpret_cast<const void*>(&open_session));
  set_slot(kHostOpenServer, reinterpret_cast<const void*>(&open_server));
  set_slot(kHostOpenImage, reinterpret_cast<const void*>(&open_image));
  set_slot(kHostCreateImage, reinterpret_cast<const void*>(&open_image));
  set_slot(kHostClose, reinterpret_cast<const void*>(&close_handle));
  set_slot(kHostLsuPropByName, reinterpret_cast<const void*>(&lsu_prop));
  set_slot(kHostImage39, reinterpret_cast<const void*>(&image_op39));
  set_slot(kHostReadImage, reinterpret_cast<const void*>(&host_empty_read));
  set_slot(kHostWriteImage, reinterpret_cast<const void*>(&host_empty_write));
  install_table();
}

BenchHost::~BenchHost() {
  // The error_code overload reports failure without throwing a filesystem error, which must not
  // escape a destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void BenchHost::install_table() { sts_api = table_; }

void BenchHost::set_noop_log(bool on) { ctx_.log = on ? &noop_log : nullptr; }

}  // namespace vader::bench
