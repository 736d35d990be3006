// Functions, kernels and the library's pass and resample kernels, against CPU references.
#include "gpu_test_support.hpp"
#include "opencl/Function.hpp"
#include "celluvia/log.hpp"
#include "resample_reference.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <fstream>

using namespace celluvia;

namespace {

using test::ResampleFilter;

// Stops at the first value outside the tolerance and names its index, so a wrong texture gives one
// failure instead of thousands.
void expect_near(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], tolerance) << "at " << i;
}

// A picture that is its own mirror image left to right and top to bottom.
std::vector<float> mirror_symmetric(int width, int height)
{
    // Each texel depends only on mx and my, its distances to the nearer edge in x and in y, so x
    // and width − 1 − x hold equal texels. On 11 texels, x = 2 and x = 8 both have mx = 2. The
    // channels are v, v / 2, mx and my.
    std::vector<float> texels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int mx = std::min(x, width - 1 - x), my = std::min(y, height - 1 - y);
            const float v = static_cast<float>((mx * 7 + my * 3) % 5) + 0.25f * static_cast<float>(mx * my);
            texels.insert(texels.end(), {v, 0.5f * v, static_cast<float>(mx), static_cast<float>(my)});
        }
    return texels;
}

} // namespace

// At equal sizes the pass kernel must reproduce the texels exactly, with no tolerance.
TEST(PassKernel, CopiesExactlyAtEqualSizes)
{
    auto texels = test::pattern(7, 5);
    auto source = test::make_texture(7, 5, texels);
    auto destination = TextureHolder::Make(test::queue(), test::desc_2d(7, 5));
    PassKernel(test::queue(), source, destination, false, "").process();
    EXPECT_EQ(test::read(destination), texels);
}

// Destination texel x reads the source bilinearly at the centre x / (dw - 1) * (sw - 1): the first
// and last centres land on the source's first and last centres.
TEST(PassKernel, ResamplesBilinearlyCentreOnCentre)
{
    const auto texels = test::pattern(9, 7);
    auto source = test::make_texture(9, 7, texels);
    auto destination = TextureHolder::Make(test::queue(), test::desc_2d(4, 3));
    PassKernel(test::queue(), source, destination, false, "").process();
    const auto result = test::read(destination);
    // From 9 × 7 to 4 × 3, destination x = 1 samples source x = 1 / 3 × 8 ≈ 2.67, between texels 2
    // and 3. Destination y = 1 samples y = 1 / 2 × 6 = 3 exactly.
    expect_near(result, test::resample(texels, 9, 7, 4, 3), 1e-5f);
    // Corner texels are the source's corner texels.
    for (size_t c = 0; c < 4; ++c) {
        EXPECT_NEAR(result[c], texels[c], 1e-6f);
        // (3 × 4 − 1) × 4 is the first float of the last destination texel (3, 2), and (9 × 7 − 1)
        // × 4 that of the last source texel (8, 6).
        EXPECT_NEAR(result[(3 * 4 - 1) * 4 + c], texels[(9 * 7 - 1) * 4 + c], 1e-6f);
    }
}

// Each mode must pick its kernel by name and match the CPU reference filter of the same kind. The
// sizes cover shrinking, enlarging, equal sizes and a one-texel destination.
TEST(ResampleKernel, MatchesTheReferenceFilters)
{
    const struct {
        int mode;
        const char* name;
        ResampleFilter filter;
    } modes[] = {{CLVA_Bilinear, "kernel_bilinear", ResampleFilter::bilinear},
                 {CLVA_Bicubic, "kernel_bicubic", ResampleFilter::bicubic},
                 {CLVA_BoxAverage, "kernel_box_average", ResampleFilter::box}};
    const struct {
        int sw, sh, dw, dh;
    } sizes[] = {{9, 7, 5, 4}, {5, 4, 9, 7}, {6, 6, 6, 6}, {7, 5, 1, 1}};
    for (const auto& m : modes) {
        for (const auto& z : sizes) {
            const auto texels = test::pattern(z.sw, z.sh, 1, 0.5f);
            auto source = test::make_texture(z.sw, z.sh, texels);
            auto destination = TextureHolder::Make(test::queue(), test::desc_2d(z.dw, z.dh));
            ResampleKernel kernel(test::queue(), source, destination, m.mode, false, "");
            EXPECT_EQ(kernel.get_kernel_name(), m.name);
            kernel.process();
            SCOPED_TRACE(std::string(m.name) + " " + std::to_string(z.sw) + "->" + std::to_string(z.dw));
            expect_near(test::read(destination), test::resample(texels, z.sw, z.sh, z.dw, z.dh, m.filter), 1e-5f);
        }
    }
    // Constructing with mode 3 and no textures throws runtime_error.
    EXPECT_THROW(ResampleKernel(test::queue(), nullptr, nullptr, 3, false, ""), std::runtime_error);
}

