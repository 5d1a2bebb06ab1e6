// The entries behind the entry table's unsupported slots: each looks at none
// of its arguments and refuses its operation with 2060016. The slots differ
// only in how many arguments the host passes; the table (entry_table.cpp)
// puts one of these four in each.
#include "plugin/entries.h"
#include "vaderavovoririz/status.h"

using vader::kStatusNotSupported;

extern "C" {

uint32_t stspi_unsupported_1(void*) { return kStatusNotSupported; }
uint32_t stspi_unsupported_2(void*, void*) { return kStatusNotSupported; }
uint32_t stspi_unsupported_3(void*, void*, void*) { return kStatusNotSupported; }
uint32_t stspi_unsupported_n(void*, void*, void*, void*, void*, void*) {
  return kStatusNotSupported;
}

}  // extern "C"
