#include <gtest/gtest.h>

#include "names/names.h"

namespace vader {
namespace {

TEST(SplitServerName, SplitsAtFirstColon) {
  std::string prefix, rest;
  EXPECT_EQ(split_server_name("amazon_plain:a:b", prefix, rest), 0);
  EXPECT_EQ(prefix, "amazon_plain");
  EXPECT_EQ(rest, "a:b");
}

}  // namespace
}  // namespace vader
