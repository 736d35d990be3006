// A host's proxy render (render scale below 1) gives the full render made smaller: each stage's
// contribution at scale 0.5 and 0.25 against the full render area-averaged to the proxy's size,
// grain by its statistics.

#include "contexts_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace celluvia::ofx::test {
namespace {

using ofxhost::Image;

// Tall enough that each optical stage reduces the full frame to its basic size (720 and 1080 rows)
// and the proxies at 0.5 as well; both sides divide by 4.
constexpr int full_width = 512;
constexpr int full_height = 1152;

void put(Image& image, int x, int y, float r, float g, float b)
{
    float* p = image.at(x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 1.0f;
}

// A stand-in for a photograph: a graded sky, textures of several sizes, hard edges with a purple
// fringe, and small highlights far above 1.
Image photograph()
{
    Image image(full_width, full_height);
    for (int y = 0; y < full_height; ++y)
        for (int x = 0; x < full_width; ++x) {
            const float u = float(x) / full_width, v = float(y) / full_height;
            float r = 0.25f + 0.3f * v, g = 0.3f + 0.25f * v, b = 0.45f + 0.2f * u;
            if (v < 0.45f) {
                const float t = 0.5f + 0.25f * std::sin(float(x) * 0.21f) * std::sin(float(y) * 0.17f)
                    + 0.15f * std::sin(float(x + 2 * y) * 0.045f);
                r = 0.35f * t + 0.1f;
                g = 0.3f * t + 0.12f;
                b = 0.2f * t + 0.05f;
            }
            // A dark block with a purple edge on the bright side.
            if (x > 300 && x < 420 && y > 600 && y < 900) {
                r = g = b = 0.03f;
            } else if (x >= 420 && x < 424 && y > 600 && y < 900) {
                r = 0.6f;
                g = 0.1f;
                b = 0.8f;
            }
            put(image, x, y, r, g, b);
        }
    // Highlights: lamps and a lit window.
    for (const auto& [cx, cy, radius] : {std::array<int, 3>{120, 800, 14}, {380, 300, 8}, {200, 1000, 24}})
        for (int y = cy - radius; y <= cy + radius; ++y)
            for (int x = cx - radius; x <= cx + radius; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
                    put(image, x, y, 6.0f, 5.0f, 3.5f);
    for (int y = 1040; y < 1100; ++y)
        for (int x = 40; x < 140; ++x)
            put(image, x, y, 3.0f, 2.8f, 2.0f);
    return image;
}

// Dark with one bright horizontal band across the middle.
Image highlight_band()
{
    Image image(full_width, full_height);
    for (int y = 0; y < full_height; ++y)
        for (int x = 0; x < full_width; ++x) {
            const bool band = y >= full_height / 2 - 24 && y < full_height / 2 + 24;
            put(image, x, y, band ? 5.0f : 0.02f, band ? 4.5f : 0.02f, band ? 3.5f : 0.02f);
        }
    return image;
}

Image flat_grey()
{
    Image image(full_width, full_height);
    for (int y = 0; y < full_height; ++y)
        for (int x = 0; x < full_width; ++x)
            put(image, x, y, 0.4f, 0.4f, 0.4f);
    return image;
}

// Each n x n block's mean.
Image area_average(const Image& image, int n)
{
    Image out(image.width / n, image.height / n);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i)
                        sum += image.at(x * n + i, y * n + j)[c];
                out.at(x, y)[c] = float(sum / (n * n));
            }
    return out;
}

Image difference(const Image& a, const Image& b)
{
    Image out(a.width, a.height);
    for (size_t i = 0; i < a.pixels.size(); ++i)
        out.pixels[i] = a.pixels[i] - b.pixels[i];
    return out;
}

// Mean absolute difference of two contributions (RGB) over the mean size of the reference's.
double contribution_error(const Image& proxy, const Image& reference)
{
    double diff = 0, size = 0;
    for (size_t i = 0; i < reference.pixels.size(); ++i) {
        if (i % 4 == 3)
            continue;
        diff += std::fabs(double(proxy.pixels[i]) - reference.pixels[i]);
        size += std::fabs(double(reference.pixels[i]));
    }
    return size > 0 ? diff / size : 0.0;
}

// The green channel's deviation and its correlation length in pixels: 1 + the autocorrelations at
// lags 1 and 2, along rows and columns alike, doubled.
struct GrainStatistics {
    double std = 0;
    double length = 0;
};
GrainStatistics grain_statistics(const Image& grain)
{
    const int margin = 4;
    std::vector<double> v;
    double mean = 0;
    int n = 0;
    for (int y = margin; y < grain.height - margin; ++y)
        for (int x = margin; x < grain.width - margin; ++x) {
            mean += grain.at(x, y)[1];
            ++n;
        }
    mean /= n;
    auto at = [&](int x, int y) { return grain.at(x, y)[1] - mean; };
    double var = 0, lag[3] = {0, 0, 0};
    for (int y = margin; y < grain.height - margin; ++y)
        for (int x = margin; x < grain.width - margin; ++x) {
            var += at(x, y) * at(x, y);
            for (int k = 1; k <= 2; ++k)
                lag[k] += 0.5 * at(x, y) * (at(x + k, y) + at(x, y + k));
        }
    GrainStatistics s;
    s.std = std::sqrt(var / n);
    s.length = var > 0 ? 1.0 + (lag[1] + lag[2]) / var * 2.0 : 0.0;
    return s;
}

struct Stage {
    const char* name;
    int32_t edition;
    // Turns the stage on or off on the instance.
    std::function<void(Session&, bool)> set;
};

// Renders source at the given scale through the session's instance.
Image render(Session& s, const Image& source, double scale)
{
    Image out(source.width, source.height, 0.0f);
    ofxhost::RenderRequest request;
    request.source = &source;
    request.output = &out;
    request.render_scale = {scale, scale};
    s.host->clear_messages();
    auto r = s.instance->render(request);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    for (const auto& m : s.host->messages())
        ADD_FAILURE() << m.type << ": " << m.id;
    return out;
}

// The stage's contribution (on minus off) at full size and at a proxy scale.
Image contribution(Session& s, const Stage& stage, const Image& source, double scale)
{
    stage.set(s, true);
    const Image on = render(s, source, scale);
    stage.set(s, false);
    const Image off = render(s, source, scale);
    return difference(on, off);
}

const std::vector<Stage>& stages()
{
    static const std::vector<Stage> table = {
        {"bloom", 0x800, [](Session& s, bool on) { s.set("bloomCorrectionEnabled", on ? 1 : 0); }},
        {"blur", 0x40000,
         [](Session& s, bool on) {
             s.set("blurRRadius", 8);
             s.set("blurEnabled", on ? 1 : 0);
         }},
        {"vignette", 0x1000, [](Session& s, bool on) { s.set("vignetteEnabled", on ? 1 : 0); }},
        {"halation", 0x200, [](Session& s, bool on) { s.set("halationEnabled", on ? 1 : 0); }},
    };
    return table;
}

struct Case {
    const char* stage;
    const char* picture;
    int factor; // 2: scale 0.5; 4: scale 0.25
    double bound;
};

// The table's cases of the stages in `edition`, one instance for all: a bundle's masks are read
// once per process.
void run_cases(int32_t edition, const std::vector<Case>& cases)
{
    const Image photo = photograph();
    const Image band = highlight_band();
    Session s(CELLUVIA_TEST_BUNDLE, edition, 0);
    for (const Stage& stage : stages()) {
        if ((stage.edition & edition) == 0)
            continue;
        for (const char* picture : {"photograph", "band"}) {
            const Image& source = std::string(picture) == "band" ? band : photo;
            std::optional<Image> full;
            for (const Case& c : cases) {
                if (std::string(c.stage) != stage.name || std::string(c.picture) != picture)
                    continue;
                if (!full)
                    full = contribution(s, stage, source, 1.0);
                const Image proxy = contribution(s, stage, area_average(source, c.factor), 1.0 / c.factor);
                const double error = contribution_error(proxy, area_average(*full, c.factor));
                EXPECT_LE(error, c.bound) << stage.name << " on the " << picture << " at scale 1/" << c.factor;
                std::printf("%s, %s, 1/%d: %.3f\n", stage.name, picture, c.factor, error);
            }
        }
    }
}

// Every stage whose result depends on the frame's size in pixels, against the averaged full render.
// The bloom's reduction works at its basic size times the render scale: at the basic size alone the
// bloom at 1/2 lies 0.119 from the averaged full render, against 0.077.
TEST(ProxyRender, FilmStagesAreTheFullRenderMadeSmaller)
{
    Workspace work;
    run_cases(0x800 | 0x1000, {
                                  {"bloom", "photograph", 2, 0.095},
                                  {"bloom", "photograph", 4, 0.35},
                                  {"vignette", "photograph", 2, 0.20},
                                  {"vignette", "photograph", 4, 0.35},
                              });
}

// The blur replaces the film chain: an edition of its own.
TEST(ProxyRender, BlurIsTheFullRenderMadeSmaller)
{
    Workspace work;
    run_cases(0x40000, {{"blur", "photograph", 2, 0.20}, {"blur", "photograph", 4, 0.35}});
}

// The shipped look at its defaults (grain, the one stage on) on flat grey: a proxy's grain has the
// deviation and the correlation length of the full render's area-averaged.
TEST(ProxyRender, GrainHasTheAveragedFullRendersStatistics)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition, 0x100);
    const Stage grain{"grain", 0x100, [](Session& session, bool on) { session.set("grainEnabled", on ? 1 : 0); }};
    const Image grey = flat_grey();
    const Image full = contribution(s, grain, grey, 1.0);
    for (int factor : {2, 4}) {
        const GrainStatistics want = grain_statistics(area_average(full, factor));
        const GrainStatistics got =
            grain_statistics(contribution(s, grain, area_average(grey, factor), 1.0 / factor));
        EXPECT_NEAR(got.std, want.std, 0.20 * want.std) << "scale 1/" << factor;
        EXPECT_NEAR(got.length, want.length, 0.25 * want.length) << "scale 1/" << factor;
        std::printf("grain 1/%d: std %.5f / %.5f, length %.3f / %.3f\n", factor, got.std, want.std, got.length,
                    want.length);
    }
}

