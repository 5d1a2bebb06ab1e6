// Image entries: image handles keep the records the host was given, reads and
// writes pass the caller's buffer through, statuses and lines.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace vader::testing {
namespace {

// Made-up downstream handles. They differ, so a recorded host call shows whether it was given an
// image or an image list.
constexpr uint64_t kImage = 0x1a6e;
constexpr uint64_t kImageList = 0x1157;

// Byte i holds fill + i, wrapped at 256: with fill 7, byte 0 is 7 and byte 249 would be 0. A copy
// that is shifted, cut short or zeroed therefore differs from the original. Two calls with the
// same fill give equal records, which lets a test keep a reference copy.
std::unique_ptr<sts_image_def> make_def(unsigned char fill) {
  auto def = std::make_unique<sts_image_def>();
  for (size_t i = 0; i < sizeof def->bytes; ++i)
    def->bytes[i] = static_cast<unsigned char>(fill + i);
  return def;
}

class ImageTest : public TwoServerTest {
 protected:
  void SetUp() override {
    // The references below are built from server_ and echo_, which come from the base fixture, so
    // its SetUp has to run first.
    TwoServerTest::SetUp();
    ref_ = lsu_ref(server_);
    echo_ref_ = lsu_ref(echo_);
    def_ = make_def(3);
  }

  // An image on the standard server whose downstream handle is kImage (or
  // one on the echo server, without downstream image).
  ImageHandle* create(bool echo = false) {
    // Host argument 3 is where the new handle is stored. The handler is taken out again after the
    // call, and the recorded calls and log lines are cleared, so a test counts from zero after
    // each create.
    set_handler(kHostCreateImage, writes_handle(3, kImage));
    ImageHandle* image = nullptr;
    EXPECT_EQ(stspi_create_image(echo ? &echo_ref_ : &ref_, def_.get(), 0, &image), kStatusOk);
    set_handler(kHostCreateImage, nullptr);
    clear_calls();
    log_.clear();
    return image;
  }

  // Both references hold the plugin's server pointers; the downstream handle appears only in what
  // the plugin passes to the host.
  sts_lsu_ref ref_;
  sts_lsu_ref echo_ref_;
  std::unique_ptr<sts_image_def> def_;
};

// ---------------------------------------------------------------- create, open

struct MakeCase {
  // One way to make an image handle. The failure text is a printf format that takes the status
  // code.
  const char* entry;
  int host_slot;
  const char* failure;
  uint32_t (*make)(sts_lsu_ref*, sts_image_def*, uint32_t, ImageHandle**);
};

// Creating and opening share one signature and one order of host arguments, with the handle stored
// through argument 3, so the same test bodies run over both.
const MakeCase kMakeCases[] = {
    {"stspi_create_image", kHostCreateImage, "Failed to create image, return code = %d",
     &stspi_create_image},
    {"stspi_open_image", kHostOpenImage, "Failed to open image, return code = %d",
     &stspi_open_image},
};

TEST_F(ImageTest, CreateAndOpenGiveTheHostRecordsThatLiveWithTheHandle) {
  for (const MakeCase& c : kMakeCases) {
    clear_calls();
    log_.clear();
    sts_lsu_ref ref = lsu_ref(server_, "lsu-a");
    std::unique_ptr<sts_image_def> def = make_def(7);
    const sts_lsu_ref ref_before = ref;
    // A second record with the same fill serves as the reference copy, because the first one is
    // zeroed further down.
    const std::unique_ptr<sts_image_def> def_before = make_def(7);
    set_handler(c.host_slot, writes_handle(3, kImage));
    ImageHandle* image = nullptr;
    ASSERT_EQ(c.make(&ref, def.get(), 0xf1a9, &image), kStatusOk) << c.entry;
    ASSERT_NE(image, nullptr);

    std::vector<Call> made = calls_of(c.host_slot);
    ASSERT_EQ(made.size(), 1u) << c.entry;
    const Call& call = made[0];
    // The addresses must differ from the caller's: the host is given the plugin's own copies,
    // which can outlast the caller's records.
    EXPECT_NE(call.args[0], addr(&ref)) << c.entry;
    EXPECT_NE(call.args[1], addr(def.get())) << c.entry;
    EXPECT_EQ(call.args[2], 0xf1a9u) << c.entry;
    // The host writes straight into the field of the plugin's handle, so the handle has to exist
    // before the host is called.
    EXPECT_EQ(call.args[3], addr(&image->image)) << c.entry;
    EXPECT_EQ(image->image, fake_handle(kImage)) << c.entry;

    // The caller reuses its records; what the host was given stays put.
    std::memset(&ref, 0, sizeof ref);
    std::memset(def.get(), 0, sizeof *def);
    // These pointers come from the recorded call and are read after the entry has returned. That
    // works only while the image handle is open, so the checks have to stay ahead of the close at
    // the end of the loop.
    const sts_lsu_ref* given_ref = call.ptr<const sts_lsu_ref*>(0);
    const sts_image_def* given_def = call.ptr<const sts_image_def*>(1);
    // The two copies differ in one field: the host's reference carries the downstream server,
    // while image->lsu stays byte for byte what the caller passed, with the plugin's server in it.
    EXPECT_EQ(addr(given_ref->server), kDownstream) << c.entry;
    EXPECT_EQ(std::memcmp(given_ref->lsu_name, ref_before.lsu_name, sizeof ref.lsu_name), 0);
    EXPECT_EQ(std::memcmp(given_def, def_before.get(), sizeof *given_def), 0) << c.entry;
    EXPECT_EQ(std::memcmp(&image->lsu, &ref_before, sizeof ref_before), 0) << c.entry;

    // The whole log is compared, so an extra line fails the test as much as a missing one.
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{std::string("3 gateway: entry ") + c.entry,
                                        std::string("3 gateway: leaving ") + c.entry}));
    set_handler(c.host_slot, nullptr);
    EXPECT_EQ(stspi_close_image(image, 0, 0), kStatusOk);
  }
}

