// The built-in chain table: 48 storage types and their plug-in chains, and
// the hash index by which a storage type finds its row.
#include <cstddef>
#include <cstring>

#include "names/names.h"

namespace vader {

// One row per storage type, as the table is read.
// clang-format off
constexpr ChainRow kBuiltinChains[kBuiltinTypeCount] = {
    {"cloud_global", kGlobalChain, Rest::kDropped},
    {"KT_echo", "", Rest::kDropped},
    {"nirvanix_plain", "nirvanix:"},
    {"nirvanix_template", "KT_template:nirvanix_template:nirvanix:"},
    {"nirvanix_raw", "KT_throttle:nirvanix_raw:KT_meter:nirvanix_raw:nirvanix:"},
    {"nirvanix_crypt", "KT_crypt:nirvanix_crypt:KT_throttle:nirvanix_crypt:KT_meter:nirvanix_crypt:nirvanix:"},
    {"nirvanix_titan", "KT_anchor:nirvanix_titan:KT_dedupcl:nirvanix_titan:nirvanix:"},
    {"nirvanix_dedup", "KT_anchor:nirvanix_dedup:KT_dedupcl:nirvanix_dedup:KT_throttle:nirvanix_dedup:KT_meter:nirvanix_dedup:nirvanix:"},
    {"nirvanix_dedupe", "KT_anchor:nirvanix_dedupe:KT_dedupcl:nirvanix_dedupe:KT_crypt:nirvanix_dedupe:KT_throttle:nirvanix_dedupe:KT_meter:nirvanix_dedupe:nirvanix:"},
    {"ironmountain_plain", "ironmountain:"},
    {"ironmountain_template", "KT_template:ironmountain_template:ironmountain:"},
    {"ironmountain_raw", "KT_throttle:ironmountain_raw:KT_meter:ironmountain_raw:ironmountain:"},
    {"ironmountain_crypt", "KT_crypt:ironmountain_crypt:KT_throttle:ironmountain_crypt:KT_meter:ironmountain_crypt:ironmountain:"},
    {"ironmountain_titan", "KT_anchor:ironmountain_titan:KT_dedupcl:ironmountain_titan:ironmountain:"},
    {"att_plain", "att:"},
    {"att_template", "KT_template:att_template:att:"},
    {"att_raw", "KT_throttle:att_raw:KT_meter:att_raw:att:"},
    {"att_crypt", "KT_crypt:att_crypt:KT_throttle:att_crypt:KT_meter:att_crypt:att:"},
    {"att_titan", "KT_anchor:att_titan:KT_dedupcl:att_titan:att:"},
    {"att_dedup", "KT_anchor:att_dedup:KT_dedupcl:att_dedup:KT_throttle:att_dedup:KT_meter:att_dedup:att:"},
    {"att_dedupe", "KT_anchor:att_dedupe:KT_dedupcl:att_dedupe:KT_crypt:att_dedupe:KT_throttle:att_dedupe:KT_meter:att_dedupe:att:"},
    {"amazon_plain", "amazon:"},
    {"amazon_template", "KT_template:amazon_template:amazon:"},
    {"amazon_raw", "KT_throttle:amazon_raw:KT_meter:amazon_raw:amazon:"},
    {"amazon_crypt", "KT_crypt:amazon_crypt:KT_throttle:amazon_crypt:KT_meter:amazon_crypt:amazon:"},
    {"amazon_titan", "KT_anchor:amazon_titan:KT_dedupcl:amazon_titan:amazon:"},
    {"amazon_dedup", "KT_anchor:amazon_dedup:KT_dedupcl:amazon_dedup:KT_throttle:amazon_dedup:KT_meter:amazon_dedup:amazon:"},
    {"amazon_dedupe", "KT_anchor:amazon_dedupe:KT_dedupcl:amazon_dedupe:KT_crypt:amazon_dedupe:KT_throttle:amazon_dedupe:KT_meter:amazon_dedupe:amazon:"},
    {"rackspace_plain", "rackspace:"},
    {"rackspace_template", "KT_template:rackspace_template:rackspace:"},
    {"rackspace_raw", "KT_throttle:rackspace_raw:KT_meter:rackspace_raw:rackspace:"},
    {"rackspace_crypt", "KT_crypt:rackspace_crypt:KT_throttle:rackspace_crypt:KT_meter:rackspace_crypt:rackspace:"},
    {"rackspace_titan", "KT_anchor:rackspace_titan:KT_dedupcl:rackspace_titan:rackspace:"},
    {"rackspace_titane", "KT_anchor:rackspace_titane:KT_dedupcl:rackspace_titane:KT_crypt:rackspace_titane:rackspace:"},
    {"rackspace_dedup", "KT_anchor:rackspace_dedup:KT_dedupcl:rackspace_dedup:KT_throttle:rackspace_dedup:KT_meter:rackspace_dedup:rackspace:"},
    {"rackspace_dedupe", "KT_anchor:rackspace_dedupe:KT_dedupcl:rackspace_dedupe:KT_crypt:rackspace_dedupe:KT_throttle:rackspace_dedupe:KT_meter:rackspace_dedupe:rackspace:"},
    {"nullkw_plain", "nullkw:"},
    {"nullkw_anchor", "KT_anchor:nullkw_anchor:nullkw:"},
    {"nullkw_titankw", "KT_dedupkw:nullkw_titankw:nullkw:"},
    {"nullkw_titan", "KT_anchor:nullkw_titan:KT_dedupkw:nullkw_titan:nullkw:"},
    {"kwfs_plain", "kwfs:"},
    {"kwfs_anchor", "KT_anchor:kwfs_anchor:kwfs:"},
    {"kwfs_titankw", "KT_dedupkw:kwfs_titankw:kwfs:"},
    {"kwfs_titan", "KT_anchor:kwfs_titan:KT_dedupkw:kwfs_titan:kwfs:"},
    {"Marlbank_titan", "KT_anchor:Marlbank_titan:KT_dedupcl:Marlbank_titan:KT_meter:Marlbank_titan:Marlbank:"},
    {"Marlbank_titane", "KT_anchor:Marlbank_titane:KT_dedupcl:Marlbank_titane:KT_crypt:Marlbank_titane:Marlbank:"},
    {"kwfs_dedup", "KT_anchor:kwfs_dedup:KT_dedupkw:kwfs_dedup:KT_meter:kwfs_dedup:kwfs:"},
    {"Marlbank_crypt", "KT_crypt:Marlbank_crypt:Marlbank:"},
};
// clang-format on

namespace {

// Every claim and open asks for a row: an open-addressing index over the
// table, built by the compiler, finds it with a hash of four bytes and
// mostly one comparison instead of a walk over 48 rows.
constexpr size_t kIndexBits = 7;
// A power of two, so that a slot number wraps with a mask: after slot 127 comes (127 + 1) & 127 =
// 0.
constexpr size_t kIndexSize = size_t{1} << kIndexBits;
// With 128 slots this allows at most 64 rows. It also keeps every row number within the int8_t
// that the index stores.
static_assert(kIndexSize >= 2 * kBuiltinTypeCount, "the index needs empty slots");

// Length, first, last and last-but-one byte: enough to tell the table's
// types apart, so that a lookup costs no walk over the whole text.
constexpr uint32_t row_hash(std::string_view s) {
  const size_t n = s.size();
  const uint32_t first = n > 0 ? static_cast<unsigned char>(s[0]) : 0u;
  const uint32_t last = n > 0 ? static_cast<unsigned char>(s[n - 1]) : 0u;
  const uint32_t before_last = n > 1 ? static_cast<unsigned char>(s[n - 2]) : 0u;
  const uint32_t key =
      before_last | (static_cast<uint32_t>(n & 0xff) << 8) | (last << 16) | (first << 24);
  return (key * 0x9E3779B1u) >> (32 - kIndexBits);
}

struct RowIndex {
  int8_t row[kIndexSize];  // -1: empty
  int longest_probe;
};

constexpr RowIndex build_index() {
  RowIndex index{};
  // Zero cannot mark an empty slot, since 0 is the number of the first row.
  for (int8_t& r : index.row) r = -1;
  index.longest_probe = 0;
  for (int r = 0; r < kBuiltinTypeCount; ++r) {
    size_t slot = row_hash(kBuiltinChains[r].stype);
    int probe = 1;
    // A taken slot sends the row on to the next free one. Rows go in by ascending number, so if a
    // name stood in the table twice, the lookup would meet the earlier row first.
    while (index.row[slot] != -1) {
      slot = (slot + 1) & (kIndexSize - 1);
      ++probe;
    }
    index.row[slot] = static_cast<int8_t>(r);
    if (probe > index.longest_probe) index.longest_probe = probe;
  }
  return index;
}

constexpr RowIndex kRowIndex = build_index();

// Copying through memcpy permits any alignment. The byte order of the result is irrelevant,
// because words are only compared for equality.
uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t load4(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Equality of n bytes, in words: the row's name against the caller's text,
// without a library call for the few bytes of a storage type.
bool same_bytes(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      if (load8(a + i) != load8(b + i)) return false;
    }
    // The last word may overlap the one before.
    return i == n || load8(a + n - 8) == load8(b + n - 8);
  }
  // For 4 to 7 bytes two loads suffice: with n = 6 they cover bytes 0 to 3 and 2 to 5.
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
// A listed name is thus found in at most two slots. A row that would need a third stops the build;
// a miss may still pass more slots before it reaches an empty one.
static_assert(kRowIndex.longest_probe <= 2, "the hash no longer spreads the table's types");

}  // namespace

// Matches the whole name, case included. The result points into the constant table, so it stays
// valid and is not to be freed; nullptr means that the type is not built in.
const ChainRow* find_builtin_row(std::string_view stype) {
  size_t slot = row_hash(stype);
  // The index has empty slots, so every probe sequence ends.
  for (int r = kRowIndex.row[slot]; r != -1; r = kRowIndex.row[slot]) {
    const std::string_view row = kBuiltinChains[r].stype;
    // Equal hashes prove nothing, so the name itself decides. The size test comes first because it
    // keeps same_bytes within both texts.
    if (row.size() == stype.size() && same_bytes(row.data(), stype.data(), row.size())) {
      return &kBuiltinChains[r];
    }
    // Must step exactly as build_index does, or rows that were moved on from their first slot
    // would not be found.
    slot = (slot + 1) & (kIndexSize - 1);
  }
  return nullptr;
}

}  // namespace vader
