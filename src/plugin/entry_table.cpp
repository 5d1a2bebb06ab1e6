// The entry table: 80 entry addresses, slot -> entry. The host reaches it
// from entry 0 (stspi_init) and from entry 58 (stspi_init2).
#include "plugin/entries.h"
#include "vaderavovoririz/plugin.h"

namespace vader {
namespace {
template <typename F>
constexpr const void* entry(F* f) {
  return reinterpret_cast<const void*>(f);
}
constexpr const void* kEmpty = nullptr;

const void* const u1 = entry(&stspi_unsupported_1);
const void* const u2 = entry(&stspi_unsupported_2);
const void* const u3 = entry(&stspi_unsupported_3);
const void* const un = entry(&stspi_unsupported_n);
}  // namespace

extern const void* const kEntryTable[kEntryCount] = {
    /*  0 */ kEmpty,
    /*  1 */ un,
    /*  2 */ un,
    /*  3 */ un,
    /*  4 */ entry(&stspi_claim),
    /*  5 */ u1,
    /*  6 */ kEmpty,
    /*  7 */ kEmpty,
    /*  8 */ kEmpty,
    /*  9 */ kEmpty,
    /* 10 */ kEmpty,
    /* 11 */ kEmpty,
    /* 12 */ kEmpty,
    /* 13 */ kEmpty,
    /* 14 */ kEmpty,
    /* 15 */ u2,
    /* 16 */ kEmpty,
    /* 17 */ kEmpty,
    /* 18 */ kEmpty,
    /* 19 */ kEmpty,
    /* 20 */ kEmpty,
    /* 21 */ kEmpty,
    /* 22 */ kEmpty,
    /* 23 */ kEmpty,
    /* 24 */ entry(&stspi_ioctl),
    /* 25 */ kEmpty,
    /* 26 */ kEmpty,
    /* 27 */ un,
    /* 28 */ kEmpty,
    /* 29 */ kEmpty,
    /* 30 */ kEmpty,
    /* 31 */ kEmpty,
    /* 32 */ kEmpty,
    /* 33 */ kEmpty,
    /* 34 */ kEmpty,
    /* 35 */ entry(&stspi_terminate),
    /* 36 */ kEmpty,
    /* 37 */ kEmpty,
    /* 38 */ kEmpty,
    /* 39 */ kEmpty,
    /* 40 */ kEmpty,
    /* 41 */ u2,
    /* 42 */ un,
    /* 43 */ un,
    /* 44 */ u3,
    /* 45 */ u2,
    /* 46 */ un,
    /* 47 */ u2,
    /* 48 */ un,
    /* 49 */ kEmpty,
    /* 50 */ kEmpty,
    /* 51 */ un,
    /* 52 */ u1,
    /* 53 */ u2,
    /* 54 */ u2,
    /* 55 */ un,
    /* 56 */ un,
    /* 57 */ kEmpty,
    /* 58 */ kEmpty,
    /* 59 */ kEmpty,
    /* 60 */ kEmpty,
    /* 61 */ kEmpty,
    /* 62 */ kEmpty,
    /* 63 */ kEmpty,
    /* 64 */ kEmpty,
    /* 65 */ kEmpty,
    /* 66 */ kEmpty,
    /* 67 */ kEmpty,
    /* 68 */ kEmpty,
    /* 69 */ kEmpty,
    /* 70 */ kEmpty,
    /* 71 */ kEmpty,
    /* 72 */ kEmpty,
    /* 73 */ kEmpty,
    /* 74 */ kEmpty,
    /* 75 */ kEmpty,
    /* 76 */ kEmpty,
    /* 77 */ kEmpty,
    /* 78 */ kEmpty,
    /* 79 */ kEmpty,
};

}  // namespace vader
