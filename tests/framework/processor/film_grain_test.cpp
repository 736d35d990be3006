#include "film_grain_reference.hpp"
#include "optical_reference.hpp"

#include "processor/film_filter.hpp"
#include "processor/film_grain.hpp"
#include "processor/grain_timer.hpp"

#include "celluvia/gpu/LibraryKernels.hpp"

#include <algorithm>
#include <any>
#include <stdexcept>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include <opencv2/imgproc.hpp>

namespace celluvia::test {
namespace {

using namespace film_grain_ref;

// Fixes the generator's timer for one test and frees it again.
struct FixedTimer {
    explicit FixedTimer(float value) { processor::grain_timer::fix(value); }
    ~FixedTimer() { processor::grain_timer::fix(std::nullopt); }
};

std::vector<float> smooth_picture(int w, int h, float low, float high)
{
    std::vector<float> p(static_cast<size_t>(w * h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y * w + x) * 4;
            const float t = static_cast<float>(x) / static_cast<float>(w), s = static_cast<float>(y) / static_cast<float>(h);
            p[i] = low + (high - low) * t;
            p[i + 1] = low + (high - low) * s;
            p[i + 2] = low + (high - low) * (0.5f * t + 0.5f * (1 - s));
            p[i + 3] = 1.0f;
        }
    return p;
}

bool all_finite(const std::vector<float>& pixels)
{
    return std::all_of(pixels.begin(), pixels.end(), [](float v) { return std::isfinite(v); });
}

State grain_state(float canvas_width, float canvas_height)
{
    State state;
    state.grain_options.enabled = true;
    state.grain_options.canvas_size.width = canvas_width;
    state.grain_options.canvas_size.height = canvas_height;
    return state;
}

// Every stage of the film chain switched off but grain.
State grain_only(float canvas_width, float canvas_height)
{
    State state = grain_state(canvas_width, canvas_height);
    state.input.include = state.film.include = state.expand.include = state.print_options.include = false;
    state.print_options.color_head.include = false;
    state.halation_options.include = state.bloom_options.include = state.vignette_options.include = false;
    state.output.include = state.output.false_colors.include = false;
    state.film_breath.include = state.gate_weave.include = false;
    return state;
}

// ---------------------------------------------------------------- plan (host only)

TEST(FilmGrainPlan, CanvasRatioRadiusAndTextureSize)
{
    const TextureExtent large{16384, 16384};
    const State::Grain defaults;
    struct Case {
        size_t width, height;
        TextureExtent largest;
        float canvas_width, canvas_height;
        size_t grain_width, grain_height;
    } cases[] = {
        // The frame scaled by k: each frame shape keeps its own aspect, whichever canvas side k follows.
        {1920, 1080, large, 5200, 3100, 5511, 3100},
        {3840, 2160, large, 5200, 3100, 5511, 3100},
        {1280, 720, large, 5200, 3100, 5511, 3099},
        {1080, 1080, large, 5200, 3100, 5200, 5200},
        {1080, 1920, large, 5200, 3100, 5200, 9244},
        {1920, 804, large, 5200, 3100, 7402, 3100},
        // A frame whose plan just reaches the device's largest side keeps it.
        {16384, 3100, large, 5200, 3100, 16384, 3100},
        // Past the device's largest side, both sides shrink by one factor: 16385 x 3100 and
        // 5200 x 27482 asked for.
        {16385, 3100, large, 5200, 3100, 16384, 3099},
        {3100, 16384, large, 5200, 3100, 3100, 16384},
        // Thin frames ask for 5200 x 20800000, 12400000 x 3100, 124000 x 3100 and 5200 x 208000.
        {1, 4000, large, 5200, 3100, 4, 16384},
        {4000, 1, large, 5200, 3100, 16384, 4},
        {4000, 100, large, 5200, 3100, 16384, 409},
        {100, 4000, large, 5200, 3100, 409, 16384},
        {100, 4000, TextureExtent{4096, 2048}, 5200, 3100, 51, 2048},
        {1920, 1080, TextureExtent{4096, 4096}, 5200, 3100, 4096, 2304},
        // Where the device holds more, the texel bound shrinks them: 5200 x 15600 and 124000 x 3100.
        {1080, 3240, large, 5200, 3100, 4729, 14188},
        {4000, 100, TextureExtent{65536, 65536}, 5200, 3100, 51810, 1295},
        {1, 4000, TextureExtent{65536, 65536}, 5200, 3100, 16, 65536},
        // A canvas side that is no number leaves k to the other side.
        {64, 32, large, std::nanf(""), 3100, 6200, 3100},
        // Never below one texel.
        {64, 32, large, 0.1f, 0.1f, 1, 1},
    };
    for (const Case& c : cases) {
        const GrainPlan plan = plan_film_grain(defaults, c.canvas_width, c.canvas_height, c.width, c.height, c.largest);
        EXPECT_EQ(plan.width, c.grain_width) << c.width << "x" << c.height;
        EXPECT_EQ(plan.height, c.grain_height) << c.width << "x" << c.height;
        EXPECT_LE(plan.width * plan.height, grain_texel_bound) << c.width << "x" << c.height;
        // The frame's aspect within a texel of the shorter side.
        const double frame_aspect = static_cast<double>(c.width) / static_cast<double>(c.height);
        if (plan.width <= plan.height) {
            EXPECT_NEAR(static_cast<double>(plan.width), static_cast<double>(plan.height) * frame_aspect, 1.0)
                << c.width << "x" << c.height;
        } else {
            EXPECT_NEAR(static_cast<double>(plan.height), static_cast<double>(plan.width) / frame_aspect, 1.0)
                << c.width << "x" << c.height;
        }
    }
    const GrainPlan hd = plan_film_grain(defaults, 5200, 3100, 1920, 1080, large);
    EXPECT_NEAR(hd.k, 2.8703704f, 1e-6f);
    EXPECT_NEAR(hd.radius, 0.889213f, 1e-5f);
    EXPECT_EQ(hd.strength, 1.0f);

    // A proxy of that frame: the full frame's texture per texel (a quarter of its texels at 0.5),
    // the softening radius in the proxy's texels, the grain weakened as averaging would.
    for (float scale : {0.5f, 0.25f}) {
        const auto side = [&](size_t n) { return static_cast<size_t>(static_cast<float>(n) * scale); };
        const GrainPlan proxy = plan_film_grain(defaults, 5200, 3100, side(1920), side(1080), large, scale);
        EXPECT_EQ(proxy.k, hd.k) << scale;
        EXPECT_NEAR(static_cast<double>(proxy.width), static_cast<double>(hd.width) * scale, 1.0) << scale;
        EXPECT_NEAR(static_cast<double>(proxy.height), static_cast<double>(hd.height) * scale, 1.0) << scale;
        EXPECT_NEAR(proxy.radius, hd.radius * scale, 1e-6f) << scale;
        EXPECT_EQ(proxy.strength, scale);
    }
    // Pixels twice as wide as high: the texture is as wide as the frame on screen.
    const GrainPlan wide = plan_film_grain(defaults, 5200, 3100, 960, 1080, large, 1.0f, 2.0f);
    EXPECT_EQ(wide.width, hd.width);
    EXPECT_EQ(wide.height, hd.height);
}

TEST(FilmGrainPlan, NormalisationAndResponse)
{
    const State::Grain defaults;
    EXPECT_FLOAT_EQ(grain_normalized(defaults.amount), 0.2f);
    EXPECT_FLOAT_EQ(grain_normalized(defaults.scale), 1.0f);
    EXPECT_FLOAT_EQ(grain_normalized(State::Segment{12.0f, 1.0f, 12.0f}), 2.0f);
    EXPECT_FLOAT_EQ(grain_response(0.2f), 0.3408f);
    EXPECT_FLOAT_EQ(grain_response(1.0f), 1.0f);
}

TEST(OpticalResolutionWeights, TaperedNormalisedTaps)
{
    std::vector<float> weights{1.0f};
    const std::optional<std::any> options = std::any(DeresolutionOptions{{2.5f, 0.0f, 1.0f, 0.0f}});
    EXPECT_EQ(optical_resolution_weights(0, weights, options), 1.0f);
    ASSERT_EQ(weights.size() % 2, 1u);
    ASSERT_GT(weights.size(), 1u);
    // The library's B-spline taps, each times the centred Gaussian of sigma n / 2, normalised.
    std::vector<float> spline, taper;
    make_quadratic_bspline_weights(2.5f, spline);
    make_gaussian_weights(taper, spline.size(), static_cast<float>(spline.size() / 2));
    float norm = 0.0f, sum = 0.0f;
    for (size_t k = 0; k < spline.size(); ++k)
        norm += spline[k] * taper[k];
    ASSERT_EQ(weights.size(), spline.size());
    for (size_t k = 0; k < weights.size(); ++k) {
        EXPECT_NEAR(weights[k], spline[k] * taper[k] / norm, 1e-6f) << "tap " << k;
        sum += weights[k];
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    EXPECT_EQ(optical_resolution_weights(1, weights, options), 1.0f);
    EXPECT_TRUE(weights.empty()); // radius 0: the channel is not convolved
    optical_resolution_weights(0, weights, std::nullopt);
    EXPECT_TRUE(weights.empty());
    EXPECT_THROW(optical_resolution_weights(4, weights, options), std::out_of_range);
    EXPECT_THROW(optical_resolution_weights(0, weights, std::any(1.0f)), std::bad_any_cast);
}

// ---------------------------------------------------------------- device

class FilmGrain : public GpuTest {
protected:
    std::shared_ptr<TextureHolder> texture(int w, int h, const std::vector<float>* pixels = nullptr)
    {
        return make_texture(static_cast<size_t>(w), static_cast<size_t>(h), pixels);
    }
};

TEST_F(FilmGrain, GeneratorParametersFromTheState)
{
    State state;
    state.grain_options.scale.value = 12.0f;
    state.grain_options.color.value = 30.0f;
    FilmGrainKernel kernel(queue, state, nullptr, nullptr, false, std::string());
    GrainGeneratorParameters p = kernel.get_generator_parameters();
    EXPECT_EQ(p.is_clustered, 1u);
    EXPECT_EQ(p.colored, 1u);
    EXPECT_FLOAT_EQ(p.scale, 1.4f);
    EXPECT_FLOAT_EQ(p.color, 0.3f);
    EXPECT_FLOAT_EQ(p.cluster_size, 1.6f);
    state.grain_options.is_colored = false;
    state.grain_options.scale.value = 1.0f;
    kernel.set_state(state);
    p = kernel.get_generator_parameters();
    EXPECT_FLOAT_EQ(p.color, 1.0f);
    EXPECT_FLOAT_EQ(p.scale, 1.0f);
}

// The noise hash is built from exactly rounded steps, so the device gives the host's bits apart
// from rare lattice cells where a contracted coordinate lands on the other side of an integer.
TEST_F(FilmGrain, GeneratorMatchesItsCpuPort)
{
    // A width that is no multiple of the texels one work item makes: the last run is cut short.
    const int w = 101, h = 64;
    const auto picture = smooth_picture(w, h, 0.0f, 1.0f);
    auto source = texture(w, h, &picture);
    FilmGrainKernel holder(queue, State(), nullptr, nullptr, false, std::string());
    GrainGeneratorParameters plain = holder.get_generator_parameters();
    plain.is_clustered = plain.colored = 0;
    // Unclustered colour grain turns its three patterns by three different angles.
    GrainGeneratorParameters turned = plain;
    turned.colored = 1;
    turned.rotation = 0.7f;
    const float timer = 0.6180339f;
    const FixedTimer fixed(timer);
    for (const GrainGeneratorParameters& p : {holder.get_generator_parameters(), plain, turned}) {
        auto pattern = texture(w, h);
        FilmGrainGenerator(queue, p, source, pattern, false, std::string()).process();
        const auto got = read_texture(pattern);
        ASSERT_TRUE(all_finite(got));
        size_t agree = 0;
        double sum = 0.0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y * w + x) * 4;
                const auto want = generator_texel(p, timer, &picture[i], x, y, w, h);
                bool near = true;
                for (size_t c = 0; c < 3; ++c) {
                    near = near && std::fabs(got[i + c] - want[c]) <= 5e-3f;
                    sum += got[i + c];
                }
                EXPECT_EQ(got[i + 3], 1.0f);
                agree += near ? 1 : 0;
            }
        const size_t texels = static_cast<size_t>(w * h);
        EXPECT_GE(agree * 100, texels * 99) << agree << " of " << texels << " texels agree";
        EXPECT_NEAR(sum / static_cast<double>(texels * 3), 0.5, 0.05);
    }
}

TEST_F(FilmGrain, GeneratorColourZeroAndTimers)
{
    const int w = 40, h = 24;
    const auto picture = smooth_picture(w, h, 0.1f, 0.9f);
    auto source = texture(w, h, &picture);
    State state;
    state.grain_options.color.value = 0.0f;
    FilmGrainKernel holder(queue, state, nullptr, nullptr, false, std::string());
    const GrainGeneratorParameters p = holder.get_generator_parameters();
    ASSERT_EQ(p.color, 0.0f);

    auto run = [&](float timer) {
        const FixedTimer fixed(timer);
        auto pattern = texture(w, h);
        FilmGrainGenerator(queue, p, source, pattern, false, std::string()).process();
        return read_texture(pattern);
    };
    const auto first = run(0.25f);
    for (size_t i = 0; i < first.size(); i += 4) {
        EXPECT_EQ(first[i], first[i + 1]) << "texel " << i / 4;
        EXPECT_EQ(first[i], first[i + 2]) << "texel " << i / 4;
    }
    EXPECT_EQ(run(0.25f), first);
    EXPECT_NE(run(0.75f), first);
}

TEST_F(FilmGrain, ResamplerMatchesItsCpuPort)
{
    State state = grain_state(5200, 3100);
    state.grain_options.scale.value = 2.0f;
    state.grain_options.amount.value = 60.0f;
    state.grain_options.shadows.value = 80.0f;
    state.grain_options.highlights.value = 30.0f;
    const int w = 23, h = 17, gw = 53, gh = 41;
    // Values below 0 and above 1 too, and some texels half transparent.
    auto picture = smooth_picture(w, h, -0.3f, 1.2f);
    for (size_t i = 3; i < picture.size(); i += 28)
        picture[i] = 0.5f;
    std::vector<float> grain(static_cast<size_t>(gw * gh) * 4);
    for (size_t i = 0; i < grain.size(); ++i)
        grain[i] = (i % 4 == 3) ? 1.0f : 0.5f + 0.4f * std::sin(static_cast<float>(i) * 0.37f);
    auto pattern = texture(gw, gh, &grain);
    FilmGrainKernel kernel(queue, state, nullptr, nullptr, false, std::string());
    // The softened picture has the frame's texels: float, or half for a host's half-float frames;
    // a proxy's grain is weaker.
    for (const auto& [format, strength] : {std::pair{TextureDesc::float32, 1.0f}, std::pair{TextureDesc::float16, 1.0f},
                                           std::pair{TextureDesc::float32, 0.25f}}) {
        auto softened = texture(w, h, &picture);
        std::vector<float> seen = picture;
        if (format == TextureDesc::float16) {
            TextureDesc desc = softened->get_desc();
            desc.pixel_format = format;
            auto half = TextureHolder::Make(queue, desc, nullptr, false);
            PassKernel(queue, softened, half, false, std::string()).process();
            softened = half;
            seen = half_rounded(picture);
        }
        auto destination = texture(w, h);
        kernel.resample(softened, pattern, destination, strength);
        const auto got = read_texture(destination);
        const Image in{w, h, &seen}, g{gw, gh, &grain};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Float4 want = resampler_texel(state.grain_options, in, g, x, y, w, h, strength);
                for (size_t c = 0; c < 4; ++c)
                    EXPECT_NEAR(got[static_cast<size_t>(y * w + x) * 4 + c], want[c], 1e-3f)
                        << "texel " << x << "," << y << " channel " << c << (format == TextureDesc::float16 ? ", half" : "")
                        << ", strength " << strength;
            }
    }
}

