// What making whole operations survive a crash costs: the intent record,
// the placement of ID files (temporary, sync, link) and the syncs after
// deletions, each beside the least that a durable version of the same
// change costs in plain POSIX calls.
//
//   BM_IntentApplyTenNewDrives   a blob of one configuration with ten new
//       drives (the intent record, ten ID files placed, the configuration
//       file) against the durable creation of the same eleven files (write,
//       fsync, fsync of the directory each); target 1.3.
//   BM_IntentRecord              the record alone: written and removed, as
//       an operation does, against one durable creation and removal of a
//       file of the same size.
//   BM_IntentIdFilePlacement     one ID file placed (validation of one new
//       drive) against its durable creation in place.
//   BM_IntentConfigRemoval       a configuration removal of ten drives (the
//       record, ten ID files and the configuration file deleted, each
//       deletion synced) against the same eleven deletions, each followed
//       by an fsync of its directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host.h"
#include "pair.h"
#include "platform/platform.h"
#include "store/intent.h"
#include "store_fixtures.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kDrives = 10;

void remove_durably(const std::string& dir, const std::string& path) {
  ::unlink(path.c_str());
  fsync_dir(dir);
}

struct Drives {
  std::string conf;
  std::string root;
  std::vector<std::string> dirs;
  explicit Drives(const std::string& name)
      : conf(scratch(name)), root(scratch(name + "_drives") + "/") {
    for (int i = 0; i < kDrives; ++i) {
      dirs.push_back(root + "d" + std::to_string(i));
      fs::create_directories(dirs.back());
    }
  }
  void clear() const {
    for (const std::string& d : dirs) {
      for (const auto& e : fs::directory_iterator(d)) fs::remove(e.path());
    }
    for (const auto& e : fs::directory_iterator(conf)) fs::remove(e.path());
  }
};

void BM_IntentApplyTenNewDrives(benchmark::State& state) {
  const Drives drives("intent_apply");
  transferdrive_config c = make_config("srv", kDrives, drives.root, "NULL");
  std::vector<char> blob(1 << 16, '\0');
  uint64_t room = blob.size();
  if (write_td_var_to_buf(blob.data(), room, &c) != 0) std::abort();
  free_tdlist(c.drives);
  tderrmsg err{};
  auto apply = [&] {
    if (write_td_config_from_buf(blob.data(), drives.conf.c_str(), nullptr, nullptr, &err) != 0) {
      std::fprintf(stderr, "apply: %s\n", err.message);
      std::abort();
    }
  };
  drives.clear();
  apply();
  const std::string config_path = drives.conf + "/td_srv_lsu";
  const std::string config_text = read_all(config_path);
  std::vector<std::string> id_texts;
  for (const std::string& d : drives.dirs) id_texts.push_back(read_all(d + "/td_id"));
  auto reset = [&] { drives.clear(); };
  Targets t;
  t.max_ratio = 1.3;
  run_pair_prepared(
      state, reset, apply, reset,
      [&] {
        for (int i = 0; i < kDrives; ++i) {
          durable_create(drives.dirs[i], drives.dirs[i] + "/td_id", id_texts[i]);
        }
        durable_create(drives.conf, config_path, config_text);
      },
      t);
  state.counters["files"] = kDrives + 1;
}

void BM_IntentRecord(benchmark::State& state) {
  const Drives drives("intent_record");
  store::IntentRecord record{"td_srv_lsu", "srv", "lsu", {}};
  for (const std::string& d : drives.dirs) {
    record.entries.push_back(store::IntentEntry{true, "{00000000-0000-0000-0000-000000000000}",
                                                ".tdwrite-0000000000000000.tmp", d});
  }
  const std::string text = store::intent_text(record);
  const std::string config_path = drives.conf + "/td_srv_lsu";
  const std::string base_path = drives.conf + "/plain";
  auto write_and_remove = [&] {
    platform::ScopedDir dir;
    if (dir.open(drives.conf) != 0) std::abort();
    store::IntentScope scope(dir.get(), 0, config_path, "td_srv_lsu");
    if (scope.write(record) != 0) std::abort();
    scope.finish();
  };
  auto plain = [&] {
    durable_create(drives.conf, base_path, text);
    remove_durably(drives.conf, base_path);
  };
  run_pair(state, 1, write_and_remove, plain, Targets{});
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_IntentIdFilePlacement(benchmark::State& state) {
  const Drives drives("intent_place");
  transferdrive_config c = make_config("srv", 1, drives.root, "NULL");
  char message[256];
  const std::string id_file = drives.dirs[0] + "/td_id";
  auto reset = [&] {
    fs::remove(id_file);
    set_text(c.drives->id, "NULL");
  };
  auto place = [&] {
    if (validate_transfer_drives(&c, message, sizeof message) != 0) std::abort();
  };
  reset();
  place();
  const std::string text = read_all(id_file);
  run_pair_prepared(
      state, reset, place, [&] { fs::remove(id_file); },
      [&] { durable_create(drives.dirs[0], id_file, text); }, Targets{});
  free_tdlist(c.drives);
}

void BM_IntentConfigRemoval(benchmark::State& state) {
  const Drives drives("intent_remove");
  const std::string blob =
      "name=TDC:TDconfigremove,description=d,type=string,value=amazon_raw|srv|lsu,fixed=n;";
  const std::string config_path = drives.conf + "/td_srv_lsu";
  tderrmsg err{};
  auto prepare = [&] {
    drives.clear();
    transferdrive_config c = make_config("srv", kDrives, drives.root, "NULL");
    std::vector<char> text(1 << 16, '\0');
    uint64_t room = text.size();
    if (write_td_var_to_buf(text.data(), room, &c) != 0) std::abort();
    free_tdlist(c.drives);
    if (write_td_config_from_buf(text.data(), drives.conf.c_str(), nullptr, nullptr, &err) != 0) {
      std::abort();
    }
  };
  auto remove = [&] {
    if (remove_transfer_drive_config(blob.c_str(), drives.conf.c_str(), &err) != 0) std::abort();
  };
  auto plain = [&] {
    for (const std::string& d : drives.dirs) remove_durably(d, d + "/td_id");
    remove_durably(drives.conf, config_path);
  };
  run_pair_prepared(state, prepare, remove, prepare, plain, Targets{});
  state.counters["files"] = kDrives + 1;
}

BENCHMARK(BM_IntentApplyTenNewDrives)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntentRecord)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IntentIdFilePlacement)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IntentConfigRemoval)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vader::bench
