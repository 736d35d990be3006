/*
 * Runs the front-of-chain GPU kernels on small pixel rows through the GpuTest fixture and compares
 * each result with hand-worked values or a CPU reference. The fixture's transform helper builds a
 * StreamTransform for a space, direction and impact and hands it to run_on_row. The stream tests
 * cover the square-root and squaring gamma, the cineon table lookup and blend, and the identity
 * and refused-table paths. They also check how StreamLutCache keeps one upload per queue, stream
 * and direction and drops tables with their context. One test reruns itself with a fault library
 * preloaded so table creation can be made to fail. The rest build WBKernel, CameraExposureComp and
 * CameraProfileKernel from a State and check white balance against a double-precision reference,
 * exposure against stop scaling with clipping, and a profile-less exact copy.
 */
#include "chain_gpu_fixture.hpp"
#include "lut_reference.hpp"
#include "rerun_preloaded.hpp"

#include "processor/film_filter.hpp"
#include "processor/input_kernels.hpp"
#include "processor/stream_input.hpp"
#include "processor/stream_luts.hpp"
#include "processor/stream_transform.hpp"

#include "celluvia/gpu/device_store.hpp"
#include "celluvia/gpu/kernels/Enums.h"

#include <CL/cl.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace celluvia::test {
namespace {

class FrontKernels : public GpuTest {
protected:
    // Builds a one-off StreamTransform for the space and direction, with the table blended in at
    // impact (1 means full table), and returns run_on_row's output; the other constructor
    // arguments are null, false or empty in every test here.
    std::vector<float> transform(const StreamSpace& space, int32_t direction, const std::vector<float>& pixels,
                                 float impact = 1.0f)
    {
        StreamTransform kernel(queue, nullptr, nullptr, space, direction, impact, false, std::string());
        return run_on_row(kernel, pixels);
    }
};

TEST_F(FrontKernels, AppleGammaDecodesWithASquareRootAndEncodesBySquaring)
{
    // Entry 2 of the input list must be the apple_gamma space; the assertion stops the test if
    // that order changes.
    const StreamSpace apple = processor::ofx::StreamInputOfx(0, false, true).get(2);
    ASSERT_EQ(apple.id, "apple_gamma");
    // Inverse takes the square root of each colour channel (0.25→0.5, 0.81→0.9, 0.04→0.2), while
    // the negative -0.3 and every alpha come back as given.
    const auto in = transform(apple, CLVA_Inverse, pixel_row({{0.25f, -0.3f, 0.81f, 0.4f}, {1.0f, 0.0f, 0.04f, 0.9f}}));
    const float decoded[] = {0.5f, -0.3f, 0.9f, 0.4f, 1.0f, 0.0f, 0.2f, 0.9f};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_NEAR(in[i], decoded[i], 1e-5) << i;
    // Forward squares instead, 0.5→0.25 and 0.9→0.81, again leaving -0.3 and alpha 0.7 alone.
    const auto out = transform(apple, CLVA_Forward, pixel_row({{0.5f, -0.3f, 0.9f, 0.7f}}));
    const float encoded[] = {0.25f, -0.3f, 0.81f, 0.7f};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(out[i], encoded[i], 1e-5) << i;
}

TEST_F(FrontKernels, CineonPrintLogMapsGreyThroughTheInverseTable)
{
    // Three grey pixels at 0, 0.5 and 1, each with its own alpha so a swapped or altered alpha
    // shows up per pixel.
    const auto out = transform(processor::cineon_print_log(), CLVA_Inverse,
                               pixel_row({{0.0f, 0.0f, 0.0f, 0.5f}, {0.5f, 0.5f, 0.5f, 1.0f}, {1.0f, 1.0f, 1.0f, 0.25f}}));
    // Table outputs for grey 0, 0.5 and 1; every colour channel of a grey pixel must get the same
    // value.
    const float expected[] = {0.0929f, 0.5249f, 1.0f};
    const float alpha[] = {0.5f, 1.0f, 0.25f};
    for (size_t p = 0; p < 3; ++p) {
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(out[p * 4 + c], expected[p], 1e-4) << p;
        // Alpha is compared exactly, not within a tolerance.
        EXPECT_EQ(out[p * 4 + 3], alpha[p]);
    }
}

// The forward side reads its table at (c + 0.01) / 1.019, clamped; the inverse side at c.
TEST_F(FrontKernels, LutTransformMatchesACpuLookup)
{
    const StreamSpace& space = processor::cineon_print_log();
    std::vector<std::array<float, 4>> colours;
    // Values below 0 and above 1 exercise the clamps; -0.01 and 1.009 land on the forward table's
    // two ends, since (-0.01 + 0.01) / 1.019 = 0 and (1.009 + 0.01) / 1.019 = 1.
    for (float v : {-0.01f, 1.009f, -0.2f, 1.3f, 0.0f, 0.37f, 0.5f, 0.93f})
        colours.push_back({v, 0.6f * v + 0.1f, 1.0f - v, 0.5f});
    // A final pixel with alpha 1 lets the alpha check tell it apart from the others.
    colours.push_back({0.2f, 0.7f, 0.45f, 1.0f});
    const auto pixels = pixel_row(colours);
    for (int32_t direction : {CLVA_Forward, CLVA_Inverse}) {
        const bool forward = direction == CLVA_Forward;
        const auto& table = processor::stream_lut_table(processor::StreamLutKind::cineon, forward).values;
        for (float impact : {1.0f, 0.4f}) {
            const auto out = transform(space, direction, pixels, impact);
            for (size_t p = 0; p < colours.size(); ++p) {
                std::array<float, 3> at{};
                for (size_t c = 0; c < 3; ++c) {
                    // Index the table as the kernel does: forward shifts and scales the value,
                    // inverse uses it as is, and both are clamped to [0, 1].
                    const float v = forward ? (colours[p][c] + 0.01f) / 1.019f : colours[p][c];
                    at[c] = std::clamp(v, 0.0f, 1.0f);
                }
                // 65 is the node count per axis, the same width the cache test expects of an
                // uploaded table.
                const auto looked = lut_lookup(table, 65, at[0], at[1], at[2]);
                for (size_t c = 0; c < 3; ++c) {
                    // Blend rule: output = clamped input + (table − clamped input) × impact; for
                    // example input 0.5 and table 0.7 at impact 0.4 give 0.5 + 0.2 × 0.4 = 0.58.
                    const float base = std::clamp(colours[p][c], 0.0f, 1.0f);
                    EXPECT_NEAR(out[p * 4 + c], base + (looked[c] - base) * impact, 1e-5)
                        << "direction " << direction << " impact " << impact << " pixel " << p << " channel " << c;
                }
                // Expected alpha is 0.5 for every pixel but the last, which is 1.0; the two
                // boolean terms pick one of them.
                EXPECT_EQ(out[p * 4 + 3], 0.5f * (p + 1 < colours.size()) + 1.0f * (p + 1 == colours.size()));
            }
        }
    }
    // -0.01 reads node 0 and 1.009 reads node 64 of the forward table.
    const auto edges = transform(space, CLVA_Forward, pixel_row({{-0.01f, -0.01f, -0.01f, 1.0f}, {1.009f, 1.009f, 1.009f, 1.0f}}));
    // Node 0 must give 0 and node 64 must give 1.
    EXPECT_NEAR(edges[0], 0.0f, 1e-5);
    EXPECT_NEAR(edges[4], 1.0f, 1e-5);
}

// The default State's stream is marked identity with both LUT sides switched on over zero data:
// it must choose no table, or every frame turns black.
TEST_F(FrontKernels, StreamMarkedIdentityLeavesTheFrameAlone)
{
    const State defaults;
    ASSERT_TRUE(defaults.input.space.transform_lut.is_identity);
    ASSERT_TRUE(defaults.input.space.transform_lut.inverse.enabled);
    // No table is chosen for an identity-marked space even though its inverse side is enabled.
    EXPECT_EQ(stream_lut_side(defaults.input.space, CLVA_Inverse), nullptr);
    const auto pixels = pixel_row({{0.1f, 0.5f, 0.9f, 0.3f}, {0.0f, 1.0f, 0.25f, 1.0f}});
    // CLVA_None is included so all three direction values are shown to pass the frame through.
    for (int32_t direction : {CLVA_Forward, CLVA_Inverse, CLVA_None}) {
        const auto out = transform(defaults.input.space, direction, pixels);
        for (size_t i = 0; i < pixels.size(); ++i)
            EXPECT_NEAR(out[i], pixels[i], 1e-6) << direction << " " << i;
    }
}

// A State whose only enabled stages are the stream transforms gives in-range input back.
TEST_F(FrontKernels, ChainOfOnlyTheStreamTransformsKeepsTheFrame)
{
    State state;
    // With every include cleared and the input stage disabled, nothing but the stream transforms
    // is left to touch the pixels.
    state.input.enabled = false;
    state.film.include = state.expand.include = state.print_options.include = false;
    state.grain_options.include = state.halation_options.include = state.bloom_options.include = false;
    state.vignette_options.include = state.output.include = state.output.false_colors.include = false;
    state.input.ca_reduction.include = state.print_options.color_head.include = false;
    // The effect flag that switches the transforms on, with no kernel of its own built.
    state.grain_options.enabled = true;
    // A 13 × 7 RGBA frame; (i × 37) mod 101 / 100 keeps every value in [0, 1] while varying it
    // from channel to channel.
    std::vector<float> pixels(13 * 7 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = float((i * 37) % 101) / 100.0f;
    auto source = make_texture(13, 7, &pixels);
    auto destination = make_texture(13, 7);
    processor::Film film(queue, state, nullptr, nullptr, false, std::string());
    film.set_source(source);
    film.set_destination(destination);
    // The chain reads the source texture and writes the destination in this one call.
    film.process();
    const auto out = read_texture(destination);
    for (size_t i = 0; i < pixels.size(); ++i)
        ASSERT_NEAR(out[i], pixels[i], 1e-6) << i;
}

// Without a table from the cache the kernel binds the placeholder and switches the LUT off; it
// never runs with the table a previous launch left bound.
TEST_F(FrontKernels, RefusedTableIsNotReplacedByThePreviousOne)
{
    const auto pixels = pixel_row({{0.2f, 0.5f, 0.8f, 1.0f}});
    // Run the real cineon table first, which leaves it bound, and check it moves 0.2 by more than
    // 0.05; otherwise an unchanged result below could not tell a switched-off table from this one.
    const auto lut = transform(processor::cineon_print_log(), CLVA_Inverse, pixels);
    EXPECT_GT(std::abs(lut[0] - 0.2f), 0.05f);

    // Three channels would be read as four: the upload is refused.
    StreamSpace three = processor::cineon_print_log();
    three.id = "three_channels";
    three.transform_lut.inverse.channels = 3;
    // The cache refuses a table declared with three channels.
    EXPECT_EQ(StreamLutCache::instance().get(queue, three, CLVA_Inverse), nullptr);
    StreamSpace no_data = three;
    no_data.id = "no_data";
    no_data.transform_lut.inverse.channels = 4;
    no_data.transform_lut.inverse.data = nullptr;
    // It also refuses a four-channel table that has no data.
    EXPECT_EQ(StreamLutCache::instance().get(queue, no_data, CLVA_Inverse), nullptr);
    // Both refused spaces must hand the pixel back unchanged, so the table left bound by the
    // cineon run was not used.
    for (const StreamSpace& space : {three, no_data}) {
        const auto out = transform(space, CLVA_Inverse, pixels);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(out[i], pixels[i], 1e-6) << space.id;
    }
    // No LUT side for CLVA_None either.
    const auto none = transform(processor::cineon_print_log(), CLVA_None, pixels);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(none[i], pixels[i], 1e-6);
}

TEST_F(FrontKernels, StreamTablesAreUploadedOncePerQueueStreamAndDirection)
{
    auto& cache = StreamLutCache::instance();
    const StreamSpace& cineon = processor::cineon_print_log();
    // The first call uploads the cineon inverse table as a 65-node grid.
    const auto inverse = cache.get(queue, cineon, CLVA_Inverse);
    ASSERT_NE(inverse, nullptr);
    EXPECT_EQ(inverse->get_width(), 65u);
    EXPECT_EQ(inverse->get_depth(), 65u);
    // A repeat call for the same queue, stream and direction gives back the very same object,
    // while the forward direction gets a different one.
    EXPECT_EQ(cache.get(queue, cineon, CLVA_Inverse), inverse);
    EXPECT_NE(cache.get(queue, cineon, CLVA_Forward), inverse);
    // The default identity stream gets the placeholder: width 4, and the same object that
    // placeholder(queue) returns.
    const auto placeholder = cache.get(queue, State().input.space, CLVA_Inverse);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->get_width(), 4u);
    EXPECT_EQ(placeholder, cache.placeholder(queue));
}

// A table the device refuses (a driver short of memory) fails the frame that asked for it, which
// would otherwise run without it, and is not kept: the next look-up uploads it. Run with the fault
// stand-in preloaded.
TEST_F(FrontKernels, RefusedTableFailsItsFrameAndIsAskedForAgain)
{
    // The first run has no CELLUVIA_TEST_ROW; it reruns this test with the faults library
    // preloaded and that variable set, and passes only if the rerun exits with 0; the rerun takes
    // the path below.
    if (std::getenv("CELLUVIA_TEST_ROW") == nullptr) {
        EXPECT_EQ(rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY, {{"CELLUVIA_TEST_ROW", "refused table"}}), 0);
        return;
    }
    using Arm = int (*)(const char*);
    // The arming function must be found among the loaded symbols, or the rerun fails here.
    const auto arm = reinterpret_cast<Arm>(dlsym(RTLD_DEFAULT, "celluvia_test_faults_arm"));
    ASSERT_NE(arm, nullptr);
    auto& cache = StreamLutCache::instance();
    const StreamSpace& cineon = processor::cineon_print_log();
    // Whichever storage the table is made in; refused again when tried once more after the kept
    // textures have gone.
    ASSERT_EQ(arm("clCreateImage:count=2;clCreateBuffer:count=2"), 0);
    try {
        // The look-up must throw; reaching the next line means a table came back although its
        // creation was refused.
        cache.get(queue, cineon, CLVA_Inverse);
        ADD_FAILURE() << "a refused table was handed out";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        // The message must start with the fixed prefix and carry the numeric CL_OUT_OF_RESOURCES
        // code followed by the device name in quotes.
        EXPECT_TRUE(text.starts_with("stream table could not be made: ")) << text;
        EXPECT_NE(text.find(": " + std::to_string(CL_OUT_OF_RESOURCES) + " (device \""), std::string::npos) << text;
    }
    // With both faults off, the same look-up must upload a full 65-wide table, so the failure was
    // not cached.
    ASSERT_EQ(arm("clCreateImage:off;clCreateBuffer:off"), 0);
    const auto table = cache.get(queue, cineon, CLVA_Inverse);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->get_width(), 65u);
}