// The resampler reads a footprint of the softened picture, so it must not read the texture it
// writes: one texture or two give the same frame.
TEST_F(FilmGrain, InPlaceEqualsSeparateTextures)
{
    const int w = 32, h = 20;
    const auto picture = smooth_picture(w, h, 0.0f, 1.0f);
    const State state = grain_state(64, 40);
    const FixedTimer fixed(0.3f);
    FilmGrainKernel kernel(queue, state, nullptr, nullptr, false, std::string());
    auto source = texture(w, h, &picture);
    auto destination = texture(w, h);
    kernel.process(source, destination);
    auto shared = texture(w, h, &picture);
    kernel.process(shared, shared);
    const auto separate = read_texture(destination);
    EXPECT_EQ(read_texture(shared), separate);
    EXPECT_NE(separate, picture);
}

TEST_F(FilmGrain, ThinNegativeAndOneTexelFramesRender)
{
    const FixedTimer fixed(0.5f);
    struct Case {
        int w, h;
        float canvas_width, canvas_height;
        float low, high;
    } cases[] = {
        // 20000 x 500, 5200 x 20800000 and 12400000 x 3100 grain texels asked for: shrunk to the
        // device's largest side.
        {4000, 100, 5200, 500, 0.0f, 1.0f},
        {1, 4000, 5200, 3100, 0.0f, 1.0f},
        {4000, 1, 5200, 3100, 0.0f, 1.0f},
        {24, 16, 48, 32, -0.5f, -0.5f},
        {24, 16, 48, 32, -0.5f, 1.5f},
        {1, 9, 4, 36, 0.0f, 1.0f},
        {9, 1, 36, 4, 0.0f, 1.0f},
        {1, 1, 4, 4, 0.2f, 0.2f},
    };
    for (const Case& c : cases) {
        const auto picture = smooth_picture(c.w, c.h, c.low, c.high);
        auto source = texture(c.w, c.h, &picture);
        auto destination = texture(c.w, c.h);
        FilmGrainKernel kernel(queue, grain_state(c.canvas_width, c.canvas_height), nullptr, nullptr, false,
                               std::string());
        ASSERT_NO_THROW(kernel.process(source, destination)) << c.w << "x" << c.h;
        EXPECT_TRUE(all_finite(read_texture(destination))) << c.w << "x" << c.h << " from " << c.low;
    }
}

