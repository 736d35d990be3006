// Non-square pixels: a frame of pixel aspect a shows on screen as the same picture with square
// pixels does, for the vignette's shape, the grain's roundness and the gate weave's turn.

#include "chain_gpu_fixture.hpp"

#include "processor/film_grain.hpp"
#include "processor/grain_timer.hpp"
#include "processor/output_kernels.hpp"
#include "processor/vignette.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace celluvia::test {
namespace {

// Display size of every picture here; the stored width is this over the aspect.
constexpr size_t display_width = 252;
constexpr size_t display_height = 144;

struct Picture {
    size_t width = 0, height = 0;
    std::vector<float> pixels;
    float green(size_t x, size_t y) const { return pixels[(y * width + x) * 4 + 1]; }
};

class PixelAspect : public GpuTest {
protected:
    // The stored picture of pixel aspect a whose texel centres take f at their display position.
    static Picture picture(float aspect, const std::function<float(float, float)>& f)
    {
        Picture p;
        p.width = static_cast<size_t>(std::lround(static_cast<double>(display_width) / aspect));
        p.height = display_height;
        p.pixels.resize(p.width * p.height * 4);
        for (size_t y = 0; y < p.height; ++y)
            for (size_t x = 0; x < p.width; ++x) {
                const float v = f((static_cast<float>(x) + 0.5f) * aspect, static_cast<float>(y) + 0.5f);
                float* t = &p.pixels[(y * p.width + x) * 4];
                t[0] = t[1] = t[2] = v;
                t[3] = 1.0f;
            }
        return p;
    }

