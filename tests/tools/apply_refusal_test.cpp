// td apply after a configuration that the store refused: the command fails,
// what came before stays applied, and the removals, which the blob meant to
// come after all its configurations, are not carried out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tools/blobs.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

using ::testing::HasSubstr;

TEST(ApplyAfterARefusal, TheBlobsRemovalsAreNotCarriedOut) {
  ScratchDir conf;
  ScratchDir drives;
  std::string existing = config_blob("amazon_raw", "srv9", "lsu9", std::vector<std::string>{});
  ASSERT_EQ(run_gatewayctl({"td", "apply", conf.path(), "-"}, &existing).exit_code, 0);
  ASSERT_TRUE(conf.exists("td_srv9_lsu9"));

  // The second configuration's drive does not exist: validation refuses it.
  std::string blob =
      config_blob("amazon_raw", "srv1", "lsu1", std::vector<std::string>{}) +
      config_blob("amazon_raw", "srv2", "lsu1", std::vector<std::string>{drives.file("missing")}) +
      config_removal("amazon_raw|srv9|lsu9");
  ToolResult r = run_gatewayctl({"td", "apply", conf.path(), "-"}, &blob);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(conf.exists("td_srv9_lsu9")) << r.out;
  EXPECT_FALSE(conf.exists("td_srv2_lsu1"));
  EXPECT_THAT(r.out, HasSubstr("not carried out"));
}

}  // namespace
}  // namespace vader::testing
