// Reading a blob's entries, as every store function that takes a blob does.
//
// Blobs are read with the entry scan: it finds the next "name=<prefix>..."
// entry at or after its cursor and cuts out its key and value (the rule is
// blob_scan.h's, which programs that look into a blob share with the
// store). Keys and values longer than 255 characters are refused (2060031),
// not cut:
//
//   EntryScanner scan(blob);
//   std::string key, value;
//   for (;;) {
//     EntryScanner::Result r = scan.next("TDC:", &key, &value);
//     if (r == EntryScanner::kEnd) break;
//     if (r == EntryScanner::kTooLong) ... kMsgEntryTooLong, 2060031
//     ... the entry ...
//   }
#ifndef VADER_STORE_SCAN_H_
#define VADER_STORE_SCAN_H_

#include <string>
#include <string_view>

#include "vaderavovoririz/blob_scan.h"

namespace vader::store {

// The scan of blob_scan.h with the key and value copied out.
class EntryScanner {
 public:
  explicit EntryScanner(const char* blob) : scan_(blob != nullptr ? blob : "") {}

  enum Result { kFound, kEnd, kTooLong };
  // Finds the next entry whose key begins with prefix, from the cursor on.
  // kFound: *key and *value hold it, and the cursor moves past the comma
  // that ends the value. kTooLong: the key or value exceeds 255
  // characters; *key holds the key (possibly long). kEnd: no more entries.
  Result next(std::string_view prefix, std::string* key, std::string* value);

 private:
  blob::Scanner scan_;
};

}  // namespace vader::store

#endif  // VADER_STORE_SCAN_H_
