// Forwarding: the plug-in's entries reached through its entry table against
// the host calling the same dispatch slot directly with the downstream
// handle.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host.h"
#include "pair.h"
#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/plugin.h"

namespace vader::bench {
namespace {

using OpenServerFn = uint32_t (*)(sts_host_context*, const char*, uint64_t, uint64_t, void**);
using CloseServerFn = uint32_t (*)(void*);
using OpenImageFn = uint32_t (*)(sts_lsu_ref*, sts_image_def*, uint32_t, void**);
using CloseImageFn = uint32_t (*)(void*, uint32_t, uint32_t);
using ReadFn = uint32_t (*)(void*, void*, uint64_t, uint64_t, void*);
using WriteFn = uint32_t (*)(void*, void*, void*, uint64_t, uint64_t, void*);
using LsuPropFn = uint32_t (*)(sts_lsu_ref*, sts_lsu_info*);
using Forward13Fn = uint32_t (*)(void*, void*, uint32_t);

// The two empty modes leave the host slot nothing to do, so the difference between case and
// baseline is the cost of forwarding itself; the copy mode sets that cost against a 64 KiB memcpy.
enum class Mode { kEmptyNoLog, kEmptyNoopLog, kCopyNoopLog };

// A server and an image opened through the plug-in on the benchmark host,
// and the downstream handles the baseline uses.
struct OpenImage {
  // The first call of get() initialises the plug-in, and member order makes that happen before any
  // entry is fetched.
  BenchHost& host = BenchHost::get();
  void* server = nullptr;
  void* image = nullptr;
  void* downstream_image = nullptr;
  sts_lsu_ref lsu{};
  sts_lsu_ref downstream_lsu{};
  std::unique_ptr<sts_image_def> def = std::make_unique<sts_image_def>();

