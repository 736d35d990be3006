/*
 * Tests the stream input list built by ofx::StreamInputOfx and the 65-node 3D LUT tables behind
 * its LUT rows. The list tests check which rows the constructor flags add and in what order,
 * lookup by id and name, refusal of a duplicate id, the entry returned for an index outside the
 * list, and how the first argument picks the default transfer function. The table tests read
 * texels straight from the flat value arrays through texel, compare sampled nodes with
 * stream_lut_nodes, and check the grey axis, value range, per-channel behaviour of the Cineon
 * inverse and that the forward table undoes the inverse over the middle of the range.
 */
#include "processor/stream_input.hpp"
#include "processor/stream_luts.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace celluvia::processor {
namespace {

TEST(StreamInput, ShippedListHasFourEntriesWithTheCameraLast)
{
    // With LUT rows off and the camera row on, the three colour-space rows plus the camera row
    // give the four entries checked below.
    const ofx::StreamInputOfx list(0, false, true);
    ASSERT_EQ(list.size(), 4u);
    const char* ids[] = {"rec_709_g22", "rec_2020_g22", "apple_gamma", "camera"};
    const char* names[] = {"Rec.709", "Rec.2020", "Apple Gamma 2.0", "Choose Camera"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list.get(i).id, ids[i]);
        EXPECT_EQ(list.get(i).name, names[i]);
        EXPECT_EQ(list.find_by_id(ids[i]), i);
        EXPECT_EQ(list.find_by_name(names[i]), i);
    }
    EXPECT_EQ(list.get(3).type, CLVA_Camera);
    EXPECT_EQ(list.get(0).type, CLVA_ColorSpace);
    // cineon_log appears only when LUT rows are added, so this list does not find it; an empty
    // name matches no row either.
    EXPECT_EQ(list.find_by_id("cineon_log"), -1);
    EXPECT_EQ(list.find_by_name(""), -1);
}

