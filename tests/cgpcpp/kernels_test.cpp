// Functions, kernels and the library's pass and resample kernels, against CPU references.
#include "gpu_test_support.hpp"
#include "opencl/Function.hpp"
#include "celluvia/log.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <fstream>

using namespace celluvia;

namespace {

using Texel = std::array<float, 4>;

struct Image {
    int width, height;
    std::vector<float> texels;
    Texel at(int x, int y) const
    {
        // Integer reads of 2D images mirror outside the image.
        if (x < 0) x = -x;
        if (x >= width) x = 2 * width - x - 1;
        if (y < 0) y = -y;
        if (y >= height) y = 2 * height - y - 1;
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        const float* p = &texels[(static_cast<size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

Texel mix(const Texel& a, const Texel& b, float t)
{
    Texel r;
    for (int i = 0; i < 4; ++i) r[i] = a[i] + t * (b[i] - a[i]);
    return r;
}

Texel bilinear(const Image& s, float x, float y)
{
    x -= 0.5f;
    y -= 0.5f;
    const int u = static_cast<int>(std::floor(x)), v = static_cast<int>(std::floor(y));
    const float fx = x - std::floor(x), fy = y - std::floor(y);
    return mix(mix(s.at(u, v), s.at(u + 1, v), fx), mix(s.at(u, v + 1), s.at(u + 1, v + 1), fx), fy);
}

Texel bicubic(const Image& s, float x, float y)
{
    auto w = [](int i, float a) {
        switch (i) {
        case 0: return (-a * a * a + 3 * a * a - 3 * a + 1) / 6;
        case 1: return (3 * a * a * a - 6 * a * a + 4) / 6;
        case 2: return (-3 * a * a * a + 3 * a * a + 3 * a + 1) / 6;
        default: return a * a * a / 6;
        }
    };
    x -= 0.5f;
    y -= 0.5f;
    const int u = static_cast<int>(std::floor(x)), v = static_cast<int>(std::floor(y));
    const float fx = x - std::floor(x), fy = y - std::floor(y);
    Texel r{};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            Texel t = s.at(u - 1 + i, v - 1 + j);
            for (int c = 0; c < 4; ++c) r[c] += t[c] * w(i, fx) * w(j, fy);
        }
    return r;
}

Texel box(const Image& s, float x, float y)
{
    const int u = static_cast<int>(std::floor(x - 0.5f)), v = static_cast<int>(std::floor(y - 0.5f));
    Texel r{0, 0, 0, 1};
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            Texel t = s.at(u + i, v + j);
            for (int c = 0; c < 3; ++c) r[c] += t[c] / 9.0f;
        }
    return r;
}

std::vector<float> resample(const Image& s, int dw, int dh, Texel (*filter)(const Image&, float, float))
{
    std::vector<float> out;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            const float px = dw > 1 ? static_cast<float>(x) / (dw - 1) * (s.width - 1) : 0.0f;
            const float py = dh > 1 ? static_cast<float>(y) / (dh - 1) * (s.height - 1) : 0.0f;
            Texel t = filter(s, px, py);
            out.insert(out.end(), t.begin(), t.end());
        }
    return out;
}

void expect_near(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], tolerance) << "at " << i;
}

} // namespace

TEST(PassKernel, CopiesExactlyAtEqualSizes)
{
    auto texels = test::pattern(7, 5);
    auto source = test::make_texture(7, 5, texels);
    auto destination = TextureHolder::Make(test::queue(), test::desc_2d(7, 5));
    PassKernel(test::queue(), source, destination, false, "").process();
    EXPECT_EQ(test::read(destination), texels);
}

// Destination texel x reads the source bilinearly at the image coordinate x / (dw - 1) * (sw - 1),
// where texel centres lie at i + 0.5: the corner texels do not land on the source's corner texels.
TEST(PassKernel, ResamplesBilinearlyAtTheIndexScaledPosition)
{
    Image s{9, 7, test::pattern(9, 7)};
    auto source = test::make_texture(9, 7, s.texels);
    auto destination = TextureHolder::Make(test::queue(), test::desc_2d(4, 3));
    PassKernel(test::queue(), source, destination, false, "").process();
    expect_near(test::read(destination), resample(s, 4, 3, bilinear), 1e-5f);
}

