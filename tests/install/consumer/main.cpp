// Compiles against the installed headers and links the installed library.
#include <vaderavovoririz/plugin.h>
#include <vaderavovoririz/status.h>
#include <vaderavovoririz/tdconfig.h>

#include <cstdio>

int main() {
  sts_init_record record{};
  uint32_t status = stspi_init(11, "/tmp/consumer", &record);
  std::printf("%u %s\n", status, record.prefix);
  return status == 0 ? 0 : 1;
}