// Halation alone: with bloom in the edition the mixer would run it.
TEST(ProxyRender, HalationIsTheFullRenderMadeSmaller)
{
    Workspace work;
    run_cases(0x200, {
                         {"halation", "photograph", 2, 0.20},
                         {"halation", "photograph", 4, 0.35},
                         {"halation", "band", 2, 0.20},
                         {"halation", "band", 4, 0.35},
                     });
}

// Lit windows on a dark wall, each with a 5 px purple rim, the windows' edges off the 4 px grid.
Image purple_rims()
{
    Image image(full_width, full_height, 0.0f);
    for (int y = 0; y < full_height; ++y)
        for (int x = 0; x < full_width; ++x) {
            const int cx = x % 128, cy = y % 144;
            const bool window = cx >= 37 && cx < 91 && cy >= 35 && cy < 109;
            const bool rim = !window && cx >= 32 && cx < 96 && cy >= 30 && cy < 114;
            if (window)
                put(image, x, y, 0.95f, 0.93f, 0.9f);
            else if (rim)
                put(image, x, y, 0.55f, 0.12f, 0.8f);
            else
                put(image, x, y, 0.06f, 0.06f, 0.07f);
        }
    return image;
}

// The defringing of the input stage (its contribution: amount 100 against 0) on purple rims; the
// test bundle builds the input stage only with its film stages switched on.
TEST(ProxyRender, DefringeIsTheFullRenderMadeSmaller)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, 0x1 | 0x4, 0);
    s.set("testFilmStages", 1);
    s.set("inputEnabled", 1);
    const Stage defringe{"defringe", 0x4,
                         [](Session& session, bool on) { session.set("cameraCAReductionAmount", on ? 100 : 0); }};
    const Image rims = purple_rims();
    const Image full = contribution(s, defringe, rims, 1.0);
    ASSERT_GT(contribution_error(Image(full.width, full.height), full), 0.5) << "the rims are not defringed";
    // The proxy's fringe mask is found on the full frame's grid; what is left is its weight taken at
    // the proxy's pixel centres (0.29 and 0.57; 0.42 and 0.84 on a grid reduced with the scale).
    for (const auto& [factor, bound] : {std::pair{2, 0.33}, {4, 0.65}}) {
        const Image proxy = contribution(s, defringe, area_average(rims, factor), 1.0 / factor);
        const double error = contribution_error(proxy, area_average(full, factor));
        EXPECT_LE(error, bound) << "scale 1/" << factor;
        std::printf("defringe, purple rims, 1/%d: %.3f\n", factor, error);
    }
}

} // namespace
} // namespace celluvia::ofx::test