// The lag in pixels at which the autocorrelation of the frame's luma along one axis first drops
// to 1 / e, linearly interpolated between whole lags; NaN when it stays above within 32 pixels.
double correlation_length(const std::vector<float>& frame, int w, int h, bool along_y)
{
    std::vector<double> l(static_cast<size_t>(w) * static_cast<size_t>(h));
    double mean = 0.0;
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = 0.2125 * frame[i * 4] + 0.7154 * frame[i * 4 + 1] + 0.0721 * frame[i * 4 + 2];
        mean += l[i];
    }
    mean /= static_cast<double>(l.size());
    auto at = [&](int x, int y) {
        return l[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] - mean;
    };
    auto correlation = [&](int lag) {
        const int dx = along_y ? 0 : lag, dy = along_y ? lag : 0;
        double sum = 0.0;
        size_t pairs = 0;
        for (int y = 0; y + dy < h; ++y)
            for (int x = 0; x + dx < w; ++x, ++pairs)
                sum += at(x, y) * at(x + dx, y + dy);
        return sum / static_cast<double>(pairs);
    };
    const double variance = correlation(0), threshold = std::exp(-1.0);
    double before = 1.0;
    for (int lag = 1; lag <= 32; ++lag) {
        const double c = correlation(lag) / variance;
        if (c <= threshold)
            return lag - 1 + (before - threshold) / (before - c);
        before = c;
    }
    return std::nan("");
}

