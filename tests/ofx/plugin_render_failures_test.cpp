// The plug-in's render entry when a render fails: the message it posts and how often, and what the
// output gets.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "celluvia/ofxhost/host.hpp"

namespace {

using namespace celluvia::ofxhost;

class PluginRenderFailures : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.open(CELLUVIA_PLUGIN_BUNDLE));
        auto made = host.plugin("com.celluvia.film_tavo.v5")->create_instance(kOfxImageEffectContextFilter);
        ASSERT_TRUE(made) << made.error().message();
        instance = std::move(*made);
        host.clear_messages();
    }

    Host host;
    std::unique_ptr<Instance> instance;
};

Image frame(int width, int height)
{
    Image image(width, height);
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = float(i % 7) * 0.1f;
    return image;
}

// When not even the source can reach the output, the one error names its own text as its id.
TEST_F(PluginRenderFailures, AnOutputThatCannotTakeTheSourceFailsWithOneErrorIdentifiedByItsText)
{
    const Image source = frame(8, 6);
    Image output(8, 6, -7.f);
    RenderRequest r;
    r.source = &source;
    r.output = &output;
    r.output_depth = kOfxBitDepthByte;
    EXPECT_FALSE(instance->render(r));
    const auto messages = host.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, kOfxMessageError);
    EXPECT_EQ(messages[0].text, "kOfxStatErrUnsupported");
    EXPECT_EQ(messages[0].id, messages[0].text);
}

// A texture wider than the device takes fails while the source is uploaded: the warning and the
// error come at most once in six seconds, while every output still gets the source, or the render
// fails where even that copy is impossible.
TEST_F(PluginRenderFailures, MemoryFailuresWhileCopyingAreToldAtMostOnceInSixSeconds)
{
    const Image source = frame(16385, 1);
    auto render = [&](bool opencl, Image& output) {
        RenderRequest r;
        r.source = &source;
        r.output = &output;
        r.opencl = opencl;
        return bool(instance->render(r));
    };
    Image first(16385, 1, -7.f);
    EXPECT_TRUE(render(false, first));
    EXPECT_EQ(first.pixels, source.pixels);
    auto messages = host.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].type, kOfxMessageWarning);
    EXPECT_EQ(messages[1].type, kOfxMessageError);
    EXPECT_EQ(messages[1].text, "bad allocation");
    EXPECT_EQ(messages[1].id, "bad allocation");
    host.clear_messages();

    Image second(16385, 1, -7.f);
    EXPECT_TRUE(render(false, second));
    EXPECT_EQ(second.pixels, source.pixels);
    // On the GPU path the source cannot reach the output either: the render fails, still quietly.
    Image third(16385, 1, -7.f);
    EXPECT_FALSE(render(true, third));
    EXPECT_EQ(third.pixels, Image(16385, 1, -7.f).pixels);
    for (const auto& m : host.messages()) ADD_FAILURE() << m.type << " " << m.id << ": " << m.text;
}

} // namespace