TEST_F(ImageTest, FailedCreateOrOpenStillHandsOutTheHandle) {
  for (const MakeCase& c : kMakeCases) {
    clear_calls();
    log_.clear();
    set_handler(c.host_slot, answers(kStatusSystemCallFailed));
    ImageHandle* image = nullptr;
    EXPECT_EQ(c.make(&ref_, def_.get(), 0, &image), kStatusSystemCallFailed) << c.entry;
    // The caller gets a handle even though the call failed, and has to close it to release it.
    ASSERT_NE(image, nullptr) << c.entry;
    EXPECT_EQ(image->image, nullptr);
    char failure[128];
    // The number is written out so that the test also fixes the decimal value of
    // kStatusSystemCallFailed as it appears in the log: "return code = 2060017".
    std::snprintf(failure, sizeof failure, c.failure, 2060017);
    // On failure the line with the code takes the place of the leaving line, and it is logged at 4
    // instead of 3.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{std::string("3 gateway: entry ") + c.entry,
                                                     std::string("4 gateway: ") + failure}));
    set_handler(c.host_slot, nullptr);
    clear_calls();
    EXPECT_EQ(stspi_close_image(image, 1, 0), kStatusOk);
    EXPECT_TRUE(calls().empty()) << "an empty downstream image is not closed";
  }
}

TEST_F(ImageTest, EchoImagesDoNothing) {
  for (const MakeCase& c : kMakeCases) {
    ImageHandle* image = nullptr;
    ASSERT_EQ(c.make(&echo_ref_, def_.get(), 0, &image), kStatusOk) << c.entry;
    EXPECT_EQ(image->image, nullptr);
    unsigned char buffer[16];
    // The fill 0x33 and the 0x77 in done are markers: a read that returned success but stored data
    // or a count would change one of them.
    std::memset(buffer, 0x33, sizeof buffer);
    uint64_t done = 0x77;
    EXPECT_EQ(stspi_read_image(image, buffer, sizeof buffer, 0, &done), kStatusOk);
    EXPECT_EQ(stspi_write_image(image, nullptr, buffer, sizeof buffer, 0, &done), kStatusOk);
    for (unsigned char b : buffer) EXPECT_EQ(b, 0x33);
    EXPECT_EQ(done, 0x77u);
    EXPECT_EQ(stspi_forward_image_13(image, nullptr, 1), kStatusOk);
    EXPECT_EQ(stspi_forward_image_16(image, nullptr), kStatusOk);
    EXPECT_EQ(stspi_forward_image_39(image, 1, 2, 3, 4), kStatusOk);
    EXPECT_EQ(stspi_forward_image_40(image, 1, 2, 3, 4), kStatusOk);
    EXPECT_EQ(stspi_forward_image_pair_10(image, 1, image, 2, 3, 4, nullptr), kStatusOk);
    EXPECT_EQ(stspi_forward_image_pair_23(image, nullptr, image, nullptr, nullptr, nullptr),
              kStatusOk);
    EXPECT_EQ(stspi_close_image(image, 1, 2), kStatusOk);
  }
  // Checked once after both cases, so it covers creating and closing as well as the calls in
  // between: an echo image answers kStatusOk without reaching the host.
  EXPECT_TRUE(calls().empty());
}

