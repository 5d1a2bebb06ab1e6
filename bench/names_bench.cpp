// Name translation: the claim and the built-in expansion against a hash
// lookup of the storage type, and the claim of a catalogue type against a
// bare pugixml load of the same catalogue file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <pugixml.hpp>
#include <string>
#include <unordered_set>

#include "host.h"
#include "names/names.h"
#include "pair.h"
#include "vaderavovoririz/plugin.h"

namespace vader::bench {
namespace {

using ClaimFn = uint32_t (*)(const char*);

// The baseline's set: the 48 built-in storage types.
const std::unordered_set<std::string>& builtin_set() {
  static const std::unordered_set<std::string> set = [] {
    std::unordered_set<std::string> s;
    for (const ChainRow& row : kBuiltinChains) s.emplace(row.stype);
    return s;
  }();
  return set;
}

Targets at_most_twice() {
  Targets t;
  t.max_ratio = 2;
  return t;
}

// name: a server name whose storage type is built in; type: that type.
void BM_ClaimBuiltin(benchmark::State& state, const char* name, const char* type) {
  auto claim = BenchHost::get().entry_as<ClaimFn>(kEntryClaim);
  const auto& set = builtin_set();
  const std::string key = type;
  if (claim(name) != 0 || set.count(key) != 1) std::abort();
  run_pair(
      state, 1000, [&] { benchmark::DoNotOptimize(claim(name)); },
      [&] { benchmark::DoNotOptimize(set.find(key) != set.end()); }, at_most_twice());
}

// Measured against the same lookup; the target of twice the lookup is the
// claim's, the expansion also builds the expanded name.
void BM_ExpandBuiltin(benchmark::State& state, const char* name, const char* type) {
  const std::string server_name = name;
  std::string expanded;
  const auto& set = builtin_set();
  const std::string key = type;
  if (expand_server_name(server_name, expanded) != 0) std::abort();
  run_pair(
      state, 1000,
      [&] {
        benchmark::DoNotOptimize(expand_server_name(server_name, expanded));
        benchmark::DoNotOptimize(expanded.data());
      },
      [&] { benchmark::DoNotOptimize(set.find(key) != set.end()); }, Targets{});
}

// Writes a catalogue of count types, vendorNNNN_raw and vendorNNNN_crypt
// alternately, and returns the name of its first or last type.
std::string write_catalogue(const std::string& path, int count, bool last_type) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) std::abort();
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CloudProviders>\n", f);
  std::string first;
  std::string last;
  for (int i = 0; i < count; ++i) {
    char name[64];
    bool raw = i % 2 == 0;
    std::snprintf(name, sizeof name, "vendor%04d_%s", i, raw ? "raw" : "crypt");
    std::fprintf(f, "  <StorageType name=\"%s\" parent=\"%s\"/>\n", name,
                 raw ? "amazon_raw" : "amazon_crypt");
    last = name;
    if (i == 0) first = name;
  }
  std::fputs("</CloudProviders>\n", f);
  std::fclose(f);
  return last_type ? last : first;
}

// The claim of the catalogue's first type (the file's load and little else)
// and of its last type (every entry looked at as well).
void BM_ClaimCatalogue(benchmark::State& state, bool last_type) {
  BenchHost& host = BenchHost::get();
  const int count = static_cast<int>(state.range(0));
  const std::string path = host.dir() + "CloudProvider.xml";
  const std::string name = write_catalogue(path, count, last_type) + ":bucket1";
  auto claim = host.entry_as<ClaimFn>(kEntryClaim);
  if (claim(name.c_str()) != 0) std::abort();
  // No target: the lookup's cost beyond the load is that of the stand-in
  // catalogue class, which stands for a library outside this system.
  run_pair(
      state, 1, [&] { benchmark::DoNotOptimize(claim(name.c_str())); },
      [&] {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_file(path.c_str()).status);
      },
      Targets{});
  std::remove(path.c_str());
}

BENCHMARK_CAPTURE(BM_ClaimBuiltin, amazon_raw, "amazon_raw:bucket1", "amazon_raw")->UseManualTime();
BENCHMARK_CAPTURE(BM_ClaimBuiltin, last_row, "Marlbank_crypt:bucket1", "Marlbank_crypt")
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_ExpandBuiltin, amazon_raw, "amazon_raw:bucket1", "amazon_raw")
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_ExpandBuiltin, last_row, "Marlbank_crypt:bucket1", "Marlbank_crypt")
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_ClaimCatalogue, first_type, false)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_ClaimCatalogue, last_type, true)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime();

}  // namespace
}  // namespace vader::bench
