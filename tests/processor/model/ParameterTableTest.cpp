/*
 * Proves that table ids are unique and fixes the ids of row 0 and row 120 by position.
 */
#include "processor/model/Parameters.h"
#include <gtest/gtest.h>
#include <set>
#include <string>

TEST(ParameterTable, HasUniqueIdsInOrder)
{
    std::set<std::string> ids;
    for (const auto& row : mvx::kParamInfo)
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    EXPECT_STREQ(mvx::kParamInfo[0].id, "volume");
    EXPECT_STREQ(mvx::kParamInfo[120].id, "limCeiling");
}