// Centres land on centres: a mirror-symmetric picture stays mirror-symmetric at any size, so
// nothing moves; and the bilinear resample at equal sizes is the identity. (The sizes keep the box
// average's nearest texel off ties, which no choice could break symmetrically.)
TEST(ResampleKernel, NothingShiftsAndEqualSizesCopy)
{
    const int sw = 11, sh = 9;
    const auto texels = mirror_symmetric(sw, sh);
    auto source = test::make_texture(sw, sh, texels);
    for (int mode : {CLVA_Bilinear, CLVA_Bicubic, CLVA_BoxAverage}) {
        for (auto [dw, dh] : {std::pair{6, 5}, std::pair{23, 19}, std::pair{sw, sh}, std::pair{1, 1}}) {
            auto destination = TextureHolder::Make(test::queue(), test::desc_2d(dw, dh));
            ResampleKernel(test::queue(), source, destination, mode, false, "").process();
            const auto result = test::read(destination);
            SCOPED_TRACE("mode " + std::to_string(mode) + " to " + std::to_string(dw) + "x" + std::to_string(dh));
            // Texels are stored row by row, four floats per texel.
            auto at = [&](int x, int y, int c) { return result[(static_cast<size_t>(y) * dw + x) * 4 + c]; };
            for (int y = 0; y < dh; ++y)
                for (int x = 0; x < dw; ++x)
                    for (int c = 0; c < 4; ++c) {
                        // Compares each texel with its left-right and its top-bottom mirror. A
                        // resample that shifted the picture by any fraction of a texel would break
                        // these equalities.
                        ASSERT_NEAR(at(x, y, c), at(dw - 1 - x, y, c), 1e-5f) << x << "," << y;
                        ASSERT_NEAR(at(x, y, c), at(x, dh - 1 - y, c), 1e-5f) << x << "," << y;
                    }
            // dw == sw holds only for the {sw, sh} pair, so this is the 11 × 9 to 11 × 9 case.
            if (mode == CLVA_Bilinear && dw == sw) {
                EXPECT_EQ(result, texels);
            }
        }
    }
}

// One-texel extents would divide by zero in the texel coordinates; they take the source's middle.
TEST(PassKernel, OneTexelExtentsStayFinite)
{
    const auto texels = test::pattern(5, 4);
    auto source = test::make_texture(5, 4, texels);
    // A 1 × 3 destination has dw − 1 = 0 under x, so its single column must take the source's
    // middle instead of dividing by zero.
    auto column = TextureHolder::Make(test::queue(), test::desc_2d(1, 3));
    PassKernel(test::queue(), source, column, false, "").process();
    expect_near(test::read(column), test::resample(texels, 5, 4, 1, 3), 1e-5f);

    // From one source texel, every destination texel must be that texel, so channel c equals 0.25
    // × (c + 1).
    auto single = test::make_texture(1, 1, {0.25f, 0.5f, 0.75f, 1.0f});
    auto wide = TextureHolder::Make(test::queue(), test::desc_2d(3, 2));
    PassKernel(test::queue(), single, wide, false, "").process();
    for (size_t i = 0; i < 6; ++i)
        for (size_t c = 0; c < 4; ++c) ASSERT_FLOAT_EQ(test::read(wide)[i * 4 + c], 0.25f * (c + 1));
}

