#include "processor/random_time_curve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace celluvia {
namespace {

std::vector<float> take(RandomTimeCurve& curve, int count)
{
    std::vector<float> values;
    for (int i = 0; i < count; ++i)
        values.push_back(curve.next());
    return values;
}

TEST(RandomTimeCurve, FirstValueIsBase)
{
    RandomTimeCurve curve(-1.0f, 1.0f, 0.25f, 3, 24);
    EXPECT_EQ(curve.next(), 0.25f);
    EXPECT_EQ(curve.get_min(), -1.0f);
    EXPECT_EQ(curve.get_max(), 1.0f);
}

// Step 3, repeats 24: a cycle is 72 calls, keyframes every third call, linear in between.
TEST(RandomTimeCurve, CycleOfDefaultStepAndRepeats)
{
    const float base = 0.0f;
    RandomTimeCurve curve(1.0f, 2.0f, base, 3, 24);
    const auto values = take(curve, 73);
    EXPECT_EQ(values[0], base);
    for (int k = 3; k < 72; k += 3) {
        EXPECT_GE(values[k], 1.0f) << k;
        EXPECT_LE(values[k], 2.0f) << k;
    }
    EXPECT_NEAR(values[1], base + (values[3] - base) / 3.0f, 1e-6f);
    EXPECT_NEAR(values[2], base + 2.0f * (values[3] - base) / 3.0f, 1e-6f);
    for (int k = 3; k + 3 < 72; k += 3) {
        EXPECT_NEAR(values[k + 1], values[k] + (values[k + 3] - values[k]) / 3.0f, 1e-5f) << k;
        EXPECT_NEAR(values[k + 2], values[k] + 2.0f * (values[k + 3] - values[k]) / 3.0f, 1e-5f) << k;
    }
    // The last interval runs toward a random keyframe; the next cycle starts at base again.
    EXPECT_EQ(values[72], base);
}

TEST(RandomTimeCurve, UnchangedRangeKeepsTheCycle)
{
    RandomTimeCurve curve(1.0f, 2.0f, 0.0f, 3, 24);
    take(curve, 4);
    curve.set_range(1.0f, 2.0f, 3, 24);
    // A restart would give the base 0; the cycle goes on between keyframes of [1, 2).
    EXPECT_GE(curve.next(), 1.0f);
}

TEST(RandomTimeCurve, AnyChangeRestartsAtBase)
{
    struct Case {
        float min, max;
        int step, repeats;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : {Case{1.5f, 2.0f, 3, 24}, Case{1.0f, 2.5f, 3, 24}, Case{1.0f, 2.0f, 4, 24},
                          Case{1.0f, 2.0f, 3, 23}, Case{nan, 2.0f, 3, 24}}) {
        RandomTimeCurve curve(1.0f, 2.0f, 0.0f, 3, 24);
        take(curve, 4);
        curve.set_range(c.min, c.max, c.step, c.repeats);
        EXPECT_EQ(curve.next(), 0.0f) << c.min << " " << c.max << " " << c.step << " " << c.repeats;
    }
}

TEST(RandomTimeCurve, EqualMinAndMaxRampsOnceThenHolds)
{
    RandomTimeCurve curve(0.6f, 0.6f, 0.0f, 3, 4);
    const auto values = take(curve, 12);
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_NEAR(values[1], 0.2f, 1e-6f);
    EXPECT_NEAR(values[2], 0.4f, 1e-6f);
    for (int k = 3; k < 12; ++k)
        EXPECT_FLOAT_EQ(values[k], 0.6f) << k;
    EXPECT_EQ(curve.next(), 0.0f);
}

TEST(RandomTimeCurve, StepOneRepeatOneStaysAtBase)
{
    RandomTimeCurve curve(-5.0f, 5.0f, 0.5f, 1, 1);
    for (float v : take(curve, 10))
        EXPECT_EQ(v, 0.5f);
}

// Step below 1 is step 1; with step 1 the last keyframe is the base.
TEST(RandomTimeCurve, StepBelowOneActsAsOne)
{
    for (int step : {0, -3}) {
        RandomTimeCurve curve(5.0f, 5.0f, 0.0f, step, 2);
        EXPECT_EQ(take(curve, 6), (std::vector<float>{0.0f, 5.0f, 0.0f, 5.0f, 0.0f, 5.0f})) << step;
    }
}

// Out-of-contract step and repeats given later must not read past the keyframe table.
TEST(RandomTimeCurve, ZeroStepOrRepeatsLaterIsGuarded)
{
    RandomTimeCurve curve(5.0f, 5.0f, 0.0f, 3, 24);
    take(curve, 2);
    curve.set_range(5.0f, 5.0f, 0, 0);
    for (float v : take(curve, 8))
        EXPECT_TRUE(v == 0.0f || v == 5.0f) << v;
}

} // namespace
} // namespace celluvia