  // The table has to be in place first, because the direct calls below fetch their slots through
  // sts_api. A failed open through the plug-in aborts, since the timed calls need both handles.
  explicit OpenImage(bool noop_log) {
    host.install_table();
    host.set_noop_log(noop_log);
    auto open_server = host.entry_as<OpenServerFn>(kEntryOpenServer);
    if (open_server(host.ctx(), "amazon_raw:bucket1", 0, 0, &server) != 0) std::abort();
    lsu.server = server;
    std::strcpy(lsu.lsu_name, "lsu1");
    auto open_image = host.entry_as<OpenImageFn>(kEntryOpenImage);
    if (open_image(&lsu, def.get(), 0, &image) != 0) std::abort();
    // The host's own handles behind the plug-in's: what the host would
    // hand a direct caller.
    void* open_session_out = nullptr;
    // Slots are untyped pointers, so HostOp<slot>::Fn supplies the signature; the index given to
    // the template and the one given to sts_api must agree. The benchmark host hands out fixed
    // addresses, so opening again here yields the same handles as any earlier call of these slots.
    reinterpret_cast<HostOp<kHostOpenSession>::Fn>(sts_api[kHostOpenSession])(host.ctx(),
                                                                              &open_session_out);
    void* server_out = nullptr;
    reinterpret_cast<HostOp<kHostOpenServer>::Fn>(sts_api[kHostOpenServer])(open_session_out, "x",
                                                                            0, 0, &server_out);
    downstream_lsu.server = server_out;
    std::memcpy(downstream_lsu.lsu_name, lsu.lsu_name, sizeof lsu.lsu_name);
    reinterpret_cast<HostOp<kHostOpenImage>::Fn>(sts_api[kHostOpenImage])(
        &downstream_lsu, def.get(), 0, &downstream_image);
  }
  // Closes the image before the server it was opened on. The downstream handles are addresses of
  // static bytes and need no closing. The log callback is taken away again because the host is
  // shared by the whole process, and cases that do not choose a log themselves, such as the claims
  // in names_bench.cpp, would inherit it.
  ~OpenImage() {
    host.entry_as<CloseImageFn>(kEntryCloseImage)(image, 0, 0);
    host.entry_as<CloseServerFn>(kEntryCloseServer)(server);
    host.set_noop_log(false);
  }
};

// No mode may allocate. With empty slots and no log the plug-in may add at most 10 ns per call;
// with the copy it may take at most 1.05 times the baseline, so 2100 ns against 2000 ns still
// passes. The empty mode with a log has no time target.
Targets targets_for(Mode mode) {
  Targets t;
  t.no_allocation = true;
  if (mode == Mode::kEmptyNoLog) t.max_over_ns = 10;
  if (mode == Mode::kCopyNoopLog) t.max_ratio = 1.05;
  return t;
}

// A batch shares one pair of clock readings: 25 ns of clock overhead over 1000 empty calls adds
// 0.025 ns to each. Copies take far longer per call, so 16 of them, 1 MiB in all, are enough.
int batch_for(Mode mode) { return mode == Mode::kCopyNoopLog ? 16 : 1000; }

void BM_ReadImage(benchmark::State& state, Mode mode) {
  BenchHost& host = BenchHost::get();
  // The table outlives each benchmark, so a slot keeps the function of the previous case until it
  // is set again. Every mode therefore chooses its own.
  host.set_slot(kHostReadImage,
                reinterpret_cast<const void*>(mode == Mode::kCopyNoopLog ? &host_copy_read
                                                                         : &host_empty_read));
  OpenImage img(mode != Mode::kEmptyNoLog);
  std::vector<unsigned char> buffer(kCopySize);
  uint64_t out = 0;
  auto read = host.entry_as<ReadFn>(kEntryReadImage);
  run_pair(
      state, batch_for(mode),
      [&] { benchmark::DoNotOptimize(read(img.image, buffer.data(), 0, kCopySize, &out)); },
      [&] {
        // The slot is fetched inside the lambda, so the baseline pays for the table lookup on each
        // call, as a host calling directly would.
        auto fn = reinterpret_cast<HostOp<kHostReadImage>::Fn>(sts_api[kHostReadImage]);
        benchmark::DoNotOptimize(fn(img.downstream_image, buffer.data(), 0, kCopySize, &out));
      },
      targets_for(mode));
  benchmark::ClobberMemory();
}

// Mirrors BM_ReadImage with the write slot. The additional pointer argument is null on both sides,
// and the data buffer comes third.
void BM_WriteImage(benchmark::State& state, Mode mode) {
  BenchHost& host = BenchHost::get();
  host.set_slot(kHostWriteImage,
                reinterpret_cast<const void*>(mode == Mode::kCopyNoopLog ? &host_copy_write
                                                                         : &host_empty_write));
  OpenImage img(mode != Mode::kEmptyNoLog);
  std::vector<unsigned char> buffer(kCopySize, 0x33);
  uint64_t out = 0;
  auto write = host.entry_as<WriteFn>(kEntryWriteImage);
  run_pair(
      state, batch_for(mode),
      [&] {
        benchmark::DoNotOptimize(write(img.image, nullptr, buffer.data(), 0, kCopySize, &out));
      },
      [&] {
        auto fn = reinterpret_cast<HostOp<kHostWriteImage>::Fn>(sts_api[kHostWriteImage]);
        benchmark::DoNotOptimize(
            fn(img.downstream_image, nullptr, buffer.data(), 0, kCopySize, &out));
      },
      targets_for(mode));
}

// Uses the lsu_prop function that the host's constructor put in the slot, which returns 0 and
// leaves the record alone, so only the path to it is measured. Allocations are the only target;
// the time is reported without a limit.
void BM_LsuPropByName(benchmark::State& state, bool noop_log) {
  BenchHost& host = BenchHost::get();
  OpenImage img(noop_log);
  auto record = std::make_unique<sts_lsu_info>();
  auto prop = host.entry_as<LsuPropFn>(kEntryGetLsuPropByName);
  Targets t;
  t.no_allocation = true;
  run_pair(
      state, 1000, [&] { benchmark::DoNotOptimize(prop(&img.lsu, record.get())); },
      [&] {
        auto fn = reinterpret_cast<HostOp<kHostLsuPropByName>::Fn>(sts_api[kHostLsuPropByName]);
        benchmark::DoNotOptimize(fn(&img.downstream_lsu, record.get()));
      },
      t);
}

// Compares entry kEntryForwardImage13 with host slot kHostImage39, giving both the same cookie and
// number. The no-op log is installed, so a log call on this path would show up in the time.
void BM_SilentPassThrough(benchmark::State& state) {
  BenchHost& host = BenchHost::get();
  OpenImage img(true);
  int cookie = 0;
  auto forward = host.entry_as<Forward13Fn>(kEntryForwardImage13);
  Targets t;
  t.no_allocation = true;
  run_pair(
      state, 1000, [&] { benchmark::DoNotOptimize(forward(img.image, &cookie, 7)); },
      [&] {
        auto fn = reinterpret_cast<HostOp<kHostImage39>::Fn>(sts_api[kHostImage39]);
        benchmark::DoNotOptimize(fn(img.downstream_image, &cookie, 7));
      },
      t);
}

// UseManualTime is required: run_pair reports the time of the case alone through SetIterationTime,
// and without it the library's Time column would include the baseline batch as well.
BENCHMARK_CAPTURE(BM_ReadImage, a_empty_no_log, Mode::kEmptyNoLog)->UseManualTime();
BENCHMARK_CAPTURE(BM_ReadImage, b_empty_noop_log, Mode::kEmptyNoopLog)->UseManualTime();
BENCHMARK_CAPTURE(BM_ReadImage, c_copy64k_noop_log, Mode::kCopyNoopLog)->UseManualTime();
BENCHMARK_CAPTURE(BM_WriteImage, a_empty_no_log, Mode::kEmptyNoLog)->UseManualTime();
BENCHMARK_CAPTURE(BM_WriteImage, b_empty_noop_log, Mode::kEmptyNoopLog)->UseManualTime();
BENCHMARK_CAPTURE(BM_WriteImage, c_copy64k_noop_log, Mode::kCopyNoopLog)->UseManualTime();
BENCHMARK_CAPTURE(BM_LsuPropByName, no_log, false)->UseManualTime();
BENCHMARK_CAPTURE(BM_LsuPropByName, noop_log, true)->UseManualTime();
BENCHMARK(BM_SilentPassThrough)->Name("BM_ForwardImage13/noop_log")->UseManualTime();

}  // namespace
}  // namespace vader::bench