TEST(Kernel, ArgumentOrderFollowsTheTexturesThatAreSet)
{
    // A source and no destination: source at 0, parameters from 1, the source's size.
    auto texels = test::pattern(5, 3);
    auto source = test::make_texture(5, 3, texels);
    auto out = MemoryHolder::Make(test::queue(), nullptr, 15 * sizeof(float));
    // The kernel is given a source and no destination. The hook adds the output buffer at index 1
    // and returns an empty Size, so the launch size is left to the texture.
    Kernel reader(test::queue(), "kernel_test_source_to_buffer", source, nullptr, false, "");
    reader.encode_hook = [&](CommandEncoder& e) {
        e.set(out, 1);
        return CommandEncoder::Size{};
    };
    reader.process();
    auto bytes = test::read(out);
    const float* red = reinterpret_cast<const float*>(bytes.data());
    // 15 = 5 × 3 texels. Each must receive its texel's red value, the first of every four pattern
    // floats.
    for (size_t i = 0; i < 15; ++i) ASSERT_EQ(red[i], texels[i * 4]);

    // A destination and no source: destination at 0, parameters from 1.
    auto destination = TextureHolder::Make(test::queue(), test::desc_2d(3, 2));
    Kernel fill(test::queue(), "kernel_test_fill", nullptr, destination, false, "");
    fill.encode_hook = [](CommandEncoder& e) {
        e.set(float4{1.0f, 2.0f, 3.0f, 4.0f}, 1);
        return CommandEncoder::Size{};
    };
    fill.process();
    auto filled = test::read(destination);
    // Every texel gets the float4 1, 2, 3, 4, so float i must hold i % 4 + 1.
    for (size_t i = 0; i < filled.size(); ++i) ASSERT_EQ(filled[i], static_cast<float>(i % 4 + 1));
}

namespace {
// With no textures, the kernel's arguments and launch size come only from overriding setup and
// get_encoder_size.
struct IdsKernel : Kernel {
    IdsKernel(std::shared_ptr<MemoryHolder> out) : Kernel(test::queue(), "kernel_test_ids", nullptr, nullptr, false, ""), out(std::move(out)) {}
    void setup(CommandEncoder& e) override
    {
        e.set(out, 0);
        e.set(int32_t{13}, 1);
        e.set(int32_t{3}, 2);
    }
    // 13 × 3 × 1 = 39 items, matching the 39 uint32 slots of the output buffer.
    CommandEncoder::Size get_encoder_size() override { return {13, 3, 1}; }
    std::shared_ptr<MemoryHolder> out;
};
} // namespace

TEST(Kernel, WithoutTexturesTheKernelGivesTheSize)
{
    // With no texture and no get_encoder_size override, process has no size to launch with and
    // throws, naming the kernel.
    Kernel plain(test::queue(), "kernel_test_fill", nullptr, nullptr, false, "");
    try {
        plain.process();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "get_encoder_size must be defined for kernel: kernel_test_fill");
    }

    auto out = MemoryHolder::Make(test::queue(), nullptr, 39 * sizeof(uint32_t));
    IdsKernel(out).process();
    auto bytes = test::read(out);
    const uint32_t* ids = reinterpret_cast<const uint32_t*>(bytes.data());
    // Slot i must hold i + 1, so a slot left at 0 would point to an item that never ran.
    for (uint32_t i = 0; i < 39; ++i) ASSERT_EQ(ids[i], i + 1);
}

