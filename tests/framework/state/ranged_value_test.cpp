/*
 * Checks RangedValue::map, which turns a user-range value into a kernel-range value as (value −
 * min) / (max − min) × (out_max − out_min) + out_min in float. It does not clamp, and nothing
 * guards an empty user range. get is checked to return the raw value untouched, alongside the
 * bloom helper forms built on map.
 */
#include <celluvia/state/state.hpp>

#include <cmath>

#include <gtest/gtest.h>

using celluvia::RangedValue;
using celluvia::State;

namespace {

struct MapCase {
    RangedValue r;
    float expected;
};

} // namespace

TEST(RangedValue, MapIsLinearUnclampedAndHonoursReversedRanges)
{
    // Worked rows: {−0.25, −2, 2, 0, 1} gives 1.75 / 4 = 0.4375; reversed {50, 100, 0, 0.01, 8}
    // gives t = −50 / −100 = 0.5, then 7.99 × 0.5 + 0.01 = 4.005; {40, 0, 100, −0.5, 2} gives 2.5
    // × 0.4 − 0.5 = 0.5.
    const MapCase cases[] = {
        {{50, 0, 100, 0, 1}, 0.5f},
        {{0, -100, 100, -0.8f, 0.8f}, 0.0f},
        {{-0.25f, -2, 2, 0, 1}, 0.4375f},
        {{50, 100, 0, 0.01f, 8}, 4.005f}, // reversed user range
        {{100, 100, 0, 0.01f, 8}, 0.01f},
        {{0, 100, 0, 0.01f, 8}, 8.0f},
        {{150, 0, 100, 0, 1}, 1.5f}, // no clamping
        {{-50, 0, 100, 0, 1}, -0.5f},
        {{40, 0, 100, -0.5f, 2}, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "{" << c.r.value << ", " << c.r.min << ", " << c.r.max << ", "
                                        << c.r.out_min << ", " << c.r.out_max << "}");
        EXPECT_FLOAT_EQ(RangedValue::map(c.r), c.expected);
        // get ignores the output range entirely.
        EXPECT_EQ(RangedValue::get(c.r), c.r.value);
    }
}

TEST(RangedValue, MapEvaluatesInSinglePrecisionInTheContractOrder)
{
    // Quotient, then product, then sum: bit-exact with the device-side formula.
    const RangedValue r{33.3f, -12.5f, 77.7f, 0.01f, 8.0f};
    const float t = (r.value - r.min) / (r.max - r.min);
    const float expected = (r.out_max - r.out_min) * t + r.out_min;
    // EXPECT_EQ rather than a tolerance: another evaluation order or wider intermediate precision
    // can change the last bit.
    EXPECT_EQ(RangedValue::map(r), expected);
}

TEST(RangedValue, EmptyUserRangeGivesIeeeSpecialsUnchecked)
{
    // {1, 5, 5} divides −4 by 0 and stays −infinity after scaling; {5, 5, 5} divides 0 by 0 and
    // gives NaN.
    EXPECT_TRUE(std::isinf(RangedValue::map({1, 5, 5, 0, 1})));
    EXPECT_TRUE(std::isnan(RangedValue::map({5, 5, 5, 0, 1})));
}

TEST(RangedValue, BloomForms)
{
    const State::Bloom bloom;
    // map_inverse_half gives 1 − t / 2 over the user range: the default upper value 80 of 0..100
    // gives 0.6, 0 gives 1.0 and 100 gives 0.5; a State::Cut takes the same form.
    EXPECT_FLOAT_EQ(RangedValue::map_inverse_half(bloom.bloom.thresholds), 0.6f);
    EXPECT_FLOAT_EQ(RangedValue::map_inverse_half(State::Bloom::Thresholds{0, 0, 100}), 1.0f);
    EXPECT_FLOAT_EQ(RangedValue::map_inverse_half(State::Bloom::Thresholds{100, 0, 100}), 0.5f);
    EXPECT_FLOAT_EQ(RangedValue::map_inverse_half(State::Cut{80, 0, 100}), 0.6f);
    // The two results are 12 × 0.3 and 36 × 0.3.
    EXPECT_FLOAT_EQ(RangedValue::map_x12(bloom.bloom), 3.6f);
    EXPECT_FLOAT_EQ(RangedValue::map_x36(bloom), 10.8f);
}