// At the largest grain on a flat grey frame, grain is as tall as it is wide whatever the frame's
// shape. Frame and canvas are the shipped ones scaled by a fifth alike, which keeps k.
TEST_F(FilmGrain, RoundOnEveryFrameShape)
{
    State state = grain_state(5200.0f / 5.0f, 3100.0f / 5.0f);
    state.grain_options.scale.value = 12.0f;
    state.grain_options.amount.value = 100.0f;
    const FixedTimer fixed(0.41f);
    struct Shape {
        int w, h;
        const char* name;
    } shapes[] = {{384, 216, "16:9"}, {216, 216, "1:1"}, {216, 384, "9:16"}, {478, 200, "2.39:1"}};
    for (const Shape& shape : shapes) {
        const std::vector<float> grey = smooth_picture(shape.w, shape.h, 0.5f, 0.5f);
        auto source = texture(shape.w, shape.h, &grey);
        auto destination = texture(shape.w, shape.h);
        FilmGrainKernel(queue, state, nullptr, nullptr, false, std::string()).process(source, destination);
        const auto out = read_texture(destination);
        const double along_x = correlation_length(out, shape.w, shape.h, false);
        const double along_y = correlation_length(out, shape.w, shape.h, true);
        EXPECT_GT(along_x, 0.5) << shape.name << ": neighbours that share grain";
        const double ratio = along_y / along_x;
        EXPECT_GT(ratio, 0.85) << shape.name << ": " << along_y << " over " << along_x;
        EXPECT_LT(ratio, 1.18) << shape.name << ": " << along_y << " over " << along_x;
    }
}