// Negative coordinates reflect about texel 0 (−1 reads 1, −2 reads 2). Coordinates at the size
// land on the last texel: x = 4 on a width of 4 reads 3, and y = 3 on a height of 3 reads 2.
TEST(DeviceLibrary, IntegerReadsMirrorAndCoordinatesHitTheEnds)
{
    auto texels = test::pattern(4, 3);
    auto source = test::make_texture(4, 3, texels);
    auto out = MemoryHolder::Make(test::queue(), nullptr, 4 * sizeof(float));
    const struct {
        int x, y, ex, ey;
    } cases[] = {{-1, 0, 1, 0}, {4, 0, 3, 0}, {2, -2, 2, 2}, {1, 3, 1, 2}};
    for (const auto& c : cases) {
        Kernel read_at(test::queue(), "kernel_test_read_at", source, nullptr, false, "");
        read_at.encode_hook = [&](CommandEncoder& e) {
            e.set(out, 1);
            e.set(int32_t{c.x}, 2);
            e.set(int32_t{c.y}, 3);
            return CommandEncoder::Size{};
        };
        read_at.process();
        auto bytes = test::read(out);
        const float* t = reinterpret_cast<const float*>(bytes.data());
        // The expected texel (ex, ey) of the 4-wide pattern starts at float (ey × 4 + ex) × 4.
        for (int k = 0; k < 4; ++k) ASSERT_EQ(t[k], texels[(c.ey * 4 + c.ex) * 4 + k]) << c.x << "," << c.y;
    }

    // Coordinates of the first and last texel, and the hash-based random value.
    auto values = MemoryHolder::Make(test::queue(), nullptr, 2 * 9 * sizeof(float));
    Function probe(test::queue(), "kernel_test_coords_random", false, "");
    probe.execute([&](CommandEncoder& e) {
        e.set(values, 0);
        e.set(int32_t{9}, 1);
        return CommandEncoder::Size{9, 1, 1};
    });
    auto bytes = test::read(values);
    const float* v = reinterpret_cast<const float*>(bytes.data());
    EXPECT_EQ(v[0], 0.0f);
    // v[16] is item 8's coordinate, the last of the nine, so the coordinates span 0 to 1
    // inclusive.
    EXPECT_EQ(v[16], 1.0f);
    // A CPU copy of the bit-mixing hash the device result is checked against. It hashes the float
    // bits of y first and folds that into the hash of x's bits.
    auto hash = [](uint32_t x) {
        x += x << 10; x ^= x >> 6; x += x << 3; x ^= x >> 11; x += x << 15;
        return x;
    };
    for (int i = 0; i < 9; ++i) {
        float fx = static_cast<float>(i), fy = 0.5f;
        uint32_t bx, by;
        std::memcpy(&bx, &fx, 4);
        std::memcpy(&by, &fy, 4);
        // Keeps the low 23 bits as a mantissa under the exponent of 1.0, giving an IEEE 754 float
        // in [1, 2). Subtracting 1 maps it to [0, 1).
        uint32_t m = (hash(bx ^ hash(by)) & 0x007FFFFFu) | 0x3F800000u;
        float expected;
        std::memcpy(&expected, &m, 4);
        ASSERT_EQ(v[2 * i + 1], expected - 1.0f);
    }
}

// Buffer filters clamp every tap to the edge, so positions near the first texel stay on it.
TEST(DeviceLibrary, ChannelFiltersClampEachTapToTheEdge)
{
    const int w = 5, h = 4;
    std::vector<float> channel(w * h);
    // Channel values are irregular, so a tap taken from the wrong texel changes the result.
    for (int i = 0; i < w * h; ++i) channel[i] = static_cast<float>(i * i % 7) + 0.25f * i;
    auto at = [&](int x, int y) { return channel[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)]; };
    // Texel centres sit at half-integers, so 0.5 is subtracted first. For x = 0.1 this gives u =
    // −1 and fx = 0.6, and at() clamps both taps to texel 0, so the sample stays on the first
    // texel.
    auto bilinear_ref = [&](float x, float y) {
        x -= 0.5f;
        y -= 0.5f;
        const int u = static_cast<int>(std::floor(x)), v = static_cast<int>(std::floor(y));
        const float fx = x - std::floor(x), fy = y - std::floor(y);
        const float top = at(u, v) + fx * (at(u + 1, v) - at(u, v));
        const float bottom = at(u, v + 1) + fx * (at(u + 1, v + 1) - at(u, v + 1));
        return top + fy * (bottom - top);
    };
    // Sixteen taps from u − 1 to u + 2 in each axis, weighted by the shared B-spline weights and
    // clamped to the edge like the bilinear taps.
    auto bicubic_ref = [&](float x, float y) {
        const auto wt = test::bspline_weight;
        x -= 0.5f;
        y -= 0.5f;
        const int u = static_cast<int>(std::floor(x)), v = static_cast<int>(std::floor(y));
        const float fx = x - std::floor(x), fy = y - std::floor(y);
        float r = 0.0f;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) r += at(u - 1 + i, v - 1 + j) * wt(i, fx) * wt(j, fy);
        return r;
    };
    // Five (x, y) positions. The first lies before the first centre (0.5, 0.5), and 4.9, 3.9 lies
    // beyond the last centre (4.5, 3.5).
    const std::vector<float> xy = {0.1f, 0.2f, 0.25f, 3.7f, 2.6f, 1.4f, 4.9f, 3.9f, 4.3f, 0.0f};
    const int count = static_cast<int>(xy.size() / 2);
    auto channel_buffer = MemoryHolder::Make(test::queue(), channel.data(), channel.size() * sizeof(float));
    auto xy_buffer = MemoryHolder::Make(test::queue(), xy.data(), xy.size() * sizeof(float));
    auto out = MemoryHolder::Make(test::queue(), nullptr, xy.size() * sizeof(float));
    Function probe(test::queue(), "kernel_test_channel_samples", false, "");
    probe.execute([&](CommandEncoder& e) {
        e.set(channel_buffer, 0);
        e.set(int32_t{w}, 1);
        e.set(int32_t{h}, 2);
        e.set(xy_buffer, 3);
        e.set(out, 4);
        e.set(int32_t{count}, 5);
        // One item per position. Each writes two floats, the bilinear sample and then the bicubic
        // one.
        return CommandEncoder::Size{static_cast<size_t>(count), 1, 1};
    });
    auto bytes = test::read(out);
    const float* v = reinterpret_cast<const float*>(bytes.data());
    for (int i = 0; i < count; ++i) {
        EXPECT_NEAR(v[2 * i], bilinear_ref(xy[2 * i], xy[2 * i + 1]), 1e-5f) << "bilinear at " << i;
        EXPECT_NEAR(v[2 * i + 1], bicubic_ref(xy[2 * i], xy[2 * i + 1]), 1e-5f) << "bicubic at " << i;
    }
}