// ---------------------------------------------------------------- read, write

TEST_F(ImageTest, ReadAndWritePassTheCallersBufferThrough) {
  ImageHandle* image = create();
  unsigned char buffer[32] = {};
  uint64_t done = 0;
  // Only the address of this variable matters; it shows that the pointer ahead of the buffer is
  // passed on as given.
  int before = 0;
  // Stands for a host that fills the full length asked for and reports that length.
  set_handler(kHostReadImage, [](const Call& c) {
    std::memset(c.ptr<void*>(1), 0x5e, c.args[2]);
    *c.ptr<uint64_t*>(4) = c.args[2];
    return 0u;
  });
  // Reading 16 bytes into a buffer of 32 leaves a border to check: byte 15 must hold 0x5e and byte
  // 16 must still be 0.
  EXPECT_EQ(stspi_read_image(image, buffer, 16, 1024, &done), kStatusOk);
  EXPECT_EQ(stspi_write_image(image, &before, buffer, 16, 2048, &done), kStatusOk);
  EXPECT_EQ(stspi_write_image(image, nullptr, buffer, 8, 0, &done), kStatusOk);
  // The count is still the 16 from the read, although the last write asked for 8, since no handler
  // is set for kHostWriteImage to store a new one.
  EXPECT_EQ(done, 16u);
  EXPECT_EQ(buffer[15], 0x5e);
  EXPECT_EQ(buffer[16], 0);

  std::vector<Call> reads = calls_of(kHostReadImage);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].args[0], kImage);
  // The host must see the caller's own address, which proves that the data does not pass through a
  // buffer of the plugin.
  EXPECT_EQ(reads[0].args[1], addr(buffer));
  EXPECT_EQ(reads[0].args[2], 16u);
  EXPECT_EQ(reads[0].args[3], 1024u);
  EXPECT_EQ(reads[0].args[4], addr(&done));
  std::vector<Call> writes = calls_of(kHostWriteImage);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].args[0], kImage);
  EXPECT_EQ(writes[0].args[1], addr(&before));
  EXPECT_EQ(writes[0].args[2], addr(buffer));
  EXPECT_EQ(writes[0].args[3], 16u);
  EXPECT_EQ(writes[0].args[4], 2048u);
  EXPECT_EQ(writes[0].args[5], addr(&done));
  EXPECT_EQ(writes[1].args[1], 0u);  // an absent pointer before the buffer is forwarded
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "3 gateway: entry stspi_read_image", "3 gateway: leaving stspi_read_image",
                "3 gateway: entry stspi_write_image", "3 gateway: leaving stspi_write_image",
                "3 gateway: entry stspi_write_image", "3 gateway: leaving stspi_write_image"}));
  stspi_close_image(image, 0, 0);
}

TEST_F(ImageTest, FailedReadOrWriteReturnsAtOnceWithItsLine) {
  ImageHandle* image = create();
  unsigned char buffer[8];
  uint64_t done = 0;
  // The two codes differ, so a status or log line taken from the wrong call would show.
  set_handler(kHostReadImage, answers(2061000));
  set_handler(kHostWriteImage, answers(2062000));
  EXPECT_EQ(stspi_read_image(image, buffer, 8, 0, &done), 2061000u);
  EXPECT_EQ(stspi_write_image(image, nullptr, buffer, 8, 0, &done), 2062000u);
  // After a failure no leaving line follows, unlike a failed close or delete, which log both.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"3 gateway: entry stspi_read_image",
                                      "4 gateway: Failed to read image, return code = 2061000",
                                      "3 gateway: entry stspi_write_image",
                                      "4 gateway: Failed to write image, return code = 2062000"}));

  // With the host table gone the entry still answers, using the code from sts_notinit(), and logs
  // it like a failure reported by the host.
  stsapi_standin::set_table_available(false);
  log_.clear();
  EXPECT_EQ(stspi_read_image(image, buffer, 8, 0, &done), sts_notinit());
  EXPECT_TRUE(
      log_.has("gateway: Failed to read image, return code = " + std::to_string(sts_notinit()), 4));
  // The table has to be back before the image is closed, because that close needs to reach the
  // host.
  stsapi_standin::set_table_available(true);
  stspi_close_image(image, 0, 0);
}

// ---------------------------------------------------------------- close