TEST_F(FilmGrain, OpticalResolutionSoftens)
{
    const int w = 32, h = 20;
    const auto picture = smooth_picture(w, h, 0.0f, 1.0f);
    State state = grain_state(64, 40);
    state.grain_options.resolution_factor.value = 0.0f; // strongest softening
    const FixedTimer fixed(0.4f);
    auto render = [&](int type) {
        state.grain_options.resolution_type = type;
        auto source = texture(w, h, &picture);
        auto destination = texture(w, h);
        FilmGrainKernel(queue, state, nullptr, nullptr, false, std::string()).process(source, destination);
        return read_texture(destination);
    };
    const auto optical = render(0);
    EXPECT_TRUE(all_finite(optical));
    EXPECT_NE(optical, render(1));
}

// A picture with detail at every scale: soft waves, hard-edged discs and a few thin lines.
std::vector<float> structured_picture(int w, int h)
{
    std::vector<float> p(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = static_cast<float>(x) / fw, v = static_cast<float>(y) / fh;
            float l = 0.45f + 0.15f * std::sin(9.1f * u + 2.0f * v) * std::cos(6.3f * v - 3.1f * u)
                + 0.08f * std::sin(41.0f * u * u + 23.0f * v);
            for (int k = 0; k < 9; ++k) {
                const float cx = 0.1f + 0.8f * fract(0.37f * static_cast<float>(k) + 0.11f);
                const float cy = 0.1f + 0.8f * fract(0.61f * static_cast<float>(k) + 0.29f);
                const float r = 0.02f + 0.012f * static_cast<float>(k % 4);
                const float dx = (u - cx) * fw / fh, dy = v - cy;
                if (dx * dx + dy * dy < r * r) l = (k % 2 == 0) ? 0.9f : 0.1f;
            }
            if ((x * 7) % 331 == 0 || (y * 5) % 257 == 0) l = 0.95f;
            const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
            p[i] = std::clamp(l * 1.05f, 0.0f, 1.0f);
            p[i + 1] = std::clamp(l, 0.0f, 1.0f);
            p[i + 2] = std::clamp(l * 0.9f, 0.0f, 1.0f);
            p[i + 3] = 1.0f;
        }
    return p;
}

