// The entry signatures that plugin.h publishes for hosts are the entries'
// own types: a host that calls through EntryOp<slot>::Fn passes exactly the
// arguments each entry takes.
#include <gtest/gtest.h>

#include <type_traits>

#include "plugin/entries.h"
#include "vaderavovoririz/plugin.h"

namespace vader::testing {
namespace {

#define VADER_SAME_ENTRY(slot, entry)                                \
  static_assert(std::is_same_v<EntryOp<slot>::Fn, decltype(&entry)>, \
                #entry " does not have the signature published for " #slot)

// An entry that is added to the table needs its own line here, since the list does not notice a
// missing one. Matching types do not prove the right slot either: stspi_create_image and
// stspi_open_image share one signature, so swapping them would still compile. The address
// comparison in entry_table_test.cpp catches such a swap.
VADER_SAME_ENTRY(kEntryForwardImage0, stspi_forward_image_0);
VADER_SAME_ENTRY(kEntryClaim, stspi_claim);
VADER_SAME_ENTRY(kEntryCloseImage, stspi_close_image);
VADER_SAME_ENTRY(kEntryCloseImageList, stspi_close_image_list);
VADER_SAME_ENTRY(kEntryCloseLsuList, stspi_close_lsu_list);
VADER_SAME_ENTRY(kEntryCloseServer, stspi_close_server);
VADER_SAME_ENTRY(kEntryForwardImagePair10, stspi_forward_image_pair_10);
VADER_SAME_ENTRY(kEntryCreateImage, stspi_create_image);
VADER_SAME_ENTRY(kEntryForwardServer12, stspi_forward_server_12);
VADER_SAME_ENTRY(kEntryForwardImage13, stspi_forward_image_13);
VADER_SAME_ENTRY(kEntryDeleteImage, stspi_delete_image);
VADER_SAME_ENTRY(kEntryForwardImage16, stspi_forward_image_16);
VADER_SAME_ENTRY(kEntryForwardLsu17, stspi_forward_lsu_17);
VADER_SAME_ENTRY(kEntryGetImageProp, stspi_get_image_prop);
VADER_SAME_ENTRY(kEntryGetImagePropByName, stspi_get_image_prop_byname);
VADER_SAME_ENTRY(kEntryGetLsuPropByName, stspi_get_lsu_prop_byname);
VADER_SAME_ENTRY(kEntryGetServerProp, stspi_get_server_prop);
VADER_SAME_ENTRY(kEntryGetServerPropByName, stspi_get_server_prop_byname);
VADER_SAME_ENTRY(kEntryForwardImagePair23, stspi_forward_image_pair_23);
VADER_SAME_ENTRY(kEntryIoctl, stspi_ioctl);
VADER_SAME_ENTRY(kEntryListImage, stspi_list_image);
VADER_SAME_ENTRY(kEntryListLsu, stspi_list_lsu);
VADER_SAME_ENTRY(kEntryOpenLsuList, stspi_open_lsu_list);
VADER_SAME_ENTRY(kEntryOpenServer, stspi_open_server);
VADER_SAME_ENTRY(kEntryDeriveServer, stspi_derive_server);
VADER_SAME_ENTRY(kEntryOpenImage, stspi_open_image);
VADER_SAME_ENTRY(kEntryOpenImageList2, stspi_open_image_list2);
VADER_SAME_ENTRY(kEntryOpenImageList, stspi_open_image_list);
VADER_SAME_ENTRY(kEntryReadImage, stspi_read_image);
VADER_SAME_ENTRY(kEntryTerminate, stspi_terminate);
VADER_SAME_ENTRY(kEntryWriteImage, stspi_write_image);
VADER_SAME_ENTRY(kEntryForwardServer37, stspi_forward_server_37);
VADER_SAME_ENTRY(kEntryForwardLsu38, stspi_forward_lsu_38);
VADER_SAME_ENTRY(kEntryForwardImage39, stspi_forward_image_39);
VADER_SAME_ENTRY(kEntryForwardImage40, stspi_forward_image_40);
VADER_SAME_ENTRY(kEntryForwardServer49, stspi_forward_server_49);
VADER_SAME_ENTRY(kEntryForwardServer50, stspi_forward_server_50);
VADER_SAME_ENTRY(kEntryCreateLsu, stspi_create_lsu);
VADER_SAME_ENTRY(kEntryDeleteLsu, stspi_delete_lsu);
// The two init functions are compared with named aliases instead of the macro, because they are
// not reached through an EntryOp slot.
static_assert(std::is_same_v<InitFn, decltype(&stspi_init)>);
static_assert(std::is_same_v<Init2Fn, decltype(&stspi_init2)>);
#undef VADER_SAME_ENTRY

TEST(EntrySignatures, EntryAtReadsTheTableHandedOut) {
  sts_init2_record record{};
  ASSERT_EQ(stspi_init2(kPluginApiVersion, &record), 0u);
  // The second view starts at entry 58; entry 0 lies 58 entries before it.
  const void* const* table = static_cast<const void* const*>(record.entry_table) - kEntrySecondView;
  // entry_at gives back a typed pointer, so this comparison checks the signature when compiling
  // and the address when running. It needs the base of entry 0; passing the second view itself
  // would read each slot 58 places too far along.
  EXPECT_EQ(entry_at<kEntryClaim>(table), &stspi_claim);
  // This entry lies beyond the start of the second view, at 58 + 4 = 62, so it shows that stepping
  // back to entry 0 and indexing forward again agree.
  EXPECT_EQ(entry_at<kEntryCreateLsu>(table), &stspi_create_lsu);
  EXPECT_EQ(entry_at<kEntryTerminate>(table), &stspi_terminate);
}

}  // namespace
}  // namespace vader::testing