// No kernel is kept for a name the program does not define: every function of it asks again, and
// fails the same way, with the code and the device.
TEST(Function, MissingKernelFailsEveryTimeItIsAskedFor)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            Function f(test::queue(), "kernel_not_in_program", false, "");
            ADD_FAILURE() << "attempt " << attempt << " made a function";
        } catch (const std::runtime_error& e) {
            // device_named() follows the code directly, so the message ends with the queue's
            // device and platform.
            EXPECT_EQ(e.what(), "Unable to create kernel for: kernel_not_in_program error code: " +
                                    std::to_string(CL_INVALID_KERNEL_NAME) + test::device_named());
        }
    }
}

TEST(Function, NamedProgramsAreFoundAmongTheProcessSymbols)
{
    auto out = MemoryHolder::Make(test::queue(), nullptr, 4 * sizeof(uint32_t));
    Function named(test::queue(), "kernel_test_named", true, "celluvia_test_named.cl");
    // The library path given at construction is reported unchanged.
    EXPECT_EQ(named.get_library_path(), "celluvia_test_named.cl");
    named.execute([&](CommandEncoder& e) {
        e.set(out, 0);
        return CommandEncoder::Size{4, 1, 1};
    });
    auto bytes = test::read(out);
    // Only the fourth of the four uint32 slots is checked, and it must hold 7.
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(bytes.data())[3], 7u);

    try {
        // An unknown embedded path throws, naming the path and the reason. A 20000-character name
        // also throws.
        opencl::get_embedded_source("no/such.cl");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "could not find embedded opencl code for 'no/such.cl' error: kernel source is not found");
    }
    EXPECT_THROW(opencl::get_embedded_source(std::string(20000, 'a')), std::runtime_error);
}

TEST(Function, FailedBuildIsLoggedAndNamesTheKernel)
{
    try {
        // The program in that file does not build, so the constructor throws. The message names
        // the file and the kernel, then begins the build log on a new line with '['.
        Function broken(test::queue(), "kernel_test_broken", false, "celluvia_test_broken.cl");
        FAIL();
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("Unable to build OpenCL program from: 'celluvia_test_broken.cl' on: "
                                     "kernel_test_broken: \n["))
            << text;
        // The code, the device it failed on and its platform come after the build log.
        EXPECT_TRUE(text.ends_with(" error code: " + std::to_string(CL_BUILD_PROGRAM_FAILURE) + test::device_named()))
            << text;
    }
    std::ifstream log(log_file_path());
    std::string line, all;
    while (std::getline(log, line)) all += line + "\n";
    // The log line carries the build error code, where −11 is OpenCL's CL_BUILD_PROGRAM_FAILURE.
    EXPECT_NE(all.find("OpenCL Function build Error[-11]: "), std::string::npos);
}