cv::Mat luma_of(const std::vector<float>& p, int w, int h)
{
    cv::Mat l(h, w, CV_64F);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
            l.at<double>(y, x) = 0.299 * p[i] + 0.587 * p[i + 1] + 0.114 * p[i + 2];
        }
    return l;
}

// The displacement of b against a by phase correlation of their lumas.
cv::Point2d phase_displacement(const std::vector<float>& a, const std::vector<float>& b, int w, int h)
{
    const cv::Mat la = luma_of(a, w, h), lb = luma_of(b, w, h);
    cv::Mat window;
    cv::createHanningWindow(window, la.size(), CV_64F);
    return cv::phaseCorrelate(la, lb, window);
}

// The displacement of b against a softened by a Gaussian of that sigma: b's luma fitted by least
// squares as alpha a + beta + dx a_x + dy a_y over the inside of the frame, both lumas smoothed
// alike first, so that grain averages out; the shift is (dx, dy) / alpha. Phase correlation whitens
// the spectra, so where a strong softening leaves only grain at the high frequencies it locks onto
// noise; the fit weighs each frequency by the picture's own energy there.
cv::Point2d fitted_displacement(const std::vector<float>& a, const std::vector<float>& b, int w, int h, double sigma)
{
    cv::Mat la = luma_of(a, w, h), lb = luma_of(b, w, h);
    if (sigma > 0.0)
        cv::GaussianBlur(la, la, cv::Size(), sigma);
    cv::GaussianBlur(la, la, cv::Size(), 2.0);
    cv::GaussianBlur(lb, lb, cv::Size(), 2.0);
    cv::Mat gx, gy;
    cv::Sobel(la, gx, CV_64F, 1, 0, 3, 1.0 / 8.0);
    cv::Sobel(la, gy, CV_64F, 0, 1, 3, 1.0 / 8.0);
    cv::Matx44d m = cv::Matx44d::zeros();
    cv::Vec4d r(0, 0, 0, 0);
    const int border = 48;
    for (int y = border; y < h - border; ++y)
        for (int x = border; x < w - border; ++x) {
            const cv::Vec4d v(la.at<double>(y, x), 1.0, gx.at<double>(y, x), gy.at<double>(y, x));
            m += v * v.t();
            r += v * lb.at<double>(y, x);
        }
    cv::Vec4d c;
    cv::solve(cv::Mat(m), cv::Mat(r), c, cv::DECOMP_SVD);
    return {-c[2] / c[0], -c[3] / c[0]};
}

