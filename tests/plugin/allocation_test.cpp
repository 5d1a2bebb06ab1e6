// Entries that allocate answer "memory allocation" when the heap refuses,
// without an exception reaching the caller and without handing out a handle.
//
// The test program's global operator new is replaced here; it behaves as the
// library's own until a test arms FailingHeap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "plugin_fixture.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/tdconfig.h"

namespace {
bool g_fail_allocations = false;

void* allocate(std::size_t size) {
  if (g_fail_allocations) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
  void* p = allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vader::testing {
namespace {

// Every allocation through operator new fails while one is alive.
struct FailingHeap {
  FailingHeap() { g_fail_allocations = true; }
  ~FailingHeap() { g_fail_allocations = false; }
};

class AllocationTest : public PluginTest {};

TEST_F(AllocationTest, EntriesAnswerMemoryAllocationAndHandOutNothing) {
  ServerHandle* server = open("amazon_raw:bucket1");
  sts_lsu_ref ref = lsu_ref(server);
  auto def = std::make_unique<sts_image_def>();
  ServerHandle* new_server = nullptr;
  LsuListHandle* lsu_list = nullptr;
  ImageHandle* image = nullptr;
  ImageListHandle* image_list = nullptr;
  uint32_t results[7];
  // The capture's callback allocates for each line: take it away meanwhile.
  sts_log_fn capture = ctx()->log;
  ctx()->log = nullptr;
  {
    FailingHeap heap;
    results[0] = stspi_open_server(ctx(), "amazon_raw:a-long-bucket-name", 0, 0, &new_server);
    results[1] = stspi_derive_server(server, 0, 0, 0, &new_server);
    results[2] = stspi_open_lsu_list(server, nullptr, &lsu_list);
    results[3] = stspi_create_image(&ref, def.get(), 0, &image);
    results[4] = stspi_open_image(&ref, def.get(), 0, &image);
    results[5] = stspi_open_image_list(&ref, 0, &image_list);
    results[6] = stspi_open_image_list2(&ref, nullptr, 0, &image_list);
  }
  ctx()->log = capture;
  for (uint32_t r : results) EXPECT_EQ(r, kStatusNoMemory);
  EXPECT_EQ(new_server, nullptr);
  EXPECT_EQ(lsu_list, nullptr);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(image_list, nullptr);
  EXPECT_TRUE(calls().empty());
}

// The configuration ioctl's local answers allocate (the directory, the text
// handed to the store, the catalogue): a refused allocation is a status, not
// an exception in the host.
TEST_F(AllocationTest, IoctlAnswersMemoryAllocation) {
  ServerHandle echo;
  echo.stype = "KT_echo";
  echo.full_name = "KT_echo:x";
  echo.ctx = ctx();
  ServerHandle global;
  global.stype = "cloud_global";
  global.full_name = "cloud_global:x";
  global.ctx = ctx();
  auto buffer = std::make_unique<sts_config_buffer>();
  std::memset(buffer.get(), 0, sizeof *buffer);
  std::memcpy(buffer->text, "name=TDC:ldlist", 15);
  sts_log_fn capture = ctx()->log;
  ctx()->log = nullptr;
  uint32_t results[3] = {};
  {
    FailingHeap heap;
    results[0] = stspi_ioctl(&echo, kIoctlSetConfig, buffer.get());
    results[1] = stspi_ioctl(&echo, kIoctlGetConfig, buffer.get());
    results[2] = stspi_ioctl(&global, kIoctlGetSupportedStypes, buffer.get());
  }
  ctx()->log = capture;
  for (uint32_t r : results) EXPECT_EQ(r, kStatusNoMemory);
  EXPECT_TRUE(calls().empty());
}

// The store's functions are called directly by other programs: a refused
// allocation inside them is a status and a message, not an exception.
TEST_F(AllocationTest, StoreFunctionsAnswerMemoryAllocation) {
  ScratchDir dir;
  const std::string path = dir.file("td_srv_lsu");
  const std::string blob =
      "name=TDC:stype,description=d,type=string,value=t,fixed=n;"
      "name=TDC:sserver,description=d,type=string,value=srv,fixed=n;"
      "name=TDC:LSU,description=d,type=string,value=lsu,fixed=n;"
      "name=TDC:tdlist,description=d,type=int,value=0,fixed=n;"
      "name=TDC:ldlist,description=d,type=int,value=1,fixed=n;"
      "name=TDC:ldrive,description=d,type=string,value=/cache,fixed=n;";
  auto config = std::make_unique<transferdrive_config>();
  std::memset(config.get(), 0, sizeof *config);
  // Writers refuse a configuration without names before they allocate.
  std::strcpy(config->sserver, "srv");
  std::strcpy(config->LSU, "lsu");
  tderrmsg err[6] = {};
  char text[256] = "";
  int32_t results[6] = {};
  {
    FailingHeap heap;
    results[0] = write_td_config_file_from_var(path.c_str(), config.get(), &err[0]);
    results[1] = read_td_config_file_to_var(path.c_str(), config.get(), &err[1]);
    results[2] = read_td_config_files_to_buf(text, sizeof text, "", dir.path().c_str(), &err[2]);
    results[3] =
        write_local_cache_drives_from_buf(blob.c_str(), dir.path().c_str(), nullptr, &err[3]);
    results[4] =
        write_td_config_from_buf(blob.c_str(), dir.path().c_str(), nullptr, nullptr, &err[4]);
    results[5] = read_local_cache_drives_into_buf(text, sizeof text, dir.path().c_str(), &err[5]);
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(results[i], static_cast<int32_t>(kStatusNoMemory)) << i;
    EXPECT_NE(std::strstr(err[i].message, "malloc failed"), nullptr) << i << ": " << err[i].message;
  }
  EXPECT_EQ(dir.list(), std::vector<std::string>{}) << "no file, lock or temporary stays";
}

}  // namespace
}  // namespace vader::testing