TEST_F(ImageTest, CloseHandsTheSecondValueWhenSetElseTheFirst) {
  struct Case {
    uint32_t first, second, flag;
  };
  // A nonzero second value wins: (1, 2) gives 2 and (0, 5) gives 5. A zero second value falls back
  // to the first: (1, 0) gives 1 and (0, 0) gives 0.
  for (const Case& c : {Case{1, 0, 1}, Case{1, 2, 2}, Case{0, 0, 0}, Case{0, 5, 5}}) {
    // Closing uses up the handle, so each case makes its own; create() also clears the recorded
    // calls, which is why one close is expected every time.
    ImageHandle* image = create();
    EXPECT_EQ(stspi_close_image(image, c.first, c.second), kStatusOk);
    std::vector<Call> closes = calls_of(kHostClose);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].args[0], kImage);
    EXPECT_EQ(closes[0].args[1], c.flag) << c.first << "," << c.second;
  }
}

TEST_F(ImageTest, FailedCloseIsLoggedAndReturned) {
  ImageHandle* image = create();
  set_handler(kHostClose, answers(2061000));
  // The host's code comes back to the caller, and the handle is not used again after this even
  // though the close failed.
  EXPECT_EQ(stspi_close_image(image, 0, 0), 2061000u);
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"3 gateway: entry stspi_close_image",
                                      "4 gateway: Failed to close image, return code = 2061000",
                                      "3 gateway: leaving stspi_close_image"}));
}

// ---------------------------------------------------------------- delete, properties

TEST_F(ImageTest, DeleteForwardsATemporaryReferenceAndTheCallersDefinition) {
  // The plugin's reference lives only during the delete, so the handler copies it while the call
  // is running; reading it later through the recorded pointer would not be valid.
  sts_lsu_ref seen{};
  set_handler(kHostDeleteImage, [&](const Call& c) {
    seen = *c.ptr<sts_lsu_ref*>(0);
    return 0u;
  });
  EXPECT_EQ(stspi_delete_image(&ref_, def_.get(), 9), kStatusOk);
  std::vector<Call> deletes = calls_of(kHostDeleteImage);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_NE(deletes[0].args[0], addr(&ref_));
  // The definition is the caller's own here, not a copy as in create and open, since nothing has
  // to outlive the call.
  EXPECT_EQ(deletes[0].args[1], addr(def_.get()));
  EXPECT_EQ(deletes[0].args[2], 9u);
  EXPECT_EQ(addr(seen.server), kDownstream);
  EXPECT_EQ(std::memcmp(seen.lsu_name, ref_.lsu_name, sizeof seen.lsu_name), 0);

  set_handler(kHostDeleteImage, answers(2061000));
  log_.clear();
  EXPECT_EQ(stspi_delete_image(&ref_, def_.get(), 9), 2061000u);
  // A failed delete logs the failure and then still the leaving line.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"3 gateway: entry stspi_delete_image",
                                      "4 gateway: Failed to delete image, error code = 2061000",
                                      "3 gateway: leaving stspi_delete_image"}));

  clear_calls();
  // The handler that answers 2061000 is still set, so kStatusOk here already shows that the echo
  // server never asked the host.
  EXPECT_EQ(stspi_delete_image(&echo_ref_, def_.get(), 9), kStatusOk);
  EXPECT_TRUE(calls().empty());
}

// The string comparison stops at the first null, so the loop checks the rest of the field. For
// "amazon_raw:bucket1", 18 characters long, the bytes from index 18 to the end must be zero, so no
// tail of a longer downstream name remains.
void expect_server_name(const sts_image_info& record, const std::string& name) {
  EXPECT_EQ(std::string(record.server_name), name);
  for (size_t i = name.size(); i < sizeof record.server_name; ++i) {
    ASSERT_EQ(record.server_name[i], 0) << i;
  }
}