TEST(StreamInput, ListRowsFollowTheFlags)
{
    struct Case {
        bool luts, camera;
        size_t size;
    };
    // Three colour spaces alone give 3, the four LUT rows raise that to 7, and the camera row is
    // appended last as the eighth.
    for (const Case c : {Case{false, false, 3}, Case{true, false, 7}, Case{true, true, 8}}) {
        const ofx::StreamInputOfx list(0, c.luts, c.camera);
        EXPECT_EQ(list.size(), c.size);
    }
    const ofx::StreamInputOfx all(0, true, true);
    const char* ids[] = {"rec_709_g22", "rec_2020_g22", "apple_gamma", "aces_cct_ap1",
                         "dvr_wg_rec709", "dvr_wg_intermediate", "cineon_log", "camera"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(all.get(i).id, ids[i]);
    EXPECT_EQ(all.get(4).name, "DVR WG/Rec709");
    // The LUT rows: not identity, not expandable, both sides set except Cineon's inverse.
    for (int i = 3; i < 7; ++i) {
        const StreamSpace s = all.get(i);
        EXPECT_FALSE(s.expandable);
        EXPECT_FALSE(s.transform_lut.is_identity);
        EXPECT_TRUE(s.transform_lut.forward.enabled);
        EXPECT_EQ(s.transform_lut.forward.size, 65u);
        EXPECT_EQ(s.transform_lut.forward.channels, 4u);
        EXPECT_NE(s.transform_lut.forward.data, nullptr);
        // Only index 6, the Cineon log row, has its inverse side disabled.
        EXPECT_EQ(bool(s.transform_lut.inverse.enabled), i != 6);
    }
    EXPECT_EQ(all.get(6).transform_lut.inverse.data, nullptr);
    // Pointer equality shows the row's forward data is the storage of the table that
    // stream_lut_table returns for that kind and direction.
    EXPECT_EQ(all.get(3).transform_lut.forward.data,
              stream_lut_table(StreamLutKind::aces_cct, true).values.data());
}

TEST(StreamInput, OutOfRangeIndexGivesTheZeroedDefault)
{
    const ofx::StreamInputOfx list(0, false, true);
    // Negative indexes and indexes at or past size() all give the same entry, which carries the
    // Rec.709 id and name but has every transform flag off.
    for (int index : {-1, 4, 99, -7}) {
        const StreamSpace s = list.get(index);
        EXPECT_EQ(s.id, "rec_709_g22") << index;
        EXPECT_EQ(s.name, "Rec.709");
        EXPECT_EQ(s.type, CLVA_ColorSpace);
        EXPECT_FALSE(s.expandable);
        EXPECT_FALSE(s.transform_func.is_identity);
        EXPECT_FALSE(s.transform_func.cs_params.gamma.enabled);
        EXPECT_FALSE(s.transform_func.cs_params.log.enabled);
        // No LUT side is chosen from the default entry.
        EXPECT_FALSE(s.transform_lut.is_identity);
        EXPECT_FALSE(s.transform_lut.forward.enabled);
        EXPECT_FALSE(s.transform_lut.inverse.enabled);
        EXPECT_EQ(s.transform_lut.inverse.data, nullptr);
    }
    // A default-constructed StreamInput holds no rows, yet get still returns the default entry
    // while find_by_id finds nothing, so that entry is not a member of the list.
    EXPECT_EQ(StreamInput().get(0).id, "rec_709_g22");
    EXPECT_EQ(StreamInput().find_by_id("rec_709_g22"), -1);
}

TEST(StreamInput, DuplicateIdIsRefusedAndTheFirstKept)
{
    ofx::StreamInputOfx list(0, false, true);
    StreamSpace other = list.get(2);
    other.id = "rec_709_g22";
    other.name = "Another";
    // add compares ids only: a new name does not help, the call returns false, and size and row 0
    // stay as they were.
    EXPECT_FALSE(list.add(other));
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(list.get(0).name, "Rec.709");
    other.id = "new_stream";
    EXPECT_TRUE(list.add(other));
    // A fresh id is appended after the camera row, at index 4.
    EXPECT_EQ(list.find_by_id("new_stream"), 4);
}

TEST(StreamInput, DefaultFunctionFollowsTheStreamVariant)
{
    const ofx::StreamInputOfx v0(0, false, false);
    // Under variant 0 the colour-space rows keep an identity function and are expandable.
    EXPECT_TRUE(v0.get(0).transform_func.is_identity);
    EXPECT_FALSE(v0.get(0).transform_func.cs_params.gamma.enabled);
    EXPECT_TRUE(v0.get(0).expandable);

    const ofx::StreamInputOfx v1(1, false, false);
    // Variant 1 gives each of the first three rows a pure gamma curve with base 2.0 and unit
    // linear-side coefficient and slope, plus an identity matrix, checked on one diagonal and one
    // off-diagonal element.
    for (int i : {0, 1, 2}) {
        const auto& f = v1.get(i).transform_func;
        EXPECT_FALSE(f.is_identity);
        EXPECT_TRUE(f.cs_params.gamma.enabled);
        EXPECT_FLOAT_EQ(f.cs_params.gamma.base, 2.0f);
        EXPECT_FLOAT_EQ(f.cs_params.gamma.lin_side_coeff, 1.0f);
        EXPECT_FLOAT_EQ(f.cs_params.gamma.lin_side_slope, 1.0f);
        EXPECT_FALSE(f.cs_params.log.enabled);
        EXPECT_FLOAT_EQ(f.cs_forward_matrix(1, 1), 1.0f);
        EXPECT_FLOAT_EQ(f.cs_forward_matrix(0, 1), 0.0f);
    }
    // Apple Gamma is gamma 2.0 whatever the variant; unknown variants keep the identity.
    EXPECT_TRUE(v0.get(2).transform_func.cs_params.gamma.enabled);
    // An unrecognised variant such as 7 leaves the function as the identity.
    EXPECT_TRUE(ofx::StreamInputOfx(7, false, false).get(1).transform_func.is_identity);
}

TEST(StreamInput, CineonPrintLogCarriesBothCineonTables)
{
    const StreamSpace& s = cineon_print_log();
    EXPECT_EQ(s.id, "cineon_print_log");
    EXPECT_EQ(s.name, "Cineon Film Log");
    EXPECT_EQ(s.type, CLVA_ColorSpace);
    EXPECT_FALSE(s.expandable);
    EXPECT_TRUE(s.transform_func.is_identity);
    EXPECT_FALSE(s.transform_lut.is_identity);
    EXPECT_EQ(s.transform_lut.forward.data, stream_lut_table(StreamLutKind::cineon, true).values.data());
    EXPECT_EQ(s.transform_lut.inverse.data, stream_lut_table(StreamLutKind::cineon, false).values.data());
    // Two calls return the same object, so callers may keep the reference.
    EXPECT_EQ(&cineon_print_log(), &s);
}

// ---------------------------------------------------------------- tables

const StreamLutKind kinds[] = {StreamLutKind::cineon, StreamLutKind::davinci_intermediate,
                               StreamLutKind::davinci_rec709, StreamLutKind::aces_cct};

const float* texel(const StreamLutTable& t, size_t r, size_t g, size_t b)
{
    // Red varies fastest, then green, then blue; with size 65 and 4 channels, texel (1,0,0) starts
    // at element 4 and (0,1,0) at element 260.
    return &t.values[((b * t.size + g) * t.size + r) * t.channels];
}

// Linear read along the grey diagonal, in normalised coordinates on the nodes.
float grey_lookup(const StreamLutTable& t, double v)
{
    // The input is clamped to [0, 1] and scaled to node units, so 0.5 becomes 32.0 for a 65-node
    // table.
    v = std::min(std::max(v, 0.0), 1.0) * double(t.size - 1);
    // Capping i at size - 2 keeps i + 1 inside the table: at v = 64.0, i is 63 and f is 1, giving
    // node 64 exactly.
    const size_t i = std::min(size_t(v), size_t(t.size - 2));
    const double f = v - double(i);
    return float(texel(t, i, i, i)[0] * (1 - f) + texel(t, i + 1, i + 1, i + 1)[0] * f);
}

TEST(StreamLuts, EveryTellingRowIsReproduced)
{
    for (const auto kind : kinds)
        for (const bool forward : {true, false}) {
            const StreamLutTable& t = stream_lut_table(kind, forward);
            const StreamLutNodes& nodes = stream_lut_nodes(kind, forward);
            ASSERT_EQ(t.size, 65u);
            ASSERT_EQ(t.channels, 4u);
            ASSERT_EQ(t.values.size(), 65u * 65u * 65u * 4u);
            // Nodes 0, 16, 32, 48 and 64 on the diagonal are matched against the five grey values
            // in nodes.grey, with alpha fixed at 1.
            for (size_t k = 0; k < 5; ++k) {
                const size_t n = k * 16;
                const float* c = texel(t, n, n, n);
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(c[ch], nodes.grey[k], 5e-5)
                        << int(kind) << (forward ? " forward" : " inverse") << " node " << n << " channel " << ch;
                EXPECT_EQ(c[3], 1.0f);
            }
            // The corner with full red and no green or blue is checked against the three
            // red_corner values.
            const float* red = texel(t, 64, 0, 0);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(red[ch], nodes.red_corner[ch], 5e-5) << int(kind) << (forward ? " forward" : " inverse");
        }
    // The Cineon inverse maps 0 to 95/1023.
    EXPECT_NEAR(texel(stream_lut_table(StreamLutKind::cineon, false), 0, 0, 0)[0], 95.0 / 1023.0, 5e-5);
}

TEST(StreamLuts, GreyAxisIsMonotoneAndGreyStaysGrey)
{
    for (const auto kind : kinds)
        for (const bool forward : {true, false}) {
            const StreamLutTable& t = stream_lut_table(kind, forward);
            // Each diagonal node must keep equal channels and never fall below the node before it.
            for (size_t n = 0; n < 65; ++n) {
                const float* c = texel(t, n, n, n);
                EXPECT_NEAR(c[1], c[0], 1e-6);
                EXPECT_NEAR(c[2], c[0], 1e-6);
                if (n > 0) {
                    EXPECT_GE(c[0], texel(t, n - 1, n - 1, n - 1)[0]) << int(kind) << " node " << n;
                }
            }
            // ASSERT stops at the first value outside [0, 1] rather than reporting every one of
            // the 65^3 * 4 values.
            for (float v : t.values)
                ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
        }
}

TEST(StreamLuts, CineonInverseActsOnEachChannelAlone)
{
    const StreamLutTable& t = stream_lut_table(StreamLutKind::cineon, false);
    for (size_t r : {0u, 20u, 64u})
        for (size_t g : {0u, 33u, 64u})
            for (size_t b : {5u, 64u}) {
                // Each output channel of the Cineon inverse depends only on its own input channel,
                // so it must equal the value at the diagonal node of that channel's coordinate.
                EXPECT_NEAR(texel(t, r, g, b)[0], texel(t, r, r, r)[0], 1e-6);
                EXPECT_NEAR(texel(t, r, g, b)[1], texel(t, g, g, g)[1], 1e-6);
                EXPECT_NEAR(texel(t, r, g, b)[2], texel(t, b, b, b)[2], 1e-6);
            }
}

// Stream to working space and back, the forward side read through its remapped domain: the
// identity over the middle of the range, where the inverse output does not clip.
TEST(StreamLuts, ForwardUndoesInverseOverTheMiddle)
{
    for (const auto kind : kinds) {
        const StreamLutTable& fwd = stream_lut_table(kind, true);
        const StreamLutTable& inv = stream_lut_table(kind, false);
        int checked = 0;
        for (int i = 0; i <= 200; ++i) {
            const double s = i / 200.0;
            const double w = grey_lookup(inv, s);
            // Samples whose working value lies outside [0.05, 0.95] are skipped.
            if (w < 0.05 || w > 0.95)
                continue;
            // The working value is mapped into the forward table's domain with this fixed offset
            // and scale before the lookup.
            const double back = grey_lookup(fwd, (w + 0.01) / 1.019);
            EXPECT_NEAR(back, s, 0.02) << int(kind) << " at " << s;
            ++checked;
        }
        // More than 50 of the 201 samples must be checked, so the test cannot pass by skipping
        // nearly all of them.
        EXPECT_GT(checked, 50) << int(kind);
    }
}

} // namespace
} // namespace celluvia::processor