    template <class K>
    Picture run(const Picture& in, State state, float aspect)
    {
        state.frame.pixel_aspect = aspect;
        auto source = make_texture(in.width, in.height, &in.pixels);
        auto destination = make_texture(in.width, in.height);
        K kernel(queue, state, nullptr, nullptr, false, std::string());
        kernel.process(source, destination);
        return Picture{in.width, in.height, read_texture(destination)};
    }
};

// Where the gain along a line first crosses `level` from inside, by linear interpolation.
float crossing(const std::function<float(int)>& gain, int from, int step, int end, float level)
{
    for (int i = from; i != end; i += step)
        if (gain(i + step) > level && gain(i) <= level)
            return static_cast<float>(i) + static_cast<float>(step) * (level - gain(i)) / (gain(i + step) - gain(i));
    return std::nanf("");
}

// The half-gain contour of the vignette, its width and height in display units.
TEST_F(PixelAspect, VignetteContourIsTheSquarePixelOnes)
{
    State state;
    state.vignette_options.gradient.value0.value = 30.0f;
    state.vignette_options.gradient.value1.value = 20.0f;
    state.vignette_options.exposure.value = -2.0f;
    const float half = (1.0f + 0.25f) / 2.0f;
    auto contour = [&](float aspect) {
        const Picture grey = picture(aspect, [](float, float) { return 1.0f; });
        const Picture out = run<VignetteKernel>(grey, state, aspect);
        const int cx = static_cast<int>(out.width / 2), cy = static_cast<int>(out.height / 2);
        // The gain rises towards the centre: crossings found walking outwards read as inside to out.
        auto row = [&](int x) { return -out.green(static_cast<size_t>(x), static_cast<size_t>(cy)); };
        auto column = [&](int y) { return -out.green(static_cast<size_t>(cx), static_cast<size_t>(y)); };
        const float right = crossing(row, cx, 1, static_cast<int>(out.width) - 1, -half);
        const float left = crossing(row, cx, -1, 0, -half);
        const float top = crossing(column, cy, 1, static_cast<int>(out.height) - 1, -half);
        const float bottom = crossing(column, cy, -1, 0, -half);
        return std::pair{(right - left) * aspect, top - bottom};
    };
    const auto [square_width, square_height] = contour(1.0f);
    ASSERT_TRUE(std::isfinite(square_width) && std::isfinite(square_height));
    for (float aspect : {2.0f, 0.9f}) {
        const auto [width, height] = contour(aspect);
        EXPECT_NEAR(width, square_width, 0.05f * square_width) << "pixel aspect " << aspect;
        EXPECT_NEAR(height, square_height, 0.05f * square_height) << "pixel aspect " << aspect;
    }
}

// The gate weave turns the picture on screen: each texel holds the smooth picture at its display
// position turned about the middle.
TEST_F(PixelAspect, GateWeaveTurnsInDisplayUnits)
{
    auto f = [](float x, float y) { return 0.5f + 0.3f * std::sin(x * 0.05f) * std::cos(y * 0.04f) + 0.002f * x; };
    State state;
    state.gate_weave.angle = 0.08f;
    const float co = std::cos(state.gate_weave.angle), si = std::sin(state.gate_weave.angle);
    for (float aspect : {1.0f, 2.0f, 0.9f}) {
        const Picture in = picture(aspect, f);
        const Picture out = run<GateWeaveKernel>(in, state, aspect);
        double error = 0, turn = 0;
        size_t n = 0;
        // Away from the edges, where the turned position leaves the picture.
        for (size_t y = 20; y + 20 < in.height; ++y)
            for (size_t x = 0; x < in.width; ++x) {
                const float dx = (static_cast<float>(x) + 0.5f) * aspect - 0.5f * display_width;
                const float dy = static_cast<float>(y) + 0.5f - 0.5f * display_height;
                if (std::fabs(dx) > 0.5f * display_width - 20.0f)
                    continue;
                const float want = f(co * dx + si * dy + 0.5f * display_width, -si * dx + co * dy + 0.5f * display_height);
                error += std::fabs(out.green(x, y) - want);
                turn += std::fabs(want - in.green(x, y));
                ++n;
            }
        ASSERT_GT(n, 0u);
        EXPECT_LE(error / turn, 0.05) << "pixel aspect " << aspect;
    }
}

// The distance in display units at which the grain's autocorrelation along x (or y) falls to one half.
float half_correlation(const Picture& p, float aspect, bool along_x)
{
    double mean = 0;
    for (size_t y = 0; y < p.height; ++y)
        for (size_t x = 0; x < p.width; ++x) mean += p.green(x, y);
    mean /= static_cast<double>(p.width * p.height);
    auto rho = [&](int lag) {
        double c = 0, v = 0;
        for (size_t y = 0; y < p.height; ++y)
            for (size_t x = 0; x < p.width; ++x) {
                const double a = p.green(x, y) - mean;
                v += a * a;
                const size_t x2 = along_x ? x + static_cast<size_t>(lag) : x;
                const size_t y2 = along_x ? y : y + static_cast<size_t>(lag);
                if (x2 < p.width && y2 < p.height)
                    c += a * (p.green(x2, y2) - mean);
            }
        return c / v;
    };
    double previous = 1.0;
    for (int lag = 1; lag < 64; ++lag) {
        const double r = rho(lag);
        if (r < 0.5) {
            const double at = lag - 1 + (previous - 0.5) / (previous - r);
            return static_cast<float>(at) * (along_x ? aspect : 1.0f);
        }
        previous = r;
    }
    return std::nanf("");
}

// Grain as coarse as a few texels (a small canvas): as round on screen as with square pixels.
TEST_F(PixelAspect, GrainIsRoundOnScreen)
{
    processor::grain_timer::fix(0.375f);
    State state;
    state.grain_options.canvas_size = {32.0f, 18.0f};
    state.grain_options.amount.value = 100.0f;
    auto roundness = [&](float aspect) {
        const Picture grey = picture(aspect, [](float, float) { return 0.4f; });
        const Picture out = run<FilmGrainKernel>(grey, state, aspect);
        return half_correlation(out, aspect, true) / half_correlation(out, aspect, false);
    };
    const float square = roundness(1.0f);
    ASSERT_TRUE(std::isfinite(square));
    for (float aspect : {2.0f, 0.9f})
        EXPECT_NEAR(roundness(aspect), square, 0.05f * square) << "pixel aspect " << aspect;
    processor::grain_timer::fix(std::nullopt);
}

} // namespace
} // namespace celluvia::test