TEST(ResampleKernel, MatchesTheReferenceFilters)
{
    const struct {
        int mode;
        const char* name;
        Texel (*filter)(const Image&, float, float);
    } modes[] = {{CLVA_Bilinear, "kernel_bilinear", bilinear},
                 {CLVA_Bicubic, "kernel_bicubic", bicubic},
                 {CLVA_BoxAverage, "kernel_box_average", box}};
    const struct {
        int sw, sh, dw, dh;
    } sizes[] = {{9, 7, 5, 4}, {5, 4, 9, 7}, {6, 6, 6, 6}};
    for (const auto& m : modes) {
        for (const auto& z : sizes) {
            Image s{z.sw, z.sh, test::pattern(z.sw, z.sh, 1, 0.5f)};
            auto source = test::make_texture(z.sw, z.sh, s.texels);
            auto destination = TextureHolder::Make(test::queue(), test::desc_2d(z.dw, z.dh));
            ResampleKernel kernel(test::queue(), source, destination, m.mode, false, "");
            EXPECT_EQ(kernel.get_kernel_name(), m.name);
            kernel.process();
            SCOPED_TRACE(std::string(m.name) + " " + std::to_string(z.sw) + "->" + std::to_string(z.dw));
            expect_near(test::read(destination), resample(s, z.dw, z.dh, m.filter), 1e-5f);
        }
    }
    EXPECT_THROW(ResampleKernel(test::queue(), nullptr, nullptr, 3, false, ""), std::runtime_error);
}

// One-texel extents would divide by zero in the texel coordinates; they map to the first texel.
TEST(PassKernel, OneTexelExtentsStayFinite)
{
    Image s{5, 4, test::pattern(5, 4)};
    auto source = test::make_texture(5, 4, s.texels);
    auto column = TextureHolder::Make(test::queue(), test::desc_2d(1, 3));
    PassKernel(test::queue(), source, column, false, "").process();
    expect_near(test::read(column), resample(s, 1, 3, bilinear), 1e-5f);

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
    Kernel reader(test::queue(), "kernel_test_source_to_buffer", source, nullptr, false, "");
    reader.encode_hook = [&](CommandEncoder& e) {
        e.set(out, 1);
        return CommandEncoder::Size{};
    };
    reader.process();
    auto bytes = test::read(out);
    const float* red = reinterpret_cast<const float*>(bytes.data());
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
    for (size_t i = 0; i < filled.size(); ++i) ASSERT_EQ(filled[i], static_cast<float>(i % 4 + 1));
}

namespace {
struct IdsKernel : Kernel {
    IdsKernel(std::shared_ptr<MemoryHolder> out) : Kernel(test::queue(), "kernel_test_ids", nullptr, nullptr, false, ""), out(std::move(out)) {}
    void setup(CommandEncoder& e) override
    {
        e.set(out, 0);
        e.set(int32_t{13}, 1);
        e.set(int32_t{3}, 2);
    }
    CommandEncoder::Size get_encoder_size() override { return {13, 3, 1}; }
    std::shared_ptr<MemoryHolder> out;
};
} // namespace

TEST(Kernel, WithoutTexturesTheKernelGivesTheSize)
{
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
    for (uint32_t i = 0; i < 39; ++i) ASSERT_EQ(ids[i], i + 1);
}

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
    EXPECT_EQ(v[16], 1.0f);
    auto hash = [](uint32_t x) {
        x += x << 10; x ^= x >> 6; x += x << 3; x ^= x >> 11; x += x << 15;
        return x;
    };
    for (int i = 0; i < 9; ++i) {
        float fx = static_cast<float>(i), fy = 0.5f;
        uint32_t bx, by;
        std::memcpy(&bx, &fx, 4);
        std::memcpy(&by, &fy, 4);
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
    for (int i = 0; i < w * h; ++i) channel[i] = static_cast<float>(i * i % 7) + 0.25f * i;
    auto at = [&](int x, int y) { return channel[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)]; };
    auto bilinear_ref = [&](float x, float y) {
        x -= 0.5f;
        y -= 0.5f;
        const int u = static_cast<int>(std::floor(x)), v = static_cast<int>(std::floor(y));
        const float fx = x - std::floor(x), fy = y - std::floor(y);
        const float top = at(u, v) + fx * (at(u + 1, v) - at(u, v));
        const float bottom = at(u, v + 1) + fx * (at(u + 1, v + 1) - at(u, v + 1));
        return top + fy * (bottom - top);
    };
    auto bicubic_ref = [&](float x, float y) {
        auto wt = [](int i, float a) {
            switch (i) {
            case 0: return (-a * a * a + 3 * a * a - 3 * a + 1) / 6;
            case 1: return (3 * a * a * a - 6 * a * a + 4) / 6;
            case 2: return (-3 * a * a * a + 3 * a * a + 3 * a + 1) / 6;
            default: return a * a * a / 6;
            }
        };
        x -= 0.5f;
        y -= 0.5f;
        const int u = static_cast<int>(std::floor(x)), v = static_cast<int>(std::floor(y));
        const float fx = x - std::floor(x), fy = y - std::floor(y);
        float r = 0.0f;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) r += at(u - 1 + i, v - 1 + j) * wt(i, fx) * wt(j, fy);
        return r;
    };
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
        return CommandEncoder::Size{static_cast<size_t>(count), 1, 1};
    });
    auto bytes = test::read(out);
    const float* v = reinterpret_cast<const float*>(bytes.data());
    for (int i = 0; i < count; ++i) {
        EXPECT_NEAR(v[2 * i], bilinear_ref(xy[2 * i], xy[2 * i + 1]), 1e-5f) << "bilinear at " << i;
        EXPECT_NEAR(v[2 * i + 1], bicubic_ref(xy[2 * i], xy[2 * i + 1]), 1e-5f) << "bicubic at " << i;
    }
}