// Tables are kept per context: while its owner holds a context its table stays; once the owner
// releases context and queue the table goes (at the next sweep), so a new context, at whatever
// address, gets a table of its own.
TEST_F(FrontKernels, ContextTablesGoWithTheirContext)
{
    cl_device_id device = nullptr;
    // The fixture's queue is held as a const void pointer; its device is read back so each round
    // can make a fresh context on it.
    ASSERT_EQ(clGetCommandQueueInfo(static_cast<cl_command_queue>(const_cast<void*>(queue)), CL_QUEUE_DEVICE,
                                    sizeof(device), &device, nullptr),
              CL_SUCCESS);
    const StreamSpace& cineon = processor::cineon_print_log();
    std::vector<uintptr_t> seen;
    bool reused = false;
    // Six rounds of create, use and release give the runtime chances to hand an old context
    // address out again.
    for (int round = 0; round < 6; ++round) {
        cl_int result = CL_SUCCESS;
        cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &result);
        ASSERT_EQ(result, CL_SUCCESS);
        cl_command_queue host_queue = clCreateCommandQueue(context, device, 0, &result);
        ASSERT_EQ(result, CL_SUCCESS);
        // Note whether this context's address was already seen in an earlier round.
        reused = reused || std::find(seen.begin(), seen.end(), reinterpret_cast<uintptr_t>(context)) != seen.end();
        seen.push_back(reinterpret_cast<uintptr_t>(context));

        // A look-up through the new queue must make a table owned by the new context, not one kept
        // for an earlier context at the same address.
        auto table = StreamLutCache::instance().get(host_queue, cineon, CLVA_Inverse);
        ASSERT_NE(table, nullptr);
        cl_mem memory = static_cast<cl_mem>(const_cast<void*>(table->get_memory()));
        cl_context owner = nullptr;
        clGetMemObjectInfo(memory, CL_MEM_CONTEXT, sizeof(owner), &owner, nullptr);
        EXPECT_EQ(owner, context) << "round " << round;
        // A sweep while queue and context are still held must keep the table, so the next look-up
        // returns the same object.
        DeviceStore::instance().sweep();
        EXPECT_EQ(StreamLutCache::instance().get(host_queue, cineon, CLVA_Inverse), table) << "round " << round;

        bool freed = false;
        // The destructor callback sets freed once the runtime releases the table's memory.
        clSetMemObjectDestructorCallback(
            memory, [](cl_mem, void* flag) { *static_cast<bool*>(flag) = true; }, &freed);
        // Drop the test's own reference, then the queue and context, so the next sweep finds the
        // context gone.
        table.reset();
        clReleaseCommandQueue(host_queue);
        clReleaseContext(context);
        DeviceStore::instance().sweep();
        EXPECT_TRUE(freed) << "round " << round;
    }
    // Not every runtime hands a freed context's address out again; when this one did, the new
    // context still got its own table (checked above).
    RecordProperty("address_reused", reused ? 1 : 0);
}

