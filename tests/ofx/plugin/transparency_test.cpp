// Frames with transparency: a premultiplied source is graded as its straight colours and comes back
// premultiplied by the result's alpha, on both render paths; straight and opaque sources render as
// they always did; the output's premultiplication is declared in the clip preferences.

#include "contexts_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace celluvia::ofx::test {
namespace {

using ofxhost::Image;

constexpr int width = 64, height = 40;

// A stand-in for a photograph: a graded sky, a textured ground, and lamps far above 1 for the bloom.
Image colours()
{
    Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float u = float(x) / width, v = float(y) / height;
            float* p = image.at(x, y);
            p[0] = 0.2f + 0.35f * v;
            p[1] = 0.25f + 0.3f * v;
            p[2] = 0.45f + 0.25f * u;
            if (v < 0.45f) {
                const float t = 0.5f + 0.3f * std::sin(float(x) * 0.7f) * std::sin(float(y) * 0.5f);
                p[0] = 0.4f * t + 0.05f;
                p[1] = 0.3f * t + 0.08f;
                p[2] = 0.2f * t + 0.04f;
            }
            p[3] = 1.0f;
        }
    for (const auto& [cx, cy] : {std::array<int, 2>{20, 28}, {46, 12}})
        for (int y = cy - 3; y <= cy + 3; ++y)
            for (int x = cx - 3; x <= cx + 3; ++x) {
                float* p = image.at(x, y);
                p[0] = 6.0f;
                p[1] = 5.0f;
                p[2] = 3.5f;
            }
    return image;
}

struct Alpha {
    const char* name;
    float (*at)(int x, int y);
};
const Alpha alphas[] = {
    {"1", [](int, int) { return 1.0f; }},
    {"0.5", [](int, int) { return 0.5f; }},
    {"0", [](int, int) { return 0.0f; }},
    // 0 in the first column, 1 in the last, across a lamp.
    {"ramp", [](int x, int) { return float(x) / float(width - 1); }},
};

Image with_alpha(const Image& colour, const Alpha& alpha)
{
    Image image = colour;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at(x, y)[3] = alpha.at(x, y);
    return image;
}

// The shipped look (film profile, print, grain pinned to one draw) with the bloom and the vignette on.
struct Look {
    Workspace work;
    std::unique_ptr<Session> session;

    Look()
    {
        work.use_profile_key();
        work.write_profiles({});
        session = std::make_unique<Session>(CELLUVIA_TEST_BUNDLE, shipped_edition, 0x100);
        session->set("testFilmStages", 1);
        session->set("testGrainCanvasScale", 0.05);
        session->set("testGrainTimer", 0.25);
        session->set("bloomCorrectionEnabled", 1);
        session->set("vignetteEnabled", 1);
    }
    ~Look() { session->set("testGrainTimer", -1); }

    Image render(const Image& source, const char* state, bool gpu)
    {
        EXPECT_TRUE(session->instance->set_premultiplication(kOfxImageEffectSimpleSourceClipName, state));
        Image out(width, height, -7.0f);
        ofxhost::RenderRequest request;
        request.source = &source;
        request.output = &out;
        request.opencl = gpu;
        session->host->clear_messages();
        auto done = session->instance->render(request);
        EXPECT_TRUE(done) << (done ? "" : done.error().message());
        for (const auto& m : session->host->messages())
            ADD_FAILURE() << m.type << ": " << m.text;
        return out;
    }
};

const char* path_name(bool gpu) { return gpu ? "host queue" : "host memory"; }