TEST(Function, MissingKernelFailsOnceThenAtItsFirstArgument)
{
    try {
        Function f(test::queue(), "kernel_not_in_program", false, "");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to create kernel for: kernel_not_in_program");
    }
    Function again(test::queue(), "kernel_not_in_program", false, "");
    try {
        again.execute([](CommandEncoder& e) {
            e.set(1.0f, 0);
            return CommandEncoder::Size{1, 1, 1};
        });
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to pass bytes to null kernel kernel_not_in_program");
    }
}

TEST(Function, NamedProgramsAreFoundAmongTheProcessSymbols)
{
    auto out = MemoryHolder::Make(test::queue(), nullptr, 4 * sizeof(uint32_t));
    Function named(test::queue(), "kernel_test_named", true, "celluvia_test_named.cl");
    EXPECT_EQ(named.get_library_path(), "celluvia_test_named.cl");
    named.execute([&](CommandEncoder& e) {
        e.set(out, 0);
        return CommandEncoder::Size{4, 1, 1};
    });
    auto bytes = test::read(out);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(bytes.data())[3], 7u);

    try {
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
        Function broken(test::queue(), "kernel_test_broken", false, "celluvia_test_broken.cl");
        FAIL();
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("Unable to build OpenCL program from: 'celluvia_test_broken.cl' on: "
                                     "kernel_test_broken: \n["))
            << text;
    }
    std::ifstream log(log_file_path());
    std::string line, all;
    while (std::getline(log, line)) all += line + "\n";
    EXPECT_NE(all.find("OpenCL Function build Error[-11]: "), std::string::npos);
}

TEST(LaunchGeometry, PowerOfTwoGlobalsAndThePreferredMultiple)
{
    const struct {
        CommandEncoder::Size size;
        size_t preferred;
        cl_uint dimensions;
        size_t global[3];
        size_t local_x;
    } cases[] = {
        {{1920, 1080, 1}, 32, 2, {2048, 2048, 1}, 32},
        {{16, 16, 1}, 32, 2, {16, 16, 1}, 1},
        {{33, 33, 33}, 32, 3, {64, 64, 64}, 32},
        {{256, 1, 1}, 32, 2, {256, 1, 1}, 32},
        {{1024, 768, 1}, 8, 2, {1024, 1024, 1}, 8},
        {{8, 8, 1}, 8, 2, {8, 8, 1}, 1},
        {{9, 3, 1}, 8, 2, {16, 4, 1}, 8},
    };
    for (const auto& c : cases) {
        auto g = opencl::launch_geometry(c.size, c.preferred);
        EXPECT_EQ(g.dimensions, c.dimensions);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(g.global[i], c.global[i]) << c.size.width << " axis " << i;
        EXPECT_EQ(g.local[0], c.local_x);
        EXPECT_EQ(g.local[1], 1u);
        EXPECT_EQ(g.local[2], 1u);
    }
}

namespace {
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
    EXPECT_EQ(a.kernel(), b.kernel());

    opencl::Context context(test::queue());
    cl_int result = CL_SUCCESS;
    cl_command_queue other = clCreateCommandQueue(context.get_command_context(), context.get_device(), 0, &result);
    ASSERT_EQ(result, CL_SUCCESS);
    {
        KernelProbe c(other, "kernel_celluvia_pass", false, "");
        EXPECT_EQ(c.kernel(), a.kernel());
    }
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
    cl_event gate = clCreateUserEvent(context.get_command_context(), &result);
    ASSERT_EQ(result, CL_SUCCESS);
    ASSERT_EQ(clEnqueueBarrierWithWaitList(test::shared_queue(), 1, &gate, nullptr), CL_SUCCESS);

    Function quick(test::queue(), "kernel_test_ids", false, "");
    launch(quick); // returns although the gate holds the kernel

    std::atomic<bool> returned{false};
    std::thread waiting([&] {
        Function patient(test::queue(), "kernel_test_ids", true, "");
        launch(patient);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());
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
    expect_near(test::read(back), texels, 1e-3f);
    EXPECT_EQ(half->get_length(), 6u * 5u * 4u * 2u);
}