// ---------------------------------------------------------------- white balance, exposure

std::array<float, 3> white_balance_reference(std::array<float, 3> rgb, float t, float u)
{
    // Moves chromaticity x by t, at 0.1 per unit for negative t and 0.05 for positive; t and u
    // arrive already scaled to −0.8..0.8 by the caller.
    const double x = 0.31271 - t * (t < 0 ? 0.1 : 0.05);
    // y follows a quadratic in x, and the tint u adds 0.05 per unit.
    const double y = (2.87 * x - 3.0 * x * x - 0.27509507) + u * 0.05;
    // Chromaticity goes to XYZ at unit luminance, then to LMS; each gain divides a fixed constant
    // by that LMS response.
    const double X = x / y, Y = 1.0, Z = (1.0 - x - y) / y;
    const double L = 0.7328 * X + 0.4296 * Y - 0.1624 * Z;
    const double M = -0.7036 * X + 1.6975 * Y + 0.0061 * Z;
    const double S = 0.0030 * X + 0.0136 * Y + 0.9834 * Z;
    const double gain[3] = {0.949237 / L, 1.03542 / M, 1.08728 / S};
    const double A[3][3] = {{0.390405, 0.549941, 0.00892632}, {0.0708416, 0.963172, 0.00135775},
                            {0.0231082, 0.128021, 0.936245}};
    const double B[3][3] = {{2.85847, -1.62879, -0.0248910}, {-0.210182, 1.15820, 0.000324281},
                            {-0.0418120, -0.118169, 1.06867}};
    double lms[3];
    // Each pixel goes through A, is scaled per channel by its gain, then goes back through B, all
    // in double.
    for (int i = 0; i < 3; ++i)
        lms[i] = (A[i][0] * rgb[0] + A[i][1] * rgb[1] + A[i][2] * rgb[2]) * gain[i];
    std::array<float, 3> out{};
    for (int i = 0; i < 3; ++i)
        out[size_t(i)] = float(std::clamp(B[i][0] * lms[0] + B[i][1] * lms[1] + B[i][2] * lms[2], 0.0, 1.0));
    return out;
}