// Grain leaves the picture where it was, at the shipped settings and at its strongest (largest
// amount and grain, most softening): its blur, its trip to the film canvas and back and its read
// of the picture all put texel centres on texel centres. At HD and UHD with the shipped canvas;
// phase correlation too at the shipped settings, where grain does not drown the picture's detail.
TEST_F(FilmGrain, LeavesThePictureInPlace)
{
    const FixedTimer fixed(0.23f);
    struct Setting {
        float amount, scale, resolution;
        bool shipped;
    } settings[] = {{20.0f, 1.0f, 50.0f, true}, {100.0f, 12.0f, 0.0f, false}};
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        const auto picture = structured_picture(w, h);
        for (const Setting& setting : settings) {
            State state = grain_state(5200, 3100);
            state.grain_options.amount.value = setting.amount;
            state.grain_options.scale.value = setting.scale;
            state.grain_options.resolution_factor.value = setting.resolution;
            auto source = texture(w, h, &picture);
            auto destination = texture(w, h);
            FilmGrainKernel(queue, state, nullptr, nullptr, false, std::string()).process(source, destination);
            const auto out = read_texture(destination);
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (setting.shipped ? " shipped" : " strongest"));
            // The softening is two passes of a Gaussian of sigma r 2 / 3, r = R / sqrt 2.
            const GrainPlan plan = plan_film_grain(state.grain_options, 5200, 3100, static_cast<size_t>(w),
                                                   static_cast<size_t>(h), TextureExtent{16384, 16384});
            const cv::Point2d fit =
                fitted_displacement(picture, out, w, h, plan.radius / std::sqrt(2.0) * 2.0 / 3.0);
            EXPECT_LT(std::fabs(fit.x), 0.1) << fit.x;
            EXPECT_LT(std::fabs(fit.y), 0.1) << fit.y;
            if (setting.shipped) {
                const cv::Point2d phase = phase_displacement(picture, out, w, h);
                EXPECT_LT(std::fabs(phase.x), 0.1) << phase.x;
                EXPECT_LT(std::fabs(phase.y), 0.1) << phase.y;
            }
        }
    }
}