TEST_F(ImageTest, PropertiesByNameCarryThePluginServerNameWhateverTheHostSays) {
  auto record = std::make_unique<sts_image_info>();
  sts_lsu_ref seen{};
  // The handler plays a host that fills in its own, longer server name, which the plugin has to
  // replace, and sets a marker byte outside that field.
  set_handler(kHostImagePropByName, [&](const Call& c) {
    seen = *c.ptr<sts_lsu_ref*>(0);
    sts_image_info* r = c.ptr<sts_image_info*>(2);
    r->host_reserved[0] = 0x11;
    copy_text(r->server_name, "KT_throttle:amazon_raw:KT_meter:amazon_raw:amazon:bucket1");
    return 0u;
  });
  EXPECT_EQ(stspi_get_image_prop_byname(&ref_, def_.get(), record.get()), kStatusOk);
  std::vector<Call> asked = calls_of(kHostImagePropByName);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].args[1], addr(def_.get()));
  EXPECT_EQ(asked[0].args[2], addr(record.get()));
  EXPECT_EQ(addr(seen.server), kDownstream);
  // The marker survives, so the plugin changes the name and keeps what the host put elsewhere.
  EXPECT_EQ(record->host_reserved[0], 0x11);
  expect_server_name(*record, "amazon_raw:bucket1");
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"3 gateway: entry stspi_get_image_prop_byname",
                                      "3 gateway: leaving stspi_get_image_prop_byname"}));

  set_handler(kHostImagePropByName, answers(2061000));
  // The fill makes sure that the name and its zero tail are written by this call, which must
  // happen even though the host fails.
  std::memset(record.get(), 0xcd, sizeof *record);
  log_.clear();
  EXPECT_EQ(stspi_get_image_prop_byname(&ref_, def_.get(), record.get()), 2061000u);
  expect_server_name(*record, "amazon_raw:bucket1");
  EXPECT_TRUE(log_.has("gateway: Failed to get image prop by name, error code = 2061000", 4));

  clear_calls();
  EXPECT_EQ(stspi_get_image_prop_byname(&echo_ref_, def_.get(), record.get()), kStatusOk);
  EXPECT_TRUE(calls().empty());
  // An echo server has no downstream to ask, yet its name is filled in all the same.
  expect_server_name(*record, "KT_echo:x");
}

TEST_F(ImageTest, PropertiesOfAHandleUseItsCopiesAndTheByNameLines) {
  ImageHandle* image = create();
  auto record = std::make_unique<sts_image_info>();
  // A missing record is refused before the first log line is written.
  EXPECT_EQ(stspi_get_image_prop(image, nullptr), kStatusInvalidArgument);
  EXPECT_TRUE(log_.lines().empty());

  EXPECT_EQ(stspi_get_image_prop(image, record.get()), kStatusOk);
  std::vector<Call> asked = calls_of(kHostImagePropByName);
  ASSERT_EQ(asked.size(), 1u);
  // The host is given the definition stored in the handle, so the caller's record is not needed
  // any more after the create.
  EXPECT_EQ(asked[0].args[1], addr(&image->def));
  expect_server_name(*record, "amazon_raw:bucket1");
  // The lines carry the by-name entry's name although the handle variant was called; a log reader
  // cannot tell the two apart.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"3 gateway: entry stspi_get_image_prop_byname",
                                      "3 gateway: leaving stspi_get_image_prop_byname"}));
  stspi_close_image(image, 0, 0);
}

TEST_F(ImageTest, LongServerNamesAreCutTo511CharactersInImageProperties) {
  // The prefix has 8 characters and 592 follow, so the name is 600 long and 89 characters are lost
  // when it is cut to 511.
  std::string name = "KT_echo:" + std::string(600 - 8, 'z');
  sts_lsu_ref ref = lsu_ref(open(name));
  auto record = std::make_unique<sts_image_info>();
  std::memset(record.get(), 0xcd, sizeof *record);
  EXPECT_EQ(stspi_get_image_prop_byname(&ref, def_.get(), record.get()), kStatusOk);
  // The length is given explicitly, so this comparison does not depend on the terminator, which is
  // checked separately at index 511.
  EXPECT_EQ(std::string(record->server_name, 511), name.substr(0, 511));
  EXPECT_EQ(record->server_name[511], 0);
  // Still the fill value: the name is written without clearing this part of the record.
  EXPECT_EQ(record->host_reserved[6359], 0xcd);
}

// ---------------------------------------------------------------- image lists

TEST_F(ImageTest, ImageListOpensListsAndCloses) {
  set_handler(kHostOpenImageList, writes_handle(2, kImageList));
  int left = 1;
  // The counter starts at 1, so the first call sees 1 > 0 and answers 0, and the second sees 0 and
  // reports the end.
  set_handler(kHostListImage, [&](const Call&) { return left-- > 0 ? 0u : kStatusNoMoreEntries; });
  ImageListHandle* list = nullptr;
  ASSERT_EQ(stspi_open_image_list(&ref_, 0x33, &list), kStatusOk);
  std::vector<Call> opened = calls_of(kHostOpenImageList);
  ASSERT_EQ(opened.size(), 1u);
  // The host is given the address of a field inside the list handle, so that handle must stay
  // where it is for as long as the host may use the reference.
  EXPECT_EQ(opened[0].args[0], addr(&list->downstream_lsu));
  EXPECT_EQ(opened[0].args[1], 0x33u);
  EXPECT_EQ(opened[0].args[2], addr(&list->list));
  EXPECT_EQ(addr(list->downstream_lsu.server), kDownstream);
  // The handle also keeps the caller's reference unchanged, beside the downstream one.
  EXPECT_EQ(std::memcmp(&list->lsu, &ref_, sizeof ref_), 0);

  unsigned char entry[16];
  EXPECT_EQ(stspi_list_image(list, entry), kStatusOk);
  EXPECT_EQ(stspi_list_image(list, entry), kStatusNoMoreEntries);
  std::vector<Call> listed = calls_of(kHostListImage);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].args[0], kImageList);
  EXPECT_EQ(listed[0].args[1], addr(entry));

  EXPECT_EQ(stspi_close_image_list(list), kStatusOk);
  std::vector<Call> closes = calls_of(kHostClose);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].args[0], kImageList);
  EXPECT_EQ(closes[0].args[1], 0u);
  // Listing itself logs nothing: the two list calls in between leave no line.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"3 gateway: entry stspi_open_image_list",
                                                   "3 gateway: leaving stspi_open_image_list",
                                                   "3 gateway: entry stspi_close_image_list",
                                                   "3 gateway: leaving stspi_close_image_list"}));
}