TEST_F(FrontKernels, WhiteBalanceMatchesItsGoldensAndACpuReference)
{
    struct Case {
        float temperature, tint;
        std::array<float, 3> grey;
    };
    // Golden outputs for the first pixel, mid grey 0.5; the neutral row must leave grey at 0.5.
    const Case cases[] = {
        {100, 0, {0.60953f, 0.49372f, 0.32551f}},
        {-100, 0, {0.28806f, 0.53882f, 1.0f}},
        {0, -100, {0.35460f, 0.56253f, 0.37454f}},
        {0, 0, {0.5f, 0.5f, 0.5f}},
    };
    // Pixels are grey, a colour, an out-of-range colour and black with zero alpha; their differing
    // alphas check pass-through pixel by pixel.
    const std::vector<std::array<float, 4>> colours = {
        {0.5f, 0.5f, 0.5f, 0.7f}, {0.1f, 0.4f, 0.9f, 1.0f}, {1.2f, -0.1f, 0.3f, 0.2f}, {0.0f, 0.0f, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        State state;
        state.input.wb.temperature.value = c.temperature;
        state.input.wb.tint.value = c.tint;
        WBKernel kernel(queue, state, nullptr, nullptr, false, std::string());
        const auto out = run_on_row(kernel, pixel_row(colours));
        for (size_t ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(out[ch], c.grey[ch], c.temperature == 0 && c.tint == 0 ? 1e-5 : 5e-5)
                << c.temperature << "/" << c.tint;
        // Sliders of ±100 scale to ±0.8, the same mapping as the default temperature and tint
        // ranges.
        const float t = c.temperature / 100.0f * 0.8f, u = c.tint / 100.0f * 0.8f;
        for (size_t p = 0; p < colours.size(); ++p) {
            const auto ref = white_balance_reference({colours[p][0], colours[p][1], colours[p][2]}, t, u);
            for (size_t ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(out[p * 4 + ch], ref[ch], 1e-5) << p;
            // Alpha passes through exactly.
            EXPECT_EQ(out[p * 4 + 3], colours[p][3]);
        }
    }
}

TEST_F(FrontKernels, CameraExposureScalesByStopsAndClips)
{
    struct Case {
        float stops;
        std::array<float, 4> in, out;
    };
    // +1 stop doubles (0.6 → 1.2, clipped to 1.0); −1 stop halves (2.0 → 1.0); 0 stops still clips
    // −0.2 to 0 and 1.5 to 1; alpha is never scaled.
    const Case cases[] = {
        {1.0f, {0.3f, 0.6f, 0.0f, 0.5f}, {0.6f, 1.0f, 0.0f, 0.5f}},
        {-1.0f, {0.3f, 1.0f, 2.0f, 0.25f}, {0.15f, 0.5f, 1.0f, 0.25f}},
        {0.0f, {-0.2f, 0.4f, 1.5f, 1.0f}, {0.0f, 0.4f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        State state;
        state.input.camera.exposure.compensation = c.stops;
        CameraExposureComp kernel(queue, state, nullptr, nullptr, false, std::string());
        const auto out = run_on_row(kernel, pixel_row({c.in}));
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(out[i], c.out[i], 1e-6) << c.stops << " " << i;
    }
}

TEST_F(FrontKernels, CameraProfileKernelWithoutAProfileCopiesExactly)
{
    CameraProfileKernel kernel(queue, State(), nullptr, nullptr, false, std::string());
    // The default State has no camera profile set, so the kernel holds none.
    EXPECT_EQ(kernel.get_profile(), nullptr);
    const auto pixels = pixel_row({{-0.5f, 0.3f, 1.7f, 0.2f}, {0.1f, 0.2f, 0.3f, 0.4f}});
    // The whole vector is compared with EXPECT_EQ, so out-of-range values and alpha must come back
    // bit-identical.
    EXPECT_EQ(run_on_row(kernel, pixels), pixels);
}

} // namespace
} // namespace celluvia::test
