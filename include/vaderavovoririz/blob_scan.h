// Reading property blobs the way the configuration store reads them.
//
// A property blob is a text of entries
//   name=<key>,description=<text>,type=string|int,value=<value>,fixed=n;
// one after another (tdconfig.h lists the functions that take and make
// them). Programs that look into a blob before handing it to the store
// (to count its configurations, split it, or show it) should find the same
// entries the store finds; this header is that scan, on its own, with no
// call into the library:
//
//   vader::blob::Scanner scan(text);
//   vader::blob::Entry e;
//   while (scan.next("TDC:", &e) != vader::blob::Scanner::kEnd) { ... }
//
// The rule: the next "name=" followed by the prefix, at or after the
// cursor; the key runs from after "name=" to the first ","; the value begins
// after the first "value=" behind that comma and runs to the next ",". A
// "name=<prefix>" text without those parts is not an entry: the scan looks
// again from just after its "name=" and counts it in skipped(). (Since no
// later entry can then be whole, the scan ends there at once: one scan of
// a blob reads each byte a bounded number of times.) The
// description, type and fixed parts and the ";" are not examined. A key or a
// value of more than 255 characters is reported as kTooLong; the store
// refuses such an entry (2060031) and stops there.
//
// Integer values are read as the store reads them (int_value): optional
// blanks and sign, then the digits up to the first other character; no
// digits give 0, and a number out of range stops at the nearest limit.
#ifndef VADERAVOVORIRIZ_BLOB_SCAN_H_
#define VADERAVOVORIRIZ_BLOB_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vader::blob {

// The longest key or value the store takes from a blob.
inline constexpr size_t kItemMax = 255;

// The text that, anywhere in a blob, asks for the local cache drive file to
// be deleted (the entry needs no value).
inline constexpr char kLocalCacheRemoval[] = "name=TDC:LDconfigremove";

struct Entry {
  std::string_view key;
  std::string_view value;
  size_t begin = 0;  // offset of its "name="
  size_t end = 0;    // offset just after the comma that ends the value
};

class Scanner {
 public:
  explicit Scanner(std::string_view blob) : blob_(blob) {}

  enum Result { kFound, kEnd, kTooLong };

  // The next entry whose key begins with prefix. kFound and kTooLong fill
  // *entry and move the cursor past the value's comma; kEnd leaves it alone.
  Result next(std::string_view prefix, Entry* entry) {
    constexpr std::string_view kName = "name=";
    constexpr std::string_view kValue = "value=";
    for (;;) {
      size_t at = find_marker(prefix, cursor_);
      if (at == std::string_view::npos) {
        cursor_ = blob_.size();
        return kEnd;
      }
      const size_t key_start = at + kName.size();
      const size_t key_end = blob_.find(',', key_start);
      const size_t value_at =
          key_end == std::string_view::npos ? key_end : blob_.find(kValue, key_end);
      const size_t value_start =
          value_at == std::string_view::npos ? value_at : value_at + kValue.size();
      const size_t value_end =
          value_start == std::string_view::npos ? value_start : blob_.find(',', value_start);
      if (value_end == std::string_view::npos) {
        // No entry after this one can be whole either: its comma, "value="
        // and closing comma would lie after this one's, and there are none.
        // The scan ends here, without looking again from after this
        // "name=" (which made long broken blobs cost quadratic time). The
        // texts it would have passed over are counted when skipped() is
        // asked, in one pass.
        ++skipped_;
        if (prefix.size() <= sizeof pending_prefix_) {
          prefix.copy(pending_prefix_, prefix.size());
          pending_size_ = prefix.size();
          pending_from_ = key_start;
        } else {
          count_rest(prefix, key_start);
        }
        cursor_ = blob_.size();
        return kEnd;
      }
      entry->key = blob_.substr(key_start, key_end - key_start);
      entry->value = blob_.substr(value_start, value_end - value_start);
      entry->begin = at;
      entry->end = value_end + 1;
      cursor_ = entry->end;
      return entry->key.size() > kItemMax || entry->value.size() > kItemMax ? kTooLong : kFound;
    }
  }

  // "name=<prefix>" texts passed over because they were not whole entries.
  size_t skipped() const {
    if (pending_from_ != std::string_view::npos) {
      const size_t from = pending_from_;
      pending_from_ = std::string_view::npos;
      count_rest(std::string_view(pending_prefix_, pending_size_), from);
    }
    return skipped_;
  }
  size_t cursor() const { return cursor_; }

 private:
  // Counts the "name=<prefix>" texts at or after from as skipped.
  void count_rest(std::string_view prefix, size_t from) const {
    for (size_t at = find_marker(prefix, from); at != std::string_view::npos;
         at = find_marker(prefix, at + 5)) {
      ++skipped_;
    }
  }

  size_t find_marker(std::string_view prefix, size_t from) const {
    for (size_t at = blob_.find("name=", from); at != std::string_view::npos;
         at = blob_.find("name=", at + 1)) {
      if (blob_.substr(at + 5, prefix.size()) == prefix) return at;
    }
    return std::string_view::npos;
  }

  std::string_view blob_;
  size_t cursor_ = 0;
  mutable size_t skipped_ = 0;
  // Where the scan ended at a broken entry, with its prefix: the texts after
  // it are counted when skipped() is first asked.
  mutable size_t pending_from_ = std::string_view::npos;
  char pending_prefix_[32] = {};
  size_t pending_size_ = 0;
};

// An integer value as the store reads it.
inline int32_t int_value(std::string_view text) {
  size_t i = 0;
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kMax + 1) value = kMax + 1;
  }
  if (negative) value = -value;
  if (value > kMax) value = kMax;
  if (value < kMin) value = kMin;
  return static_cast<int32_t>(value);
}

// The fields of a removal entry's value ("TDC:TDremove", "TDC:TDconfigremove"),
// split at "|": empty fields are not counted, so consecutive separators act
// as one and separators at either end are ignored.
inline std::vector<std::string> removal_fields(std::string_view value) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= value.size()) {
    size_t bar = value.find('|', start);
    if (bar == std::string_view::npos) bar = value.size();
    if (bar > start) fields.emplace_back(value.substr(start, bar - start));
    start = bar + 1;
  }
  return fields;
}

}  // namespace vader::blob

#endif  // VADERAVOVORIRIZ_BLOB_SCAN_H_