TEST_F(ImageTest, FailedImageListOpenAndCloseKeepTheirLines) {
  set_handler(kHostOpenImageList, answers(2061000));
  ImageListHandle* list = nullptr;
  EXPECT_EQ(stspi_open_image_list(&ref_, 0, &list), 2061000u);
  // As with images, a failed open still hands out a handle that the caller has to close.
  ASSERT_NE(list, nullptr);
  unsigned char entry[16];
  // A list without a downstream handle behaves like an empty one and does not report an error.
  EXPECT_EQ(stspi_list_image(list, entry), kStatusNoMoreEntries);
  EXPECT_EQ(stspi_close_image_list(list), kStatusOk);
  // This failure is logged at 3, where a failed image open uses 4, and no leaving line follows it.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "3 gateway: entry stspi_open_image_list",
                             "3 gateway: Failed to open a new image list, error code = 2061000",
                             "3 gateway: entry stspi_close_image_list",
                             "3 gateway: leaving stspi_close_image_list"}));

  set_handler(kHostOpenImageList, nullptr);
  ASSERT_EQ(stspi_open_image_list(&ref_, 0, &list), kStatusOk);
  set_handler(kHostClose, answers(2062000));
  log_.clear();
  EXPECT_EQ(stspi_close_image_list(list), 2062000u);
  EXPECT_TRUE(log_.has("gateway: Failed to close image list, return code = 2062000", 4));
}

TEST_F(ImageTest, SecondImageListOpenIsSilent) {
  // The handler stores a handle and fails as well, so the test can see that the status is returned
  // as it is.
  set_handler(kHostOpenImageList2, writes_handle(3, kImageList, 2061000));
  int marker = 0;
  ImageListHandle* list = nullptr;
  EXPECT_EQ(stspi_open_image_list2(&ref_, &marker, 0x44, &list), 2061000u);
  std::vector<Call> opened = calls_of(kHostOpenImageList2);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].args[0], addr(&list->downstream_lsu));
  EXPECT_EQ(opened[0].args[1], addr(&marker));
  EXPECT_EQ(opened[0].args[2], 0x44u);
  EXPECT_EQ(opened[0].args[3], addr(&list->list));
  // This has to be checked before the close, which writes its own lines.
  EXPECT_TRUE(log_.lines().empty());
  stspi_close_image_list(list);
}

TEST_F(ImageTest, EchoImageListsAreEmpty) {
  unsigned char entry[16];
  // Both ways of opening must give the same empty list on an echo server.
  for (bool second : {false, true}) {
    ImageListHandle* list = nullptr;
    uint32_t status = second ? stspi_open_image_list2(&echo_ref_, nullptr, 0, &list)
                             : stspi_open_image_list(&echo_ref_, 0, &list);
    ASSERT_EQ(status, kStatusOk);
    EXPECT_EQ(stspi_list_image(list, entry), kStatusNoMoreEntries);
    EXPECT_EQ(stspi_close_image_list(list), kStatusOk);
  }
  EXPECT_TRUE(calls().empty());
}

// ---------------------------------------------------------------- pass-throughs

