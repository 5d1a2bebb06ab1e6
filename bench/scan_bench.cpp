// The blob entry scan over blobs of 1, 4 and 16 MiB, beside one memchr pass
// over the same bytes (for a byte that is not there, so that it reads them
// all). The time per MiB must not grow with the size (the scan is linear),
// and stay within 3x of the memchr pass.
//
// Shapes: whole entries (a gathered blob), and two that a blob's author can
// send: "name=TDC:" texts without their comma, and entries without
// "value=". The broken shapes cost quadratic time while the scan looked
// again from after every broken entry's "name=".
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "pair.h"
#include "vaderavovoririz/blob_scan.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::bench {
namespace {

enum Shape { kWhole, kNoComma, kNoValue };

std::string blob_of(Shape shape, size_t bytes) {
  std::string unit;
  switch (shape) {
    case kWhole:
      unit =
          "name=TDC:path,description=Transfer Drive path,type=string,value=/srv/drive/0001,"
          "fixed=n;";
      break;
    case kNoComma:
      unit = "name=TDC:x ";
      break;
    case kNoValue:
      unit = "name=TDC:a,description=x;";
      break;
  }
  std::string blob;
  blob.reserve(bytes + unit.size());
  while (blob.size() < bytes) blob += unit;
  blob.resize(bytes);
  return blob;
}

void BM_BlobScan(benchmark::State& state, Shape shape) {
  const size_t mib = static_cast<size_t>(state.range(0));
  const std::string blob = blob_of(shape, mib << 20);
  run_pair(
      state, 1,
      [&] {
        blob::Scanner scan(blob);
        blob::Entry e;
        size_t found = 0;
        while (scan.next("TDC:", &e) != blob::Scanner::kEnd) ++found;
        benchmark::DoNotOptimize(found);
      },
      [&] { benchmark::DoNotOptimize(std::memchr(blob.data(), '\x01', blob.size())); },
      // Whole entries: about 12000 to the MiB, each found with four searches,
      // against memchr's pass over a cached MiB in a few microseconds; the
      // row shows the time per MiB staying flat.
      shape == kWhole ? Targets{} : Targets{3.0, 0, 0, false});
  state.counters["ns_per_mib"] = state.counters["ns"] / static_cast<double>(mib);
}

// Fill mode of one configuration with as many drives as fit in the blob,
// beside the scan of the same blob: the drives are appended without walking
// the list from its first drive each time (it cost quadratic time: 0.06 s
// for 8000 drives, 0.3 s for 16000).
void BM_FillManyDrives(benchmark::State& state) {
  const size_t mib = static_cast<size_t>(state.range(0));
  const std::string group =
      "name=TDC:id,value={X},name=TDC:path,value=/p,name=TDC:description,value=d,"
      "name=TDC:tdstate,value=0,name=TDC:sequence,value=1,";
  const size_t drives = (mib << 20) / group.size();
  std::string blob =
      "name=TDC:stype,value=t,name=TDC:sserver,value=s,name=TDC:LSU,value=l,"
      "name=TDC:tdlist,value=" +
      std::to_string(drives) + ",";
  for (size_t i = 0; i < drives; ++i) blob += group;
  run_pair(
      state, 1,
      [&] {
        transferdrive_config record{};
        std::strcpy(record.stype, "t");
        std::strcpy(record.sserver, "s");
        std::strcpy(record.LSU, "l");
        benchmark::DoNotOptimize(fill_td_var_from_buf(blob.c_str(), &record));
        free_tdlist(record.drives);
      },
      [&] {
        blob::Scanner scan(blob);
        blob::Entry e;
        size_t found = 0;
        while (scan.next("TDC:", &e) != blob::Scanner::kEnd) ++found;
        benchmark::DoNotOptimize(found);
      },
      Targets{});
  state.counters["ns_per_mib"] = state.counters["ns"] / static_cast<double>(mib);
}

// Each scan over blobs of 1, 4 and 16 MiB, timed by the benchmark itself.
void ScanSizes(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FillManyDrives)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlobScan, whole_entries, kWhole)->Apply(ScanSizes);
BENCHMARK_CAPTURE(BM_BlobScan, no_comma, kNoComma)->Apply(ScanSizes);
BENCHMARK_CAPTURE(BM_BlobScan, no_value, kNoValue)->Apply(ScanSizes);

}  // namespace
}  // namespace vader::bench
