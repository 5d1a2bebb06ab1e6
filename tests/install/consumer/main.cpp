// Compiles against the installed headers and links the installed library;
// the blob scan is a public header of its own, used here as other programs
// use it.
#include <vaderavovoririz/blob_scan.h>
#include <vaderavovoririz/plugin.h>
#include <vaderavovoririz/status.h>
#include <vaderavovoririz/tdconfig.h>

#include <cstdio>

int main() {
  sts_init_record record{};
  uint32_t status = stspi_init(11, "/tmp/consumer", &record);
  vader::blob::Scanner scan("name=TDC:mode,value=1,name=TDC:tdlist,value=0,");
  vader::blob::Entry entry;
  int entries = 0;
  while (scan.next("TDC:", &entry) != vader::blob::Scanner::kEnd) ++entries;
  std::printf("%u %s, %d entries\n", status, record.prefix, entries);
  return status == 0 ? 0 : 1;
}