TEST_F(ImageTest, PassThroughsPutTheDownstreamImageInPlace) {
  ImageHandle* image = create();
  ImageHandle* second = create();
  ImageHandle* echo = create(/*echo=*/true);
  // These are plain numbers dressed as pointers. They are compared and not dereferenced, so the
  // handlers for these slots must not read through them.
  void* p1 = reinterpret_cast<void*>(uintptr_t{0xa1});
  void* p2 = reinterpret_cast<void*>(uintptr_t{0xa2});
  void* p3 = reinterpret_cast<void*>(uintptr_t{0xa3});
  void* p4 = reinterpret_cast<void*>(uintptr_t{0xa4});
  // A value that needs all 64 bits: cut to 32 bits it would become 0x55667788 and fail the
  // comparison.
  const uint64_t big = 0x1122334455667788u;

  // One pass-through: the plugin entry, the host slot it must reach, and the host arguments
  // expected once the plugin's handles are replaced by downstream ones.
  struct Case {
    const char* entry;
    int host_slot;
    // Calls the entry with first (and second) image handle.
    std::function<uint32_t(ImageHandle*, ImageHandle*)> call;
    std::vector<uint64_t> args;  // expected host arguments
  };
  const Case cases[] = {
      {"stspi_forward_image_0",
       kHostImage46,
       [&](ImageHandle* a, ImageHandle*) { return stspi_forward_image_0(a); },
       {kImage}},
      {"stspi_forward_image_13",
       kHostImage39,
       [&](ImageHandle* a, ImageHandle*) { return stspi_forward_image_13(a, p1, 0xfeed); },
       {kImage, addr(p1), 0xfeed}},
      {"stspi_forward_image_16",
       kHostImage53,
       [&](ImageHandle* a, ImageHandle*) { return stspi_forward_image_16(a, p1); },
       {kImage, addr(p1)}},
      {"stspi_forward_image_39",
       kHostImage109,
       [&](ImageHandle* a, ImageHandle*) { return stspi_forward_image_39(a, big, 2, 3, 4); },
       {kImage, big, 2, 3, 4}},
      {"stspi_forward_image_40",
       kHostImage119,
       [&](ImageHandle* a, ImageHandle*) { return stspi_forward_image_40(a, 1, big, 3, 4); },
       {kImage, 1, big, 3, 4}},
      {"stspi_forward_image_pair_10",
       kHostImagePair24,
       [&](ImageHandle* a, ImageHandle* b) {
         return stspi_forward_image_pair_10(a, big, b, 5, 6, 7, p1);
       },
       {kImage, big, kImage, 5, 6, 7, addr(p1)}},
      {"stspi_forward_image_pair_23",
       kHostImagePair71,
       [&](ImageHandle* a, ImageHandle* b) {
         return stspi_forward_image_pair_23(a, p1, b, p2, p3, p4);
       },
       {kImage, addr(p1), kImage, addr(p2), addr(p3), addr(p4)}},
  };
  for (const Case& c : cases) {
    clear_calls();
    // The status is built from the slot number, so each case answers its own code and a call sent
    // to another slot would not return it.
    set_handler(c.host_slot, answers(2060000u + c.host_slot));
    EXPECT_EQ(c.call(image, second), 2060000u + c.host_slot) << c.entry;
    ASSERT_EQ(calls().size(), 1u) << c.entry;
    const Call& call = calls()[0];
    EXPECT_EQ(call.slot, c.host_slot) << c.entry;
    // The count must match before the loop runs, since the loop indexes the recorded arguments by
    // the expected list.
    ASSERT_EQ(call.nargs, static_cast<int>(c.args.size())) << c.entry;
    for (size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(call.args[i], c.args[i]) << c.entry << i;

    clear_calls();
    // The second handle stays valid here, so the refusal comes from the missing first one.
    EXPECT_EQ(c.call(nullptr, second), kStatusInvalidArgument) << c.entry;
    EXPECT_TRUE(calls().empty()) << c.entry;

    // Without a downstream image only slot 0 reaches the host, with the
    // empty handle.
    uint32_t echo_status = c.call(echo, echo);
    if (c.host_slot == kHostImage46) {
      EXPECT_EQ(echo_status, 2060000u + c.host_slot);
      // The null call above recorded nothing, so this count belongs to the echo call alone.
      ASSERT_EQ(calls().size(), 1u);
      EXPECT_EQ(calls()[0].args[0], 0u);
    } else {
      EXPECT_EQ(echo_status, kStatusOk) << c.entry;
      EXPECT_TRUE(calls().empty()) << c.entry;
    }
  }
  // None of these entries writes to the log, whether it succeeds, fails or refuses its arguments.
  EXPECT_TRUE(log_.lines().empty());
  stspi_close_image(image, 0, 0);
  stspi_close_image(second, 0, 0);
  stspi_close_image(echo, 0, 0);
}

// An empty first image ends a pair call early with kStatusOk, but an empty second one does not:
// the host is still called and gets 0 in its place. A missing second handle is a different case
// and is refused.
TEST_F(ImageTest, PairPassThroughsHandOnAnEmptySecondImage) {
  ImageHandle* image = create();
  ImageHandle* echo = create(/*echo=*/true);
  EXPECT_EQ(stspi_forward_image_pair_10(image, 1, echo, 2, 3, 4, nullptr), kStatusOk);
  EXPECT_EQ(stspi_forward_image_pair_23(image, nullptr, echo, nullptr, nullptr, nullptr),
            kStatusOk);
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].args[0], kImage);
  // The second image is host argument 2 in both pair calls, and the zero there shows that the two
  // positions are not swapped.
  EXPECT_EQ(calls()[0].args[2], 0u);
  EXPECT_EQ(calls()[1].args[0], kImage);
  EXPECT_EQ(calls()[1].args[2], 0u);
  EXPECT_EQ(stspi_forward_image_pair_10(image, 1, nullptr, 2, 3, 4, nullptr),
            kStatusInvalidArgument);
  EXPECT_EQ(stspi_forward_image_pair_23(image, nullptr, nullptr, nullptr, nullptr, nullptr),
            kStatusInvalidArgument);
  // The count has not moved, so the two refused calls stopped before the host.
  EXPECT_EQ(calls().size(), 2u);
  stspi_close_image(image, 0, 0);
  stspi_close_image(echo, 0, 0);
}

