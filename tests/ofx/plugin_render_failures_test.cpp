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

// A texture wider than the device takes fails while the source is uploaded: the warning comes at
// most once in six seconds, but every such frame is told failed, naming the device and the code,
// while every output still gets the source, or the render fails where even that copy is impossible.
TEST_F(PluginRenderFailures, MemoryFailuresWhileCopyingAreWarnedOnceInSixSecondsAndEachToldFailed)
{
    const Image source = frame(16385, 1);
    auto render = [&](bool opencl, Image& output) {
        RenderRequest r;
        r.source = &source;
        r.output = &output;
        r.opencl = opencl;
        return bool(instance->render(r));
    };
    const auto expect_told = [](const Message& m) {
        EXPECT_EQ(m.type, kOfxMessageError);
        EXPECT_TRUE(m.text.starts_with("bad allocation: Unable to create texture: -")) << m.text;
        EXPECT_NE(m.text.find(" (device \""), std::string::npos) << m.text;
        EXPECT_EQ(m.id, m.text);
    };
    Image first(16385, 1, -7.f);
    EXPECT_TRUE(render(false, first));
    EXPECT_EQ(first.pixels, source.pixels);
    auto messages = host.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].type, kOfxMessageWarning);
    EXPECT_TRUE(messages[0].text.starts_with("Unable to create texture: -")) << messages[0].text;
    expect_told(messages[1]);
    host.clear_messages();

    // Within six seconds: no warning, but the failure all the same.
    Image second(16385, 1, -7.f);
    EXPECT_TRUE(render(false, second));
    EXPECT_EQ(second.pixels, source.pixels);
    messages = host.messages();
    ASSERT_EQ(messages.size(), 1u);
    expect_told(messages[0]);
    host.clear_messages();

    // On the GPU path the source cannot reach the output either: the render fails, and says why.
    Image third(16385, 1, -7.f);
    EXPECT_FALSE(render(true, third));
    EXPECT_EQ(third.pixels, Image(16385, 1, -7.f).pixels);
    messages = host.messages();
    ASSERT_EQ(messages.size(), 1u);
    expect_told(messages[0]);
}

} // namespace