// Each state by each alpha against the straight render of the same colours, on both render paths.
// A premultiplied frame, made straight again, is the straight render within one 8-bit level at
// p99.9 (bit for bit at alpha 1); no colour lies above its alpha, and where alpha is 0 every channel
// is 0. An opaque frame is the straight render bit for bit: the render every frame got before the
// plug-in read the state.
TEST(Transparency, EachStateByEachAlphaAgainstTheStraightRender)
{
    Look look;
    const Image colour = colours();
    for (bool gpu : {false, true})
        for (const Alpha& alpha : alphas) {
            const std::string what = std::string(path_name(gpu)) + ", alpha " + alpha.name;
            // The same colours in both states: none where alpha is 0, as a premultiplied frame has none.
            Image premultiplied_source = with_alpha(colour, alpha);
            ofxhost::premultiply(premultiplied_source);
            Image source = premultiplied_source;
            ofxhost::unpremultiply(source);

            const Image straight = look.render(source, kOfxImageUnPreMultiplied, gpu);
            const Image opaque = look.render(source, kOfxImageOpaque, gpu);
            const Image premultiplied = look.render(premultiplied_source, kOfxImagePreMultiplied, gpu);

            EXPECT_EQ(opaque.pixels, straight.pixels) << what;
            if (alpha.at(0, 0) == 1.0f) {
                EXPECT_EQ(premultiplied.pixels, straight.pixels) << what;
                // The look changes the picture: the comparisons are not of the source with itself.
                double change = 0;
                for (size_t i = 0; i < colour.pixels.size(); ++i)
                    change = std::max(change, double(std::fabs(straight.pixels[i] - std::min(colour.pixels[i], 1.0f))));
                EXPECT_GT(change, 0.05) << what;
            }

            std::vector<double> levels;
            for (size_t i = 0; i < premultiplied.pixels.size(); i += 4) {
                const float* p = &premultiplied.pixels[i];
                const float a = p[3];
                ASSERT_EQ(a, straight.pixels[i + 3]) << what << ", pixel " << i / 4;
                if (source.pixels[i + 3] == 0.0f) {
                    ASSERT_EQ(a, 0.0f) << what << ", pixel " << i / 4;
                }
                for (int c = 0; c < 3; ++c) {
                    ASSERT_LE(p[c], a * (1.0f + 1e-6f)) << what << ", pixel " << i / 4 << " channel " << c;
                    if (a == 0.0f) {
                        ASSERT_EQ(p[c], 0.0f) << what << ", pixel " << i / 4 << " channel " << c;
                    } else {
                        levels.push_back(255.0 * std::fabs(double(p[c]) / a - straight.pixels[i + c]));
                    }
                }
            }
            if (levels.empty())
                continue;
            std::sort(levels.begin(), levels.end());
            const double p999 = levels[std::min(levels.size() - 1, size_t(0.999 * double(levels.size())))];
            EXPECT_LE(p999, 1.0) << what;
            std::printf("%s: premultiplied against straight, p99.9 %.3f levels, largest %.3f\n", what.c_str(), p999,
                        levels.back());
        }
}

// Both render paths give a premultiplied frame alike, bit for bit.
TEST(Transparency, BothRenderPathsPremultiplyAlike)
{
    Look look;
    Image source = with_alpha(colours(), alphas[3]);
    ofxhost::premultiply(source);
    EXPECT_EQ(look.render(source, kOfxImagePreMultiplied, false).pixels,
              look.render(source, kOfxImagePreMultiplied, true).pixels);
}

// The false-colour view writes alpha 1: the premultiplied output is then its straight colours, as
// the straight render's.
TEST(Transparency, FalseColoursOfAPremultipliedFrameAreAnOpaquePicture)
{
    Look look;
    look.session->set("falseColorEnabled", 1);
    const Image source = with_alpha(colours(), alphas[1]);
    Image premultiplied_source = source;
    ofxhost::premultiply(premultiplied_source);
    const Image straight = look.render(source, kOfxImageUnPreMultiplied, false);
    const Image premultiplied = look.render(premultiplied_source, kOfxImagePreMultiplied, false);
    for (size_t i = 0; i < premultiplied.pixels.size(); i += 4) {
        ASSERT_EQ(premultiplied.pixels[i + 3], 1.0f) << "pixel " << i / 4;
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(premultiplied.pixels[i + c], straight.pixels[i + c], 1.0 / 255) << "float " << i + c;
    }
}

// With the effect off a premultiplied frame comes back as it came, light where alpha is 0 included.
TEST(Transparency, APremultipliedFramePassedThroughIsUnchanged)
{
    Look look;
    look.session->set("testEnabled", 0);
    Image source = with_alpha(colours(), alphas[3]);
    ofxhost::premultiply(source);
    source.at(0, 5)[0] = 0.3f; // added light with no coverage
    for (bool gpu : {false, true})
        EXPECT_EQ(look.render(source, kOfxImagePreMultiplied, gpu).pixels, source.pixels) << path_name(gpu);
}

// The output's premultiplication is the source's, set by the plug-in's clip preferences: in the
// action's answer, and as the host's output clip holds it after a change of the source.
TEST(Transparency, TheOutputIsDeclaredInTheSourcesState)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition, 0x100);
    for (const char* state : {kOfxImagePreMultiplied, kOfxImageUnPreMultiplied, kOfxImageOpaque}) {
        ASSERT_TRUE(s.instance->set_premultiplication(kOfxImageEffectSimpleSourceClipName, state));
        EXPECT_EQ(s.instance->premultiplication(kOfxImageEffectOutputClipName), state);
        // Asked directly, with the host's guess another state: the plug-in answers with its own.
        ofxhost::PropertySet out;
        out.define_string(kOfxImageEffectPropPreMultiplication,
                          std::string(state) == kOfxImageOpaque ? kOfxImagePreMultiplied : kOfxImageOpaque);
        EXPECT_EQ(s.plugin->call(kOfxImageEffectActionGetClipPreferences, s.instance->effect().handle(), nullptr, &out),
                  kOfxStatOK);
        EXPECT_EQ(out.get_string(kOfxImageEffectPropPreMultiplication), state);
    }
}

} // namespace
} // namespace celluvia::ofx::test