// Global extents are the size rounded up to whole groups only: no launch doubles a frame's items.
TEST(LaunchGeometry, WholeGroupsOverTheSizeAndNoMore)
{
    // Each case gives a size, a preferred group multiple and the kernel's item limit, and expects
    // the dimensions, global extents and group shape. For 1921 × 1081 in 8 × 8 groups the extents
    // round up to 241 × 8 = 1928 and 136 × 8 = 1088. For 9 × 3 the groups are 8 × 1, so only the
    // width rounds up, to 16. For 33³ the third axis stays 33, ungrouped.
    const struct {
        CommandEncoder::Size size;
        size_t preferred, max_items;
        cl_uint dimensions;
        size_t global[3];
        size_t local[2];
    } cases[] = {
        {{1920, 1080, 1}, 8, 4096, 2, {1920, 1080, 1}, {8, 8}},
        {{3840, 2160, 1}, 8, 4096, 2, {3840, 2160, 1}, {8, 8}},
        {{1921, 1081, 1}, 8, 4096, 2, {1928, 1088, 1}, {8, 8}},
        {{1920, 1080, 1}, 32, 1024, 2, {1920, 1080, 1}, {32, 2}},
        {{1920, 1080, 1}, 64, 256, 2, {1920, 1080, 1}, {64, 1}},
        {{1920, 1080, 1}, 8, 16, 2, {1920, 1080, 1}, {8, 2}},
        {{1920, 1080, 1}, 32, 16, 2, {1920, 1080, 1}, {16, 1}},
        {{16, 16, 1}, 32, 4096, 2, {16, 16, 1}, {1, 2}},
        {{33, 33, 33}, 8, 4096, 3, {40, 40, 33}, {8, 8}},
        {{256, 1, 1}, 8, 4096, 2, {256, 1, 1}, {8, 1}},
        {{1, 7, 1}, 8, 4096, 2, {1, 7, 1}, {1, 1}},
        {{7, 1, 1}, 8, 4096, 2, {7, 1, 1}, {1, 1}},
        {{9, 3, 1}, 8, 4096, 2, {16, 3, 1}, {8, 1}},
        {{120, 1080, 1}, 8, 4096, 2, {120, 1080, 1}, {8, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width << "x" << c.size.height << "x" << c.size.depth << " multiple "
                                        << c.preferred << " limit " << c.max_items);
        auto g = opencl::launch_geometry(c.size, c.preferred, c.max_items);
        EXPECT_EQ(g.dimensions, c.dimensions);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(g.global[i], c.global[i]) << "axis " << i;
        EXPECT_EQ(g.local[0], c.local[0]);
        EXPECT_EQ(g.local[1], c.local[1]);
        // The third axis is never grouped: local[2] is 1 in every case.
        EXPECT_EQ(g.local[2], 1u);
    }
    // Without a kernel limit the group keeps its shape.
    const auto g = opencl::launch_geometry({1920, 1080, 1}, 8);
    // With the preferred multiple 8 and no limit, the group stays 64 items.
    EXPECT_EQ(g.local[0] * g.local[1], 64u);
}

namespace {
// Hands its size to the kernel as three ints and launches over exactly that size. The counts
// buffer must hold one counter per texel plus one more after them.
struct CountItemsKernel : Kernel {
    CountItemsKernel(std::shared_ptr<MemoryHolder> counts, CommandEncoder::Size size)
        : Kernel(test::queue(), "kernel_test_count_items", nullptr, nullptr, true, ""), counts(std::move(counts)),
          size(size)
    {
    }
    void setup(CommandEncoder& e) override
    {
        e.set(counts, 0);
        e.set(static_cast<int32_t>(size.width), 1);
        e.set(static_cast<int32_t>(size.height), 2);
        e.set(static_cast<int32_t>(size.depth), 3);
    }
    CommandEncoder::Size get_encoder_size() override { return size; }
    std::shared_ptr<MemoryHolder> counts;
    CommandEncoder::Size size;
};
} // namespace

// A real launch over odd sizes runs every texel's item exactly once, and the items beyond the size
// are fewer than a group's width per row (the old power-of-two extents ran 4096 x 2048 for 1921 x 1081).
TEST(LaunchGeometry, OddSizesRunEveryTexelOnceAndFewItemsBeyond)
{
    for (const CommandEncoder::Size size : {CommandEncoder::Size{1921, 1081, 1}, CommandEncoder::Size{1, 7, 1},
                                            CommandEncoder::Size{7, 1, 1}, CommandEncoder::Size{1, 1, 1},
                                            CommandEncoder::Size{17, 9, 5}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << "x" << size.depth);
        const size_t texels = size.width * size.height * size.depth;
        // texels + 1 zeros: a counter for each texel, then a final counter read as the number of
        // items that fell outside the size.
        const std::vector<uint32_t> zeros(texels + 1, 0u);
        auto counts = MemoryHolder::Make(test::queue(), zeros.data(), zeros.size() * sizeof(uint32_t));
        CountItemsKernel(counts, size).process();
        const auto bytes = test::read(counts);
        const uint32_t* n = reinterpret_cast<const uint32_t*>(bytes.data());
        size_t wrong = 0;
        for (size_t i = 0; i < texels; ++i) wrong += n[i] != 1u;
        EXPECT_EQ(wrong, 0u) << "texels not run exactly once";
        // Whole groups of at most 64 items: fewer than 64 extra items a row, and extra rows only in
        // the last group of each column (a generous bound that power-of-two extents break).
        EXPECT_LT(n[texels], 64u * size.height * size.depth + 64u * size.width * size.depth);
        // Sizes under 8 in both axes get groups that fit exactly, as 1 × 7 and 7 × 1 do in the
        // geometry cases, so no item may fall outside.
        if (size.width < 8 && size.height < 8) {
            EXPECT_EQ(n[texels], 0u);
        }
    }
}

// Library kernels over odd frame sizes: the pass writes every texel of its destination, the last
// column and row included; the channel split fills a buffer longer than its size and leaves the rest
// untouched (an item past a row's end would write into the next row, past the last row beyond it).
TEST(LaunchGeometry, LibraryKernelsCoverOddSizesAndWriteNothingBeyond)
{
    for (const auto& [w, h] : {std::pair<size_t, size_t>{1921, 1081}, {1, 7}, {7, 1}, {9, 9}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const auto texels = test::pattern(w, h);
        auto source = test::make_texture(w, h, texels);
        auto destination = TextureHolder::Make(test::queue(), test::desc_2d(w, h));
        PassKernel(test::queue(), source, destination, true, "").process();
        const auto copied = test::read(destination);
        ASSERT_EQ(copied.size(), texels.size());
        size_t wrong = 0;
        for (size_t i = 0; i < texels.size(); ++i) wrong += copied[i] != texels[i];
        EXPECT_EQ(wrong, 0u) << "texels the pass missed";

        // 4096 floats marked −7 after the w × h channel values catch any write beyond the last
        // row.
        const size_t spare = 4096;
        const std::vector<float> marked(w * h + spare, -7.0f);
        auto channel = MemoryHolder::Make(test::queue(), marked.data(), marked.size() * sizeof(float));
        Kernel split(test::queue(), "image_to_one_channel", source, nullptr, true, "");
        split.encode_hook = [&](CommandEncoder& e) {
            e.set(channel, 1);
            e.set(static_cast<int32_t>(w), 2);
            e.set(static_cast<int32_t>(h), 3);
            e.set(int32_t{1}, 4);
            e.set(1.0f, 5);
            e.set(0.0f, 6);
            e.set(uint32_t{0}, 7);
            e.set(uint32_t{0}, 8);
            e.set(uint32_t{0}, 9);
            return CommandEncoder::Size{};
        };
        split.process();
        const auto bytes = test::read(channel);
        const float* green = reinterpret_cast<const float*>(bytes.data());
        wrong = 0;
        // The expected value for texel i is the pattern's second float, texels[i × 4 + 1].
        for (size_t i = 0; i < w * h; ++i) wrong += green[i] != texels[i * 4 + 1];
        EXPECT_EQ(wrong, 0u) << "texels the split missed or overwrote";
        size_t touched = 0;
        for (size_t i = w * h; i < marked.size(); ++i) touched += green[i] != -7.0f;
        EXPECT_EQ(touched, 0u) << "floats written beyond the size";
    }
}

namespace {
// Exposes the cl_kernel that a Function holds through function_, so tests can compare kernel
// identity.
struct KernelProbe : Function {
    using Function::Function;
    cl_kernel kernel() const { return function_->kernel_; }
};
} // namespace

// Kernel objects belong to a context and device: every queue of the context shares them, another
// context has its own.
TEST(Function, KernelObjectsAreSharedPerContext)
{
    KernelProbe a(test::queue(), "kernel_celluvia_pass", false, "");
    KernelProbe b(test::queue(), "kernel_celluvia_pass", false, "");
    // Two functions of the same name on the same queue must hold the same cl_kernel.
    EXPECT_EQ(a.kernel(), b.kernel());

    opencl::Context context(test::queue());
    cl_int result = CL_SUCCESS;
    // A second queue on the same context and device must still reach the first kernel object.
    cl_command_queue other = clCreateCommandQueue(context.get_command_context(), context.get_device(), 0, &result);
    ASSERT_EQ(result, CL_SUCCESS);
    {
        KernelProbe c(other, "kernel_celluvia_pass", false, "");
        EXPECT_EQ(c.kernel(), a.kernel());
    }
    // The extra queues and the context are released by hand, after the probes that use them have
    // gone out of scope.
    clReleaseCommandQueue(other);

    cl_device_id device = context.get_device();
    cl_context fresh = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &result);
    ASSERT_EQ(result, CL_SUCCESS);
    cl_command_queue elsewhere = clCreateCommandQueue(fresh, device, 0, &result);
    ASSERT_EQ(result, CL_SUCCESS);
    {
        KernelProbe d(elsewhere, "kernel_celluvia_pass", false, "");
        EXPECT_NE(d.kernel(), a.kernel());
    }
    clReleaseCommandQueue(elsewhere);
    clReleaseContext(fresh);
}

// A gate on the queue holds the kernel back: only a waiting launch blocks until it has run.
TEST(Function, OnlyAWaitingLaunchReturnsAfterTheKernel)
{
    opencl::Context context(test::queue());
    auto out = MemoryHolder::Make(test::queue(), nullptr, 39 * sizeof(uint32_t));
    auto launch = [&](Function& f) {
        f.execute([&](CommandEncoder& e) {
            e.set(out, 0);
            e.set(int32_t{13}, 1);
            e.set(int32_t{3}, 2);
            return CommandEncoder::Size{13, 3, 1};
        });
    };
    cl_int result = CL_SUCCESS;
    // The user event stays incomplete until it is set. The barrier makes every later command on
    // the shared queue wait for it, so neither launch can run before the gate opens.
    cl_event gate = clCreateUserEvent(context.get_command_context(), &result);
    ASSERT_EQ(result, CL_SUCCESS);
    ASSERT_EQ(clEnqueueBarrierWithWaitList(test::shared_queue(), 1, &gate, nullptr), CL_SUCCESS);

    Function quick(test::queue(), "kernel_test_ids", false, "");
    launch(quick); // returns although the gate holds the kernel

    std::atomic<bool> returned{false};
    // The waiting launch runs on its own thread because it must block while the main thread still
    // has to open the gate.
    std::thread waiting([&] {
        Function patient(test::queue(), "kernel_test_ids", true, "");
        launch(patient);
        returned = true;
    });
    // 100 ms gives the thread time to return if it were not blocked. This check can only catch a
    // launch that returns too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());
    // Opening the gate lets the queued kernels run, which lets the waiting launch return so the
    // join can finish.
    clSetUserEventStatus(gate, CL_COMPLETE);
    waiting.join();
    EXPECT_TRUE(returned.load());
    clReleaseEvent(gate);
}

TEST(PassKernel, HalfFloatTexturesKeepValuesToHalfPrecision)
{
    auto texels = test::pattern(6, 5);
    auto source = test::make_texture(6, 5, texels);
    auto half = TextureHolder::Make(test::queue(), test::desc_2d(6, 5, TextureDesc::float16));
    auto back = TextureHolder::Make(test::queue(), test::desc_2d(6, 5));
    PassKernel(test::queue(), source, half, false, "").process();
    PassKernel(test::queue(), half, back, false, "").process();
    // Pattern values stay below 1.75, where half floats are spaced about 0.001 apart. Rounding
    // therefore stays within about 0.0005, inside the 1e-3 tolerance.
    expect_near(test::read(back), texels, 1e-3f);
    // 6 × 5 texels × 4 channels × 2 bytes per half float = 240 bytes.
    EXPECT_EQ(half->get_length(), 6u * 5u * 4u * 2u);
}
