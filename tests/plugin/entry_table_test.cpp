// The entry table holds each entry at its slot, in both views.
#include <gtest/gtest.h>

#include "plugin/entries.h"
#include "support/fixtures.h"
#include "vaderavovoririz/plugin.h"

namespace vader::testing {
namespace {

// Gives a function's address in the table's element type, whatever its signature, so that entries
// of different types fit one array. The cast from function to object pointer is one that POSIX
// platforms support, and it cannot appear in a constant expression, which is why the array below
// is const and not constexpr.
template <typename F>
const void* address(F* f) {
  return reinterpret_cast<const void*>(f);
}

// One expectation: the index into kEntryTable and the address that must stand there.
struct SlotCase {
  int slot;
  const void* entry;
};

// Rows carry their own slot, so their order does not matter. An entry without a row is not looked
// at by the test below, so a new entry should get one here.
const SlotCase kFilledSlots[] = {
    {kEntryForwardImage0, address(&stspi_forward_image_0)},
    {kEntryClaim, address(&stspi_claim)},
    {kEntryCloseImage, address(&stspi_close_image)},
    {kEntryCloseImageList, address(&stspi_close_image_list)},
    {kEntryCloseLsuList, address(&stspi_close_lsu_list)},
    {kEntryCloseServer, address(&stspi_close_server)},
    {kEntryForwardImagePair10, address(&stspi_forward_image_pair_10)},
    {kEntryCreateImage, address(&stspi_create_image)},
    {kEntryForwardServer12, address(&stspi_forward_server_12)},
    {kEntryForwardImage13, address(&stspi_forward_image_13)},
    {kEntryDeleteImage, address(&stspi_delete_image)},
    {kEntryForwardImage16, address(&stspi_forward_image_16)},
    {kEntryForwardLsu17, address(&stspi_forward_lsu_17)},
    {kEntryGetImageProp, address(&stspi_get_image_prop)},
    {kEntryGetImagePropByName, address(&stspi_get_image_prop_byname)},
    {kEntryGetLsuPropByName, address(&stspi_get_lsu_prop_byname)},
    {kEntryGetServerProp, address(&stspi_get_server_prop)},
    {kEntryGetServerPropByName, address(&stspi_get_server_prop_byname)},
    {kEntryForwardImagePair23, address(&stspi_forward_image_pair_23)},
    {kEntryListImage, address(&stspi_list_image)},
    {kEntryListLsu, address(&stspi_list_lsu)},
    {kEntryOpenLsuList, address(&stspi_open_lsu_list)},
    {kEntryOpenServer, address(&stspi_open_server)},
    {kEntryDeriveServer, address(&stspi_derive_server)},
    {kEntryOpenImage, address(&stspi_open_image)},
    {kEntryOpenImageList2, address(&stspi_open_image_list2)},
    {kEntryOpenImageList, address(&stspi_open_image_list)},
    {kEntryReadImage, address(&stspi_read_image)},
    {kEntryTerminate, address(&stspi_terminate)},
    {kEntryWriteImage, address(&stspi_write_image)},
    {kEntryForwardServer37, address(&stspi_forward_server_37)},
    {kEntryForwardLsu38, address(&stspi_forward_lsu_38)},
    {kEntryForwardImage39, address(&stspi_forward_image_39)},
    {kEntryForwardImage40, address(&stspi_forward_image_40)},
    {kEntryForwardServer49, address(&stspi_forward_server_49)},
    {kEntryForwardServer50, address(&stspi_forward_server_50)},
    {kEntryCreateLsu, address(&stspi_create_lsu)},
    {kEntryDeleteLsu, address(&stspi_delete_lsu)},
};

TEST(EntryTable, EveryEntryStandsAtItsSlot) {
  // The slot number is added to the failure text, because two differing raw addresses would not
  // tell which row is wrong.
  for (const SlotCase& c : kFilledSlots) EXPECT_EQ(kEntryTable[c.slot], c.entry) << c.slot;
}

// Hosts that use the second view index it from its own start, so these small numbers are part of
// the contract and must not shift.
TEST(EntryTable, SecondViewReachesCreateAndDeleteLsuAtFourAndNine) {
  sts_init2_record record{};
  ASSERT_EQ(stspi_init2(11, &record), 0u);
  auto view = static_cast<const void* const*>(record.entry_table);
  // The view begins at entry 58, so index 4 is entry 62 of the full table and index 9 is entry 67.
  EXPECT_EQ(view[4], address(&stspi_create_lsu));
  EXPECT_EQ(view[9], address(&stspi_delete_lsu));
}

}  // namespace
}  // namespace vader::testing
