// The entry table: 80 entry addresses, slot -> entry. The host reaches it
// from entry 0 (stspi_init) and from entry 58 (stspi_init2).
#include "plugin/entries.h"
#include "vaderavovoririz/plugin.h"

namespace vader {
namespace {
// F is deduced as the function's type, so one helper takes entries of every signature. The table
// keeps the bare address, so nothing checks that a slot is called with the arguments its entry
// expects.
template <typename F>
constexpr const void* entry(F* f) {
  return reinterpret_cast<const void*>(f);
}
// An empty slot differs from an unsupported one: the latter can be called and answers with a
// status, while this one holds no function and must be tested before a call.
constexpr const void* kEmpty = nullptr;

// The digit is the number of pointer arguments; un stands for the six-pointer form.
const void* const u1 = entry(&stspi_unsupported_1);
const void* const u2 = entry(&stspi_unsupported_2);
const void* const u3 = entry(&stspi_unsupported_3);
const void* const un = entry(&stspi_unsupported_n);
}  // namespace

// The position is the contract: adding or removing a line shifts each later entry to a wrong slot.
// stspi_init2 hands out an address inside this same array, so positions count from there too: seen
// from entry 58, stspi_create_lsu in slot 62 is at index 4 and stspi_delete_lsu in slot 67 at
// index 9.
extern const void* const kEntryTable[kEntryCount] = {
    /*  0 */ entry(&stspi_forward_image_0),
    /*  1 */ un,
    /*  2 */ un,
    /*  3 */ un,
    /*  4 */ entry(&stspi_claim),
    /*  5 */ u1,
    /*  6 */ entry(&stspi_close_image),
    /*  7 */ entry(&stspi_close_image_list),
    /*  8 */ entry(&stspi_close_lsu_list),
    /*  9 */ entry(&stspi_close_server),
    /* 10 */ entry(&stspi_forward_image_pair_10),
    /* 11 */ entry(&stspi_create_image),
    /* 12 */ entry(&stspi_forward_server_12),
    /* 13 */ entry(&stspi_forward_image_13),
    /* 14 */ entry(&stspi_delete_image),
    /* 15 */ u2,
    /* 16 */ entry(&stspi_forward_image_16),
    /* 17 */ entry(&stspi_forward_lsu_17),
    /* 18 */ entry(&stspi_get_image_prop),
    /* 19 */ entry(&stspi_get_image_prop_byname),
    /* 20 */ entry(&stspi_get_lsu_prop_byname),
    /* 21 */ entry(&stspi_get_server_prop),
    /* 22 */ entry(&stspi_get_server_prop_byname),
    /* 23 */ entry(&stspi_forward_image_pair_23),
    /* 24 */ entry(&stspi_ioctl),
    /* 25 */ entry(&stspi_list_image),
    /* 26 */ entry(&stspi_list_lsu),
    /* 27 */ un,
    /* 28 */ entry(&stspi_open_lsu_list),
    /* 29 */ entry(&stspi_open_server),
    /* 30 */ entry(&stspi_derive_server),
    /* 31 */ entry(&stspi_open_image),
    /* 32 */ entry(&stspi_open_image_list2),
    /* 33 */ entry(&stspi_open_image_list),
    /* 34 */ entry(&stspi_read_image),
    /* 35 */ entry(&stspi_terminate),
    /* 36 */ entry(&stspi_write_image),
    /* 37 */ entry(&stspi_forward_server_37),
    /* 38 */ entry(&stspi_forward_lsu_38),
    /* 39 */ entry(&stspi_forward_image_39),
    /* 40 */ entry(&stspi_forward_image_40),
    /* 41 */ u2,
    /* 42 */ un,
    /* 43 */ un,
    /* 44 */ u3,
    /* 45 */ u2,
    /* 46 */ un,
    /* 47 */ u2,
    /* 48 */ un,
    /* 49 */ entry(&stspi_forward_server_49),
    /* 50 */ entry(&stspi_forward_server_50),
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
    /* 62 */ entry(&stspi_create_lsu),
    /* 63 */ kEmpty,
    /* 64 */ kEmpty,
    /* 65 */ kEmpty,
    /* 66 */ kEmpty,
    /* 67 */ entry(&stspi_delete_lsu),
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
