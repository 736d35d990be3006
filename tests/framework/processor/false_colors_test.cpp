/*
 * Tests the false colour view and its overlays. Host tests check the palette floats and
 * overlay_layout, which fits a 3840 x 2160 legend into a frame and centres it. GPU tests under the
 * FalseColors fixture set the plugin mode, then check the zone pass; OverlayKernel's fitting,
 * flipping and compositing; the image cache per queue and size class; and the embedded gradient
 * and scale images. They also compare the whole view with a CPU reference built from
 * bicubic_resample, composite, luminance and zone. The last tests run the view inside
 * processor::Film, alone and wrapped by the input stream transforms.
 */
#include "chain_gpu_fixture.hpp"
#include "resample_reference.hpp"

#include "processor/false_colors.hpp"
#include "processor/film_filter.hpp"
#include "processor/stream_input.hpp"
#include "processor/stream_transform.hpp"
#include "processor/plugin_mode.hpp"

#include "celluvia/gpu/LibraryKernels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace celluvia::test {
namespace {

// ---------------------------------------------------------------- host-side tables

TEST(FalseColorPalette, FortyEightFloatsOfTheZoneTable)
{
    // Floats are compared exactly, so each stored value must equal the float of the same literal.
    const float decimals[48] = {
        0.28f, 0.16f, 0.31f, 0.16f, 0.36f, 0.53f, 0.22f, 0.48f, 0.61f, 0.30f, 0.59f, 0.65f,
        0.42f, 0.60f, 0.63f, 0.51f, 0.55f, 0.48f, 0.48f, 0.70f, 0.35f, 0.59f, 0.64f, 0.59f,
        0.84f, 0.53f, 0.50f, 0.87f, 0.66f, 0.64f, 0.85f, 0.86f, 0.78f, 0.95f, 0.93f, 0.52f,
        1.00f, 0.97f, 0.33f, 0.95f, 0.65f, 0.23f, 0.93f, 0.27f, 0.18f, 0.80f, 0.10f, 0.05f,
    };
    // 16 colours, three floats each.
    EXPECT_EQ(false_color_palette().size(), 16u);
    const auto& floats = false_color_palette_floats();
    ASSERT_EQ(floats.size(), 48u);
    for (size_t i = 0; i < 48; ++i)
        EXPECT_EQ(floats[i], decimals[i]) << i;
}

TEST(OverlayLayout, FitsAndCentresTheImage)
{
    struct Case {
        size_t frame_width, frame_height, width, height;
        float x, y;
    };
    // Each case gives the frame, then the fitted size and offset for a 3840 x 2160 image. 4096 x
    // 2160 keeps the height and centres across at (4096 - 3840) / 2 = 128; 1920 x 1200 keeps the
    // width and centres down at (1200 - 1080) / 2 = 60; 1000 x 800 gives (800 - 562) / 2 = 119 and
    // leaves x at 0 though the width is 999.
    const Case cases[] = {
        {3840, 2160, 3840, 2160, 0.0f, 0.0f},
        {1920, 1080, 1920, 1080, 0.0f, 0.0f},
        {4096, 2160, 3840, 2160, 128.0f, 0.0f},
        {1920, 1200, 1920, 1080, 0.0f, 60.0f},
        // Width-limited with a fitted width one texel short: still centred vertically.
        {1000, 800, 999, 562, 0.0f, 119.0f},
    };
    for (const Case& c : cases) {
        const OverlayLayout layout = overlay_layout(c.frame_width, c.frame_height, 3840, 2160);
        EXPECT_EQ(layout.width, c.width) << c.frame_width << "x" << c.frame_height;
        EXPECT_EQ(layout.height, c.height) << c.frame_width << "x" << c.frame_height;
        EXPECT_EQ(layout.offset[0], c.x) << c.frame_width << "x" << c.frame_height;
        EXPECT_EQ(layout.offset[1], c.y) << c.frame_width << "x" << c.frame_height;
    }
    // Nothing to fit into, or nothing to fit.
    EXPECT_EQ(overlay_layout(0, 10, 3840, 2160).width, 0u);
    EXPECT_EQ(overlay_layout(10, 10, 0, 0).width, 0u);
    // A 1 x 1 frame's fitted height of 2160/3840 = 0.5625 texel must come out as 0.
    EXPECT_EQ(overlay_layout(1, 1, 3840, 2160).height, 0u);
}

// ---------------------------------------------------------------- CPU references

struct Image {
    // Host copy of an RGBA float texture; at() points at texel (x, y) in row-major order, without
    // bounds checks.
    int width = 0, height = 0;
    std::vector<float> rgba;
    const float* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    float* at(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

Image read_image(const std::shared_ptr<TextureHolder>& texture)
{
    // Width and height come from the texture and the floats from read_texture.
    return {static_cast<int>(texture->get_width()), static_cast<int>(texture->get_height()), read_texture(texture)};
}

// "kernel_bicubic": uniform cubic B-spline over the 4 x 4 texels around each centre.
Image bicubic_resample(const Image& src, int width, int height)
{
    return {width, height,
            test::resample(src.rgba, static_cast<size_t>(src.width), static_cast<size_t>(src.height),
                           static_cast<size_t>(width), static_cast<size_t>(height), test::ResampleFilter::bicubic)};
}

// The overlay texel over base at opacity 1: mixed by its alpha, clamped, opaque.
std::array<float, 4> composite(const float* base, const float* over)
{
    // Each colour channel moves from base toward over by over's alpha (base 0.5, over 1 at alpha
    // 0.5 gives 0.75); base's alpha is ignored.
    std::array<float, 4> out{};
    for (int k = 0; k < 3; ++k)
        out[static_cast<size_t>(k)] = std::clamp(base[k] + (over[k] - base[k]) * over[3], 0.0f, 1.0f);
    out[3] = 1.0f;
    return out;
}

// Weights 0.2125, 0.7154, 0.0721; the base colour (0.4, 0.45, 0.5) gives about 0.443.
float luminance(const float* c) { return 0.2125f * c[0] + 0.7154f * c[1] + 0.0721f * c[2]; }

// y * 15 truncated toward zero, then clamped to 0..15: 0.443 gives 6.64, zone 6.
int zone(float y) { return std::clamp(static_cast<int>(y * 15.0f), 0, 15); }

// Three palette floats of zone z, which must be 0..15.
const float* zone_color(int z) { return &false_color_palette_floats()[static_cast<size_t>(z) * 3]; }

class FalseColors : public GpuTest {
protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        set_plugin_mode(1000); // as the load action sets it
    }
};

// ---------------------------------------------------------------- zones

TEST_F(FalseColors, GreySweepLandsInItsZones)
{
    // Grey levels just inside each zone's ends, below 0, white, and above 1 (the zone pass alone
    // does not clamp; the view clamps before it).
    std::vector<std::pair<float, int>> sweep;
    // For each zone k, one grey just above k/15 and one just below (k+1)/15, both expected in zone
    // k.
    for (int k = 0; k < 15; ++k) {
        sweep.emplace_back(static_cast<float>(k) / 15.0f + 1e-4f, k);
        sweep.emplace_back(static_cast<float>(k + 1) / 15.0f - 1e-4f, k);
    }
    sweep.insert(sweep.end(), {{-0.5f, 0}, {0.0f, 0}, {1.0f, 14}, {1.5f, 15}});
    std::vector<float> pixels;
    for (const auto& s : sweep)
        pixels.insert(pixels.end(), {s.first, s.first, s.first, 0.25f});
    const size_t count = sweep.size();
    // The sweep is repeated on a second row; only the first row is checked.
    std::vector<float> two_rows = pixels;
    two_rows.insert(two_rows.end(), pixels.begin(), pixels.end());
    auto texture = make_texture(count, 2, &two_rows);

    FalseColorsKernel view(queue, nullptr, nullptr, false, std::string());
    EXPECT_EQ(view.get_levels(), 16) << "colours, not floats";
    std::vector<uint8_t> map;
    // The colour map holds the palette as raw bytes: 48 floats of 4 bytes make 192, compared byte
    // for byte.
    ASSERT_FALSE(view.get_color_map()->get_contents(map));
    ASSERT_EQ(map.size(), 192u);
    EXPECT_EQ(std::memcmp(map.data(), false_color_palette_floats().data(), 192), 0);

    // The view's own zone pass, run alone in place.
    Kernel zones(queue, "kernel_falseColor", texture, texture, false, std::string());
    // The hook adds the colour map and level count as arguments 2 and 3 and returns an empty Size.
    zones.encode_hook = [&](CommandEncoder& encoder) {
        encoder.set(view.get_color_map(), 2);
        encoder.set(view.get_levels(), 3);
        return CommandEncoder::Size{};
    };
    zones.process();
    const auto out = read_texture(texture);
    // Zone colours are compared exactly, so the pass must write the palette floats unchanged.
    for (size_t i = 0; i < count; ++i) {
        const float* c = zone_color(sweep[i].second);
        EXPECT_EQ(out[i * 4 + 0], c[0]) << "grey " << sweep[i].first;
        EXPECT_EQ(out[i * 4 + 1], c[1]) << "grey " << sweep[i].first;
        EXPECT_EQ(out[i * 4 + 2], c[2]) << "grey " << sweep[i].first;
        EXPECT_EQ(out[i * 4 + 3], 0.25f) << "alpha passes through";
    }
}

// ---------------------------------------------------------------- overlay kernel

TEST_F(FalseColors, OverlayWithoutImageStillClampsAndMakesOpaque)
{
    // Two texels with channels below 0 and above 1 and alphas 0 and 0.3; each channel must clamp
    // to [0, 1] and alpha must become 1.
    const std::vector<float> pixels = {-0.5f, 0.25f, 2.0f, 0.0f, 0.5f, 1.5f, -1.0f, 0.3f};
    auto source = make_texture(2, 1, &pixels);
    auto destination = make_texture(2, 1);
    // No image: no fitted image is made and the pass only clamps.
    OverlayKernel overlay(queue, nullptr, nullptr, nullptr, OverlayKernel::Options{}, CLVA_Bicubic, false,
                          std::string());
    overlay.process(source, destination);
    EXPECT_FALSE(overlay.get_fitted_image());
    EXPECT_EQ(read_texture(destination), (std::vector<float>{0.0f, 0.25f, 1.0f, 1.0f, 0.5f, 1.0f, 0.0f, 1.0f}));
}

TEST_F(FalseColors, OverlayFitsCentresAndFlips)
{
    // A 4 x 2 image: red left half, green right half; the top row opaque, the bottom transparent.
    std::vector<float> image_pixels;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            image_pixels.insert(image_pixels.end(), {x < 2 ? 1.0f : 0.0f, x < 2 ? 0.0f : 1.0f, 0.0f, y == 0 ? 1.0f : 0.0f});
    auto image = make_texture(4, 2, &image_pixels);
    // A frame of 4 x 6: the image fits at full size, centred vertically at row 2.
    std::vector<float> grey(4 * 6 * 4, 0.5f);
    auto source = make_texture(4, 6, &grey);
    auto destination = make_texture(4, 6);
    // A first field of 1.0f and two flags set; the expected texels below mirror the image both
    // across and top to bottom.
    OverlayKernel overlay(queue, nullptr, nullptr, image, OverlayKernel::Options{1.0f, true, true}, CLVA_Bicubic,
                          false, std::string());
    overlay.process(source, destination);
    ASSERT_TRUE(overlay.get_fitted_image());
    // 4 x 2 fits the 4 x 6 frame at full size, at offset (0, (6 - 2) / 2) = (0, 2).
    EXPECT_EQ(overlay.get_offset()[0], 0.0f);
    EXPECT_EQ(overlay.get_offset()[1], 2.0f);
    // Expectations use the fitted texture, so the resampling itself is not checked here.
    const Image fitted = read_image(overlay.get_fitted_image());
    const Image out = read_image(destination);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x) {
            const float base[4] = {0.5f, 0.5f, 0.5f, 0.5f};
            const float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            // Only rows 2 and 3 hold the image; the others get a clear texel and come out as the
            // base, opaque.
            const bool inside = y >= 2 && y < 4;
            // Row y - 2 of the placed image reads fitted row 1 - (y - 2), and column x reads 3 -
            // x.
            const float* over = inside ? fitted.at(3 - x, 1 - (y - 2)) : clear;
            const auto want = composite(base, over);
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(out.at(x, y)[k], want[static_cast<size_t>(k)], 1e-6f) << x << "," << y << " " << k;
        }
}

// ---------------------------------------------------------------- image cache

TEST_F(FalseColors, SizeClasses)
{
    // By these cases 1024 is the top of class 0 and 4096 the top of class 1; only the width
    // varies.
    const std::pair<size_t, int> cases[] = {{16, 0}, {1024, 0}, {1025, 1}, {4096, 1}, {4097, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(overlay::size_class(make_texture(c.first, 1)), c.second) << c.first;
}

// A cache whose entry bytes the test can swap.
class TestImages : public overlay::image_cache {
public:
    TestImages() : image_cache(7) {}
    // The test fills entries directly, and images() hands them to the base.
    const std::vector<overlay::image_entry>& images() const override { return entries; }
    using image_cache::get;
    // Declaring get here hides the base's other get overloads; the using declaration above brings
    // them back. This one goes straight to load_entry.
    std::shared_ptr<TextureHolder> get(const void* command_queue, int size_class, const StreamSpace& stream) override
    {
        return load_entry(command_queue, size_class, stream);
    }
    // Entries the test swaps between loads.
    std::vector<overlay::image_entry> entries;
};

TEST_F(FalseColors, CacheKeepsOneTexturePerQueueAndSizeClass)
{
    auto& gradient = overlay::gradient_images();
    // Size class 1 on the shared queue; the same key must give back the same texture pointer.
    const auto first = gradient.get(queue, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(gradient.get(queue, 1), first);
    const auto other = gradient.get(queue, 2);
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);
    // get without a size class must equal class 0.
    EXPECT_EQ(gradient.get(queue), gradient.get(queue, 0));
    EXPECT_FALSE(gradient.get(queue, 3)) << "no entry of that size class";

    // A failed load fails the frame rather than leave it without its overlay, and is not
    // remembered: the same key loads once the entry holds an image.
    const uint8_t junk[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    // One class-0 entry whose bytes are not an image.
    TestImages images;
    images.entries = {{0, "test", junk, sizeof(junk)}};
    // Loading must throw std::runtime_error whose message carries the prefix and the decoder's
    // error.
    try {
        images.get(queue, 0);
        ADD_FAILURE() << "a failed load gave an image";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("overlay image could not be made: ")) << text;
        EXPECT_NE(text.find("Image could not be decoded"), std::string::npos) << text;
    }
    // Real image bytes from the scale cache's first entry, under the key that just failed.
    const auto& real = overlay::scale_images().images().front();
    images.entries = {{0, "test", real.data, real.length}};
    const auto loaded = images.get(queue, 0);
    ASSERT_TRUE(loaded);
    // The failure was not kept: the same key now loads, and a second get returns the same texture.
    EXPECT_EQ(images.get(queue, 0), loaded);
    // load with null data and zero length gives null, even for a key already loaded.
    EXPECT_FALSE(images.load(queue, 0, nullptr, 0, StreamSpace{})) << "no data, even under a cached key";
    images.entries = {};
    // With no entries get gives null, though (queue, 0) was loaded before.
    EXPECT_FALSE(images.get(queue, 0)) << "no entry";
}

// ---------------------------------------------------------------- the embedded images

TEST_F(FalseColors, EmbeddedImagesAreThreeIdenticalEntriesEach)
{
    // Both caches hold three entries, size classes 0, 1 and 2, all pointing at the same bytes with
    // the same length.
    for (overlay::image_cache* cache : {&overlay::gradient_images(), &overlay::scale_images()}) {
        const auto& entries = cache->images();
        ASSERT_EQ(entries.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(entries[static_cast<size_t>(i)].size_class, i);
            EXPECT_EQ(entries[static_cast<size_t>(i)].data, entries[0].data);
            EXPECT_EQ(entries[static_cast<size_t>(i)].length, entries[0].length);
        }
    }
    EXPECT_EQ(overlay::gradient_images().images()[1].name, "falsecolor_gradient_4k");
    EXPECT_EQ(overlay::scale_images().images()[2].name, "falsecolor_scale_8k");
}

// Channels are compared as v / 256, so 255 is 255/256, not 1.
constexpr float level(int v) { return static_cast<float>(v) / 256.0f; }

TEST_F(FalseColors, GradientImageHasTheDescribedBar)
{
    const Image g = read_image(overlay::gradient_images().get(queue, 0));
    ASSERT_EQ(g.width, 3840);
    ASSERT_EQ(g.height, 2160);
    size_t transparent = 0;
    float previous = 1.0f;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const float* p = g.at(x, y);
            // The bar spans columns 163 to 222 (60 columns) and rows 151 to 2008 (1858 rows).
            const bool bar = x >= 163 && x <= 222 && y >= 151 && y <= 2008;
            if (!bar) {
                // Each texel outside the bar must be transparent white; they are counted and the
                // total is checked at the end.
                transparent += p[3] == 0.0f && p[0] == level(255) && p[1] == level(255) && p[2] == level(255);
                continue;
            }
            ASSERT_EQ(p[3], level(255)) << x << "," << y;
            ASSERT_EQ(p[0], p[1]);
            ASSERT_EQ(p[1], p[2]);
            // Every bar row is one opaque grey, equal to that row's first column.
            ASSERT_EQ(p[0], g.at(163, y)[0]) << "constant across the row " << y;
            if (x == 163) {
                // At column 163, rows up to 191 are 255 and rows from 2006 are 0; the rows between
                // fall linearly and never rise from one row to the next.
                if (y <= 191)
                    ASSERT_EQ(p[0], level(255)) << y;
                else if (y >= 2006)
                    ASSERT_EQ(p[0], 0.0f) << y;
                else {
                    // Linear in y between the ends, within one level.
                    const float linear = 255.0f * static_cast<float>(2006 - y) / static_cast<float>(2006 - 191);
                    // For example row 1099 expects 255 * 907 / 1815, about 127.4, within one
                    // level.
                    ASSERT_NEAR(p[0] * 256.0f, linear, 1.0f) << y;
                    ASSERT_LE(p[0], previous) << y;
                }
                previous = p[0];
            }
        }
    // 3840 * 2160 - 60 * 1858 = 8182920 transparent white texels.
    EXPECT_EQ(transparent, static_cast<size_t>(3840 * 2160 - 60 * 1858)) << "transparent white outside the bar";
}

TEST_F(FalseColors, ScaleImageHasPanelTicksAndLabels)
{
    const Image s = read_image(overlay::scale_images().get(queue, 0));
    ASSERT_EQ(s.width, 3840);
    ASSERT_EQ(s.height, 2160);
    // Nothing outside the panel's rectangle.
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (x > 162 || y < 105 || y > 2054) {
                ASSERT_EQ(s.at(x, y)[3], 0.0f) << x << "," << y;
            }
    // The panel: grey 127 at alpha 129 away from labels, ticks and corners; rounded corners.
    for (const auto& p : {std::array<int, 2>{5, 300}, {80, 600}, {130, 1500}, {140, 2040}, {0, 1000}, {162, 300}}) {
        // The sample points include the edge columns 0 and 162.
        EXPECT_EQ(s.at(p[0], p[1])[0], level(127)) << p[0] << "," << p[1];
        EXPECT_EQ(s.at(p[0], p[1])[3], level(129)) << p[0] << "," << p[1];
    }
    // The rectangle's four corner texels must have alpha below 40/256.
    for (const auto& corner : {std::array<int, 2>{0, 105}, {162, 105}, {0, 2054}, {162, 2054}})
        EXPECT_LT(s.at(corner[0], corner[1])[3], level(40)) << "curved corner " << corner[0] << "," << corner[1];
    // Counts texels in the top-left 26 x 26 block whose alpha lies strictly between 0 and 129/256.
    int partial = 0;
    for (int y = 105; y < 131; ++y)
        for (int x = 0; x < 26; ++x)
            partial += s.at(x, y)[3] > 0.0f && s.at(x, y)[3] < level(129);
    EXPECT_GT(partial, 10) << "anti-aliased corner edge";
    // Ticks: opaque white on exactly their ten rows.
    for (const int top : {151, 1096, 1999})
        for (int y = top - 1; y <= top + 10; ++y)
            for (int x = 145; x <= 162; ++x) {
                // A tick is rows top to top + 9 across columns 145 to 162; the rows just above and
                // below must show the panel alpha. The first tick starts at row 151 and the last
                // ends at row 2008, the gradient bar's first and last rows.
                const bool tick = y >= top && y < top + 10;
                EXPECT_EQ(s.at(x, y)[3], tick ? level(255) : level(129)) << x << "," << y;
                if (tick) {
                    EXPECT_EQ(s.at(x, y)[0], level(255)) << x << "," << y;
                }
            }
    // Labels: white ink left of the ticks only on their rows, right-aligned at column 118.
    struct Band {
        int top, bottom;
    };
    const Band bands[] = {{148, 185}, {1083, 1120}, {1974, 2011}};
    // Ink means red and alpha both above 200/256.
    auto ink = [&](int x, int y) { return s.at(x, y)[0] > level(200) && s.at(x, y)[3] > level(200); };
    int rightmost = -1;
    for (int y = 105; y <= 2054; ++y) {
        bool any = false;
        for (int x = 0; x < 145; ++x)
            if (ink(x, y)) {
                any = true;
                rightmost = std::max(rightmost, x);
            }
        bool in_band = false;
        for (const Band& b : bands)
            in_band = in_band || (y >= b.top && y <= b.bottom);
        // Rows outside every band must have no ink, and the rightmost ink column is tracked over
        // all rows.
        if (!in_band) {
            EXPECT_FALSE(any) << "ink outside a label band at row " << y;
        }
    }
    for (const Band& b : bands) {
        bool top = false, bottom = false;
        // A band's top and bottom rows must each have a texel brighter than 127/256, so the label
        // fills the band from end to end.
        for (int x = 0; x < 145; ++x) {
            top = top || s.at(x, b.top)[0] > level(127);
            bottom = bottom || s.at(x, b.bottom)[0] > level(127);
        }
        EXPECT_TRUE(top && bottom) << "label spans rows " << b.top << " to " << b.bottom;
    }
    EXPECT_NEAR(rightmost, 118, 2);
}

// ---------------------------------------------------------------- the whole view

TEST_F(FalseColors, UniformFrameShowsItsZoneAndTheLegend)
{
    // Uniform 1920 x 1080 frame; its alpha 0.3 does not enter the reference, as composite uses
    // only the overlay's alpha.
    const int width = 1920, height = 1080;
    const float base[4] = {0.4f, 0.45f, 0.5f, 0.3f};
    std::vector<float> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = base[i % 4];
    auto source = make_texture(width, height, &pixels);
    auto destination = make_texture(width, height);
    FalseColorsKernel view(queue, nullptr, nullptr, false, std::string());
    view.process(source, destination);
    const Image out = read_image(destination);

    // CPU reference: both images fitted bicubically to 1920 x 1080 at (0, 0) and mirrored top to
    // bottom; the gradient over the frame, the zones, then the scale over the zones.
    const Image gradient = bicubic_resample(read_image(overlay::gradient_images().get(queue, 1)), width, height);
    const Image scale = bicubic_resample(read_image(overlay::scale_images().get(queue, 1)), width, height);
    // Luminance 0.443 falls in zone 6.
    const int base_zone = zone(luminance(base));
    ASSERT_EQ(base_zone, 6);
    size_t legend = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float* got = out.at(x, y);
            ASSERT_EQ(got[3], 1.0f) << "opaque at " << x << "," << y;
            // The gradient is read at row height - 1 - y, mirrored top to bottom.
            const auto lit = composite(base, gradient.at(x, height - 1 - y));
            const float lum = luminance(lit.data());
            const int z = zone(lum);
            // Within rounding of a zone's edge either neighbour is right.
            const float edge = std::round(lum * 15.0f) / 15.0f;
            const bool near_edge = std::fabs(lum - edge) < 2e-5f;
            const float* over = scale.at(x, height - 1 - y);
            bool matched = false;
            // z is always tried; z - 1 and z + 1 only near an edge and within 0..15. The zone
            // colour is opaque before the scale goes over it.
            for (int candidate : {z, z - 1, z + 1}) {
                if (candidate < 0 || candidate > 15 || (candidate != z && !near_edge))
                    continue;
                const float* c = zone_color(candidate);
                const float zoned[4] = {c[0], c[1], c[2], 1.0f};
                const auto want = composite(zoned, over);
                bool same = true;
                for (int k = 0; k < 3; ++k)
                    same = same && std::fabs(got[k] - want[static_cast<size_t>(k)]) < 1e-4f;
                matched = matched || same;
            }
            ASSERT_TRUE(matched) << "legend pixel " << x << "," << y << " got " << got[0] << " " << got[1] << " "
                                 << got[2];
            // Texels under either overlay count as legend; the others, from column 200 on, must be
            // exactly the base zone's colour.
            if (over[3] > 0.0f || gradient.at(x, height - 1 - y)[3] > 0.0f)
                ++legend;
            else if (x >= 200) {
                const float* c = zone_color(base_zone);
                ASSERT_EQ(got[0], c[0]);
                ASSERT_EQ(got[1], c[1]);
                ASSERT_EQ(got[2], c[2]);
            }
        }
    EXPECT_GT(legend, 50000u) << "the legend was drawn";
    // The image's top rows land on the texture's last rows, the top of a bottom-up frame: the
    // ramp's top (255/256) shows zone 14, its bottom zone 0.
    EXPECT_EQ(out.at(96, 1000)[0], zone_color(14)[0]);
    // Column 96 is column 192 of the image, inside the bar. Output row 1000 is fitted row 79,
    // about image row 158, in the bar's white top; row 90 is fitted row 989, about image row 1978,
    // where the ramp gives about 255 * 28 / 1815, or 3.9 levels, a luminance near 0.015.
    EXPECT_EQ(out.at(96, 90)[0], zone_color(0)[0]);
}

// ---------------------------------------------------------------- in the film chain

std::vector<float> render_film(const void* queue, const State& state, const std::shared_ptr<TextureHolder>& source)
{
    auto destination = make_texture(source->get_width(), source->get_height());
    // The Film is built from state, and source and destination are set before process.
    processor::Film film(queue, state, nullptr, nullptr, false, std::string());
    film.set_source(source);
    film.set_destination(destination);
    film.process();
    return read_texture(destination);
}

TEST_F(FalseColors, PostChainRunsTheViewWhenEnabled)
{
    State state;
    // Every stage and effect is excluded except the false colours view.
    state.input.include = state.film.include = state.expand.include = state.print_options.include = false;
    state.grain_options.include = state.halation_options.include = state.bloom_options.include = false;
    state.vignette_options.include = state.output.include = false;
    state.film_breath.include = state.gate_weave.include = false;
    state.print_options.color_head.include = false;
    state.output.false_colors.include = true;
    const int width = 1100, height = 620; // size class 1, fitted by height
    std::vector<float> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<float>(i % 101) / 50.0f - 0.5f;
    auto source = make_texture(width, height, &pixels);

    // Sets enabled on the shared state before each render.
    auto render = [&](bool enabled) {
        state.output.false_colors.enabled = enabled;
        return render_film(queue, state, source);
    };
    EXPECT_EQ(render(false), pixels) << "built but disabled: the frame passes unchanged";

    auto direct = make_texture(width, height);
    FalseColorsKernel view(queue, nullptr, nullptr, false, std::string());
    view.process(source, direct);
    // Enabled, the chain's output must equal the view run directly on the source, float for float.
    EXPECT_EQ(render(true), read_texture(direct));
}

TEST_F(FalseColors, StreamPairWrapsTheViewWhenTheInputStageIsBuilt)
{
    // Only the input stage and the view are built; white balance and every effect are off, so the
    // Base passes the frame unchanged.
    State state;
    state.film.include = state.expand.include = state.print_options.include = false;
    state.print_options.color_head.include = state.input.ca_reduction.include = false;
    state.grain_options.include = state.halation_options.include = state.bloom_options.include = false;
    state.vignette_options.include = state.output.include = false;
    state.film_breath.include = state.gate_weave.include = false;
    // Input, film, expand and print are disabled, but input.include is not cleared.
    state.input.enabled = state.film.enabled = state.expand.enabled = state.print_options.enabled = false;
    state.output.false_colors.include = state.output.false_colors.enabled = true;
    // The input space is looked up by id and must be apple_gamma.
    const processor::ofx::StreamInputOfx streams(0, false, true);
    state.input.space = streams.get(streams.find_by_id("apple_gamma"));
    ASSERT_EQ(state.input.space.id, "apple_gamma");

    const int width = 1100, height = 620;
    // Values from 0 to 1.1 in steps of 1/80.
    std::vector<float> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<float>(i % 89) / 80.0f;
    auto source = make_texture(width, height, &pixels);
    auto render = [&] { return render_film(queue, state, source); };
    // Runs a fresh view from one texture into a new one.
    auto view_only = [&](const std::shared_ptr<TextureHolder>& from) {
        auto to = make_texture(width, height);
        FalseColorsKernel view(queue, nullptr, nullptr, false, std::string());
        view.process(from, to);
        return to;
    };

    // Into the working space, the view, back into the stream.
    auto linear = make_texture(width, height);
    // Reference: the inverse stream transform, the view, then the forward transform.
    StreamTransform(queue, nullptr, nullptr, state.input.space, CLVA_Inverse, 1.0f, false, std::string())
        .process(source, linear);
    auto coloured = view_only(linear);
    auto encoded = make_texture(width, height);
    StreamTransform(queue, nullptr, nullptr, state.input.space, CLVA_Forward, 1.0f, false, std::string())
        .process(coloured, encoded);
    const auto got = render();
    // The chain must match that sequence exactly.
    EXPECT_EQ(got, read_texture(encoded));
    // Away from the legend a zone colour comes out squared by the Apple Gamma encoding.
    const float* far = &got[(static_cast<size_t>(300) * width + 900) * 4];
    const auto zoned = read_texture(coloured);
    const float* linear_far = &zoned[(static_cast<size_t>(300) * width + 900) * 4];
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(far[k], linear_far[k] * linear_far[k], 1e-6f);

    // Without the camera stage the view runs on the stream's values as they are.
    state.input.camera.include = false;
    // Compared exactly against the view run on the untransformed source.
    EXPECT_EQ(render(), read_texture(view_only(source)));
}

} // namespace
} // namespace celluvia::test
