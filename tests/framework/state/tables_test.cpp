/*
 * Checks the constant tables shared by the state code. Each choice list's names and values must
 * pair up by index and agree with State's defaults. The two colour matrices must multiply to the
 * identity, and each state record's class version must be registered with cereal at the expected
 * number.
 */
#include <celluvia/state/tables.hpp>

#include <cmath>

#include <gtest/gtest.h>

using celluvia::State;

TEST(SharedTables, ChoiceLists)
{
    // Names and values are parallel arrays indexed together. The default export resolution is the
    // value at index 1, the "Normal (33x33x33)" entry.
    ASSERT_EQ(celluvia::lut_size_values.size(), celluvia::lut_size_names.size());
    EXPECT_EQ(celluvia::lut_size_names[0], "Small (17x17x17)");
    EXPECT_EQ(celluvia::lut_size_names[1], "Normal (33x33x33)");
    EXPECT_EQ(celluvia::lut_size_values[1], State().export_options.options.resolution);

    ASSERT_EQ(celluvia::expand_color_mode_values.size(), celluvia::expand_color_mode_names.size());
    EXPECT_EQ(celluvia::expand_color_mode_names[0], "Normal");
    EXPECT_EQ(celluvia::expand_color_mode_names[1], "Luma");
    // The default expand mode is the value listed first, under "Normal".
    EXPECT_EQ(celluvia::expand_color_mode_values[0], State().expand.value.mode);
    EXPECT_EQ(celluvia::expand_color_mode_values[1], 1);

    ASSERT_EQ(celluvia::color_checker_type_names.size(), 3u);
    EXPECT_EQ(celluvia::color_checker_type_names[0], "SG140, R0 (Kelvo Lab)");
    EXPECT_EQ(celluvia::color_checker_type_names[1], "SG96, R0 (Kelvo Lab)");
    EXPECT_EQ(celluvia::color_checker_type_names[2], "CC24 Passport");
}

TEST(SharedTables, ColourMatricesInvertEachOther)
{
    const auto& a = celluvia::ap1_to_rec709;
    const auto& b = celluvia::rec709_to_ap1;
    ASSERT_EQ(a.size(), 16u);
    ASSERT_EQ(b.size(), 16u);
    // Exact spot checks pin the stored constants, which the product test alone would not do within
    // its tolerance.
    EXPECT_EQ(a[0], 1.70505095f);
    EXPECT_EQ(b[10], 0.869814634f);
    // Multiplies the two matrices as row-major 4 x 4 arrays, entry a[r][k] * b[k][c], with the
    // sums in double. Every entry must be within 1e-5 of the identity.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += double(a[r * 4 + k]) * double(b[k * 4 + c]);
            EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-5) << "row " << r << " column " << c;
        }
}

TEST(SharedTables, ClassVersionsAreRegisteredWithTheSerialiser)
{
    using cereal::detail::Version;
    struct Expected {
        const char* name;
        std::uint32_t registered;
        std::uint32_t expected;
    };
    const Expected cases[] = {
        {"State", Version<State>::version, 1},
        {"Input", Version<State::Input>::version, 2},
        {"FilmProfile", Version<State::FilmProfile>::version, 2},
        {"CLutFile", Version<State::CLutFile>::version, 1},
        {"Expand", Version<State::Expand>::version, 1},
        {"Print", Version<State::Print>::version, 2},
        {"ColorHead", Version<State::ColorHead>::version, 1},
        {"Camera", Version<State::Camera>::version, 1},
        {"Halation", Version<State::Halation>::version, 1},
        {"Bloom", Version<State::Bloom>::version, 1},
        {"Grain", Version<State::Grain>::version, 2},
        {"Vignette", Version<State::Vignette>::version, 1},
        {"FilmBreath", Version<State::FilmBreath>::version, 1},
        {"GateWeave", Version<State::GateWeave>::version, 1},
        {"FalseColors", Version<State::FalseColors>::version, 1},
        {"Output", Version<State::Output>::version, 1},
        {"Export", Version<State::Export>::version, 1},
        // Unregistered records serialise with version 0.
        {"Camera::Exposure", Version<State::Camera::Exposure>::version, 0},
        {"CAReduction", Version<State::CAReduction>::version, 0},
        {"WhiteBalance", Version<State::WhiteBalance>::version, 0},
        {"Cut", Version<State::Cut>::version, 0},
        {"ColorHead::Blending", Version<State::ColorHead::Blending>::version, 0},
        {"Segment", Version<State::Segment>::version, 0},
        {"TimeCurve", Version<State::TimeCurve>::version, 0},
    };
    // Any registered version that changes fails here, with the record's name in the message.
    for (const auto& c : cases)
        EXPECT_EQ(c.registered, c.expected) << c.name;
}
