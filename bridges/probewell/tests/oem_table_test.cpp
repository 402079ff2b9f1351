// The shape of the OEM table: 36 rules, one whole-text rule, 23 prefix rules,
// 12 whole-text rules, and every code the data manager may be told.
#include <gtest/gtest.h>

#include <set>

#include "bridges/probewell/OemTable.h"

namespace probewell {
namespace {

TEST(OemTable, ShapeAndCodes) {
  size_t whole_first = 0, prefix = 0, whole_last = 0;
  for (size_t i = 0; i < kOemRuleCount; ++i) {
    const bool is_prefix = kOemTable[i].match == OemMatch::kPrefix;
    if (i == 0) whole_first += !is_prefix;
    else if (i <= 23) prefix += is_prefix;
    else whole_last += !is_prefix;
    EXPECT_NE(kOemTable[i].key, nullptr);
  }
  EXPECT_EQ(whole_first, 1u);
  EXPECT_EQ(prefix, 23u);
  EXPECT_EQ(whole_last, 12u);

  std::set<int32_t> codes;
  for (const auto& r : kOemTable) codes.insert(r.code);
  EXPECT_EQ(codes, (std::set<int32_t>{21, 31, 32, 33, 35, 37, 39, 40, 43, 44, 46, 47, 49}));

  // The three rules that choose their name by a further test.
  size_t by_version = 0, by_build = 0, by_second_read = 0;
  for (const auto& r : kOemTable) {
    if (r.name_kind == OemName::kByOsVersion) {
      ++by_version;
      EXPECT_EQ(r.match, OemMatch::kPrefix);
      EXPECT_EQ(r.code, 32);
    } else if (r.name_kind == OemName::kByBuild) {
      ++by_build;
      EXPECT_EQ(r.match, OemMatch::kWhole);
      EXPECT_EQ(r.code, 31);
    } else if (r.name_kind == OemName::kBySecondRead) {
      ++by_second_read;
      EXPECT_EQ(r.match, OemMatch::kPrefix);
      EXPECT_EQ(r.code, 31);
      EXPECT_TRUE(r.n == 2 || r.n == 9);
    }
  }
  EXPECT_EQ(by_version, 1u);
  EXPECT_EQ(by_build, 2u);
  EXPECT_EQ(by_second_read, 2u);
}

}  // namespace
}  // namespace probewell