// ---------------------------------------------------------------- arguments

TEST_F(ImageTest, AbsentArgumentsAnswerInvalidWithoutLogOrHostCall) {
  // A real image and a real list are needed, so that in the rows below the null argument is the
  // one thing wrong with the call.
  ImageHandle* image = create();
  ImageListHandle* list = nullptr;
  ASSERT_EQ(stspi_open_image_list(&ref_, 0, &list), kStatusOk);
  clear_calls();
  log_.clear();
  // The reference itself is present but names no server, which has to be refused just like a
  // missing reference.
  sts_lsu_ref no_server = lsu_ref(nullptr);
  auto record = std::make_unique<sts_image_info>();
  unsigned char buffer[8];
  uint64_t done = 0;
  ImageHandle* out = nullptr;
  ImageListHandle* list_out = nullptr;

  // The initialisers run from first to last, so the index printed on a failure counts down the
  // rows to the call that went wrong.
  const uint32_t results[] = {
      stspi_create_image(nullptr, def_.get(), 0, &out),
      stspi_create_image(&ref_, nullptr, 0, &out),
      stspi_create_image(&ref_, def_.get(), 0, nullptr),
      stspi_create_image(&no_server, def_.get(), 0, &out),
      stspi_open_image(nullptr, def_.get(), 0, &out),
      stspi_open_image(&ref_, nullptr, 0, &out),
      stspi_open_image(&ref_, def_.get(), 0, nullptr),
      stspi_read_image(image, nullptr, 8, 0, &done),
      stspi_read_image(image, buffer, 8, 0, nullptr),
      stspi_read_image(nullptr, buffer, 8, 0, &done),
      stspi_write_image(image, nullptr, nullptr, 8, 0, &done),
      stspi_write_image(image, nullptr, buffer, 8, 0, nullptr),
      stspi_write_image(nullptr, nullptr, buffer, 8, 0, &done),
      stspi_close_image(nullptr, 0, 0),
      stspi_delete_image(nullptr, def_.get(), 0),
      stspi_delete_image(&ref_, nullptr, 0),
      stspi_get_image_prop_byname(nullptr, def_.get(), record.get()),
      stspi_get_image_prop_byname(&ref_, nullptr, record.get()),
      stspi_get_image_prop_byname(&ref_, def_.get(), nullptr),
      stspi_get_image_prop(nullptr, record.get()),
      stspi_open_image_list(nullptr, 0, &list_out),
      stspi_open_image_list(&ref_, 0, nullptr),
      stspi_open_image_list2(nullptr, nullptr, 0, &list_out),
      stspi_open_image_list2(&ref_, nullptr, 0, nullptr),
      stspi_list_image(list, nullptr),
      stspi_list_image(nullptr, buffer),
      stspi_close_image_list(nullptr),
  };
  for (size_t i = 0; i < std::size(results); ++i) {
    EXPECT_EQ(results[i], kStatusInvalidArgument) << i;
  }
  // The output pointers are shared by many rows and must still be null, so a refused call may not
  // store a handle that the caller would then have to close.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(list_out, nullptr);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(log_.lines().empty());
  // The list and the image are closed after the log check, because closing them writes lines.
  stspi_close_image_list(list);
  stspi_close_image(image, 0, 0);
}

}  // namespace
}  // namespace vader::testing
