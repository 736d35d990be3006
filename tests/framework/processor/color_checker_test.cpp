/*
 * Checks on the host the colour checker holders: the three built-in charts in choice order with
 * their sizes and first and last L*a*b* patches, the row-major patch layout, and how requests
 * larger or smaller than a chart, or an empty chart, are cut.
 */
#include "processor/color_checker.hpp"

#include <gtest/gtest.h>

namespace celluvia {
namespace {

TEST(ColorCheckerHolders, ChartsInChoiceOrder)
{
    testing::internal::CaptureStderr();
    const auto holders = make_color_checker_holders();
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    // Order is 10 x 14 (as sg140_chart), 8 x 12, then 4 x 6 (as cc24_chart); floats are compared
    // exactly, so stored values must equal these literals.
    ASSERT_EQ(holders.size(), 3u);
    struct Expect {
        size_t rows, cols;
        std::array<float, 3> first, last;
    };
    const Expect expect[] = {
        {10, 14, {96.71f, -0.62f, 2.06f}, {96.55f, -0.64f, 2.02f}},
        {8, 12, {33.15f, 51.09f, -9.76f}, {21.30f, 13.01f, 17.16f}},
        {4, 6, {32.32f, 18.28f, 22.41f}, {18.29f, -0.40f, -1.39f}},
    };
    for (size_t i = 0; i < 3; ++i) {
        const auto& h = *holders[i];
        EXPECT_EQ(h.rows(), expect[i].rows);
        EXPECT_EQ(h.cols(), expect[i].cols);
        // Three floats per patch; asserted so the indexing below stays in range.
        ASSERT_EQ(h.colors().size(), expect[i].rows * expect[i].cols * 3);
        for (size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(h.colors()[c], expect[i].first[c]) << i;
            // The last patch starts at size() - 3.
            EXPECT_EQ(h.colors()[h.colors().size() - 3 + c], expect[i].last[c]) << i;
        }
    }
    // Captured stderr must hold the rows and cols lines for the 10 x 14 chart and the rows line
    // for the 4-row chart.
    EXPECT_NE(diagnostics.find("Default rows[10]: 10\nDefault cols[14]: 14\n"), std::string::npos);
    EXPECT_NE(diagnostics.find("Default rows[4]: 4\n"), std::string::npos);
}

// Row 4, col 7 of SG140 is the mid grey of its grey scale; row 3 of CC24 runs white to black.
TEST(ColorCheckerHolders, PatchesRowByRow)
{
    auto sg140 = make_color_checker_holder(sg140_chart(), 10, 14);
    // Patch at row 4, col 7 with 14 columns: (4 * 14 + 7) * 3 = 189.
    const size_t i = (4 * 14 + 7) * 3;
    EXPECT_EQ(sg140->colors()[i], 49.71f);
    EXPECT_EQ(sg140->colors()[i + 1], 0.12f);
    EXPECT_EQ(sg140->colors()[i + 2], 0.69f);
    auto cc24 = make_color_checker_holder(cc24_chart(), 4, 6);
    // (3 * 6 + 0) * 3 = 54 and (3 * 6 + 5) * 3 = 69 are the L* of the first and last patch of row
    // 3.
    EXPECT_EQ(cc24->colors()[(3 * 6 + 0) * 3], 96.67f);
    EXPECT_EQ(cc24->colors()[(3 * 6 + 5) * 3], 18.29f);
}

TEST(ColorCheckerHolders, SizesBeyondTheChartShrinkToIt)
{
    // Rows and cols larger than the chart are cut to its 4 x 6.
    auto bigger = make_color_checker_holder(cc24_chart(), 9, 9);
    EXPECT_EQ(bigger->rows(), 4u);
    EXPECT_EQ(bigger->cols(), 6u);
    EXPECT_EQ(bigger->colors().size(), 4u * 6u * 3u);
    // A smaller request keeps rows * cols patches; colors()[9] is the L* of the fourth kept patch.
    auto part = make_color_checker_holder(cc24_chart(), 2, 3);
    EXPECT_EQ(part->colors().size(), 2u * 3u * 3u);
    EXPECT_EQ(part->colors()[3 * 3], 61.09f);
    // An empty chart yields one black patch rather than no colours.
    auto empty = make_color_checker_holder(ColorCheckerChart{}, 4, 6);
    EXPECT_EQ(empty->colors(), (std::vector<float>{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(empty->rows() * empty->cols(), 1u);
}

} // namespace
} // namespace celluvia