// In the film chain with every other stage switched off, the frame is the grain kernel's.
TEST_F(FilmGrain, FilmChainRunsTheGrainStage)
{
    const int w = 32, h = 20;
    const auto picture = smooth_picture(w, h, 0.0f, 1.0f);
    State state = grain_only(64, 40);
    const FixedTimer fixed(0.8f);

    auto source = texture(w, h, &picture);
    auto direct = texture(w, h);
    FilmGrainKernel(queue, state, nullptr, nullptr, false, std::string()).process(source, direct);

    auto destination = texture(w, h);
    processor::Film film(queue, state, nullptr, nullptr, false, std::string());
    film.set_source(source);
    film.set_destination(destination);
    film.process();
    EXPECT_EQ(read_texture(destination), read_texture(direct));

    // Switched off in the frame, the stage copies.
    state.grain_options.enabled = false;
    film.base()->update(state);
    film.process();
    EXPECT_EQ(read_texture(destination), picture);
}

// The whole grain through the film chain, every setting away from its default and the timer
// fixed: softening, generation from the softened picture on the canvas and the tonal overlay.
TEST_F(FilmGrain, WholeGrainMatchesTheReference)
{
    const size_t height = 32;
    State state = grain_only(80, 60);
    auto& grain = state.grain_options;
    grain.amount.value = 70.0f;
    grain.scale.value = 3.0f;
    grain.shadows.value = 85.0f;
    grain.midtones.value = 40.0f;
    grain.highlights.value = 65.0f;
    grain.color.value = 30.0f;
    grain.resolution_factor.value = 60.0f;
    // A cluster size with a short reciprocal. The device program, built for unsafe maths, sums a
    // lattice corner and the timer in its own order; where 1 / 256 / size has a long mantissa (1.25,
    // 2.3) that rounds apart from the scalar formula, and the hash makes other noise of it in a tenth
    // to a third of the texels.
    grain.cluster_size = 2.0f;
    grain.rotation = 0.6f;
    const float timer = 0.37f;
    const FixedTimer fixed(timer);

    // Colour grain, plain grain, and colour grain softened by the optical filter; k = 1.875 gives
    // 90 x 60 grain texels, the frame's aspect. Last, a frame wider than the canvas (k = 0.9, 90 x 28
    // texels): its grain reads more picture columns than it has texels, and the last run of each
    // row is cut short.
    struct Case {
        bool colored;
        int resolution_type;
        size_t width;
        float canvas_width, canvas_height;
        size_t grain_width, grain_height;
        const char* name;
    } cases[] = {{true, 1, 48, 80, 60, 90, 60, "colour grain"},
                 {false, 1, 48, 80, 60, 90, 60, "plain grain"},
                 {true, 0, 48, 80, 60, 90, 60, "optical softening"},
                 {true, 1, 100, 90, 20, 90, 28, "frame wider than the canvas"}};
    for (const Case& c : cases) {
        grain.is_colored = c.colored;
        grain.resolution_type = c.resolution_type;
        grain.canvas_size.width = c.canvas_width;
        grain.canvas_size.height = c.canvas_height;
        const size_t width = c.width;
        // Grain lands on the dark ground, the mid grey and the near-white spot; the softening shows
        // at the edge and the spot.
        const auto frame =
            spot_and_edge_frame(width, height, {{0.98f, 0.96f, 0.9f, 1.0f}, 20.0f, 0.03f, 0.01f, 0.5f});
        const Stages expected = film_grain(grain, frame, width, height, timer);
        ASSERT_EQ(expected.pattern.width, c.grain_width) << c.name;
        ASSERT_EQ(expected.pattern.height, c.grain_height) << c.name;
        ASSERT_GT(expected.radius, 2.0f) << "a softening that shows";
        const auto actual = run_film(state, frame, width, height);
        ASSERT_EQ(actual.size(), expected.result.pixels.size());
        float grain_shown = 0.0f;
        for (size_t i = 0; i < actual.size(); ++i) {
            EXPECT_NEAR(actual[i], expected.result.pixels[i], 1e-3f)
                << c.name << ", pixel " << i / 4 << " channel " << i % 4;
            if (i % 4 != 3)
                grain_shown = std::max(grain_shown, std::fabs(expected.result.pixels[i] - expected.softened.pixels[i]));
        }
        EXPECT_GT(grain_shown, 0.05f) << "grain that shows";
    }
}

} // namespace
} // namespace celluvia::test
