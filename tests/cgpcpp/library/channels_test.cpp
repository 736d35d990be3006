/*
 * Tests splitting a texture into one float buffer per channel and merging the buffers back.
 * ChannelsInput fills a ChannelsHolder and ChannelsOutput writes the holder into a destination.
 * Per-channel scales, flags and a ChannelTransform applied on the way in or on the way out all
 * shape the result. buffer_values reads a holder buffer back to the host. The tests check holder
 * sizing, exact round trips, log and power transforms, enlargement of a half-size channel, and
 * when the input drops its holder.
 */
#include "celluvia/gpu/channels.hpp"

#include "gpu_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace celluvia {
namespace {

using test::Image;

// All four channels enabled, and full size on both axes for every channel.
const ChannelFlags kAll{true, true, true, true};
const ChannelScales kFull{ChannelScale{1.0f, 1.0f}, ChannelScale{1.0f, 1.0f}, ChannelScale{1.0f, 1.0f},
                          ChannelScale{1.0f, 1.0f}};

std::vector<float> buffer_values(const std::shared_ptr<MemoryHolder>& buffer)
{
    // Waits for queued work first, so the kernels have written the buffer before it is read.
    test::finish();
    // get_length is in bytes, so dividing by sizeof(float) gives the value count.
    std::vector<float> values(buffer->get_length() / sizeof(float));
    Error error = buffer->get_contents(values.data(), buffer->get_length());
    // A read error fails the test, but the zero-filled values are still returned.
    EXPECT_FALSE(error) << error.message();
    return values;
}

TEST(ChannelsHolder, ChannelSizesAreFlooredAndUnflaggedChannelsHaveNoBuffer)
{
    CELLUVIA_REQUIRE_QUEUE();
    ChannelsDesc desc;
    desc.width = 1920;
    desc.height = 1080;
    // 1920 · 0.5 = 960 and 1080 · 0.5 = 540; 1920 · 0.3 = 576 and 1080 · 0.3 = 324. Channel 3's
    // zero width leaves it no texels, so it gets no buffer despite its flag.
    desc.scale = {ChannelScale{0.5f, 0.5f}, ChannelScale{0.3f, 0.3f}, ChannelScale{1.0f, 0.5f},
                  ChannelScale{0.0f, 1.0f}};
    auto holder = ChannelsHolder::Make(test::queue(), desc, ChannelFlags{true, true, false, true});
    EXPECT_EQ(holder->size(), 4u);
    EXPECT_EQ(holder->get_width(0), 960u);
    EXPECT_EQ(holder->get_height(0), 540u);
    EXPECT_EQ(holder->get_width(1), 576u);
    EXPECT_EQ(holder->get_height(1), 324u);
    ASSERT_TRUE(holder->get_channel(0));
    // One float, 4 bytes, per texel of the 960 x 540 channel.
    EXPECT_EQ(holder->get_channel(0)->get_length(), 960u * 540u * 4u);
    EXPECT_FALSE(holder->get_channel(2)) << "flag false";
    EXPECT_FALSE(holder->get_channel(3)) << "no texels";
    EXPECT_EQ(holder->get_scale(1).first, 0.3f);
    EXPECT_EQ(holder->get_desc().width, 1920u);
    // Only indexes 0 to 3 exist; 4 throws std::out_of_range from each accessor.
    EXPECT_THROW(holder->get_width(4), std::out_of_range);
    EXPECT_THROW(holder->get_channel(4), std::out_of_range);
    EXPECT_THROW(holder->get_scale(4), std::out_of_range);
}

TEST(Channels, SplitAndMergeRoundTrip)
{
    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(10, 7, 11);
    auto src = test::upload(source);
    ChannelsInput input(test::queue(), src, ChannelTransform{}, kFull, ChannelFlags{true, true, true, false}, false,
                        "");
    input.process();
    const auto& holder = input.get_channels();
    ASSERT_TRUE(holder);
    EXPECT_FALSE(holder->get_channel(3));
    for (size_t c = 0; c < 3; ++c) {
        const auto values = buffer_values(holder->get_channel(c));
        // 10 x 7 = 70 values, each equal to the same channel of the matching source texel.
        ASSERT_EQ(values.size(), 70u);
        for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], source.texels[i * 4 + c]);
    }

    // The destination starts with alpha 0.5. Alpha has no buffer, so the merge must leave that 0.5
    // in place.
    auto dst = test::upload(test::make_image(10, 7, 0.0f, 0.0f, 0.0f, 0.5f));
    ChannelsOutput output(test::queue(), dst, holder, ChannelTransform{}, false, "");
    output.process();
    const Image result = test::download(dst);
    for (size_t i = 0; i < result.texels.size(); ++i)
        ASSERT_EQ(result.texels[i], i % 4 == 3 ? 0.5f : source.texels[i]) << i;
}

TEST(Channels, LogTransformOnTheWayInAndBackOnTheWayOut)
{
    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(6, 5, 5, 0.05f, 1.0f);
    ChannelTransform transform;
    transform.type = CLVA_log_linear;
    transform.slope = {2.0f, 3.0f, 0.0f, 1.0f};
    transform.offset = {1.0f, 0.5f, 1.0f, 1.0f};
    transform.enabled = {1, 1, 1, 0};
    transform.direction = CLVA_Forward;

    auto src = test::upload(source);
    ChannelsInput input(test::queue(), src, transform, kFull, kAll, false, "");
    input.process();
    const auto& holder = input.get_channels();
    const auto red = buffer_values(holder->get_channel(0));
    const auto blue = buffer_values(holder->get_channel(2));
    const auto alpha = buffer_values(holder->get_channel(3));
    for (size_t i = 0; i < red.size(); ++i) {
        // Red is expected as exp2(2x − 1), from slope 2 and offset 1; x = 0.5 gives exp2(0) = 1.
        EXPECT_NEAR(red[i], std::exp2(source.texels[i * 4] * 2.0f - 1.0f), 1e-5f);
        EXPECT_EQ(blue[i], source.texels[i * 4 + 2]) << "slope 0 leaves the channel";
        EXPECT_EQ(alpha[i], source.texels[i * 4 + 3]) << "not enabled";
    }

    auto dst = test::empty_texture(6, 5);
    // The inverted transform on the way out must bring every channel back to the source within
    // 1e-5.
    ChannelsOutput output(test::queue(), dst, holder, transform.inverted(), false, "");
    output.process();
    const Image result = test::download(dst);
    for (size_t i = 0; i < result.texels.size(); ++i) ASSERT_NEAR(result.texels[i], source.texels[i], 1e-5f) << i;
}

TEST(Channels, PowerTransformAndDirections)
{
    ChannelTransform t;
    // A transform with no direction stays without one when inverted; Forward and Inverse swap.
    EXPECT_EQ(t.inverted().direction, CLVA_None);
    t.direction = CLVA_Forward;
    EXPECT_EQ(t.inverted().direction, CLVA_Inverse);
    EXPECT_EQ(t.inverted().inverted().direction, CLVA_Forward);

    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(4, 4, 9, 0.1f, 1.0f);
    ChannelTransform power;
    power.type = CLVA_pow_linear;
    power.slope = {2.0f, 2.0f, 2.0f, 2.0f};
    power.enabled = {1, 1, 1, 1};
    power.direction = CLVA_Forward;
    power.on_input = false; // nothing on the way in
    auto src = test::upload(source);
    ChannelsInput input(test::queue(), src, power, kFull, kAll, false, "");
    input.process();
    // With on_input false the buffers hold raw source values, and the power applies only in the
    // merge. x = 0.5 then gives 0.25 below.
    EXPECT_EQ(buffer_values(input.get_channels()->get_channel(1))[5], source.texels[5 * 4 + 1]);

    auto dst = test::empty_texture(4, 4);
    ChannelsOutput output(test::queue(), dst, input.get_channels(), power, false, "");
    output.process();
    const Image result = test::download(dst);
    for (size_t i = 0; i < result.texels.size(); ++i)
        ASSERT_NEAR(result.texels[i], source.texels[i] * source.texels[i], 1e-5f) << i;
}

TEST(Channels, HalfSizeChannelIsEnlargedOnMerge)
{
    CELLUVIA_REQUIRE_QUEUE();
    auto src = test::upload(test::make_image(16, 12, 0.25f, 0.5f, 0.75f, 1.0f));
    ChannelScales half = kFull;
    half[1] = ChannelScale{0.5f, 0.5f};
    // Only green is split, at half size: 16 x 12 becomes 8 x 6.
    ChannelsInput input(test::queue(), src, ChannelTransform{}, half, ChannelFlags{false, true, false, false}, false,
                        "");
    input.process();
    EXPECT_EQ(input.get_channels()->get_width(1), 8u);
    EXPECT_EQ(input.get_channels()->get_height(1), 6u);

    auto dst = test::upload(test::make_image(16, 12, 0.0f, 0.0f, 0.0f, 0.0f));
    ChannelsOutput output(test::queue(), dst, input.get_channels(), ChannelTransform{}, false, "");
    output.set_source(src); // ignored: the merge reads the destination
    output.process();
    const Image result = test::download(dst);
    for (size_t i = 0; i < 16 * 12; ++i) {
        ASSERT_EQ(result.texels[i * 4 + 0], 0.0f);
        // The channel is uniform, so enlarging it back gives 0.5 at every texel. Red and alpha
        // keep the destination's zeros.
        ASSERT_NEAR(result.texels[i * 4 + 1], 0.5f, 1e-6f);
        ASSERT_EQ(result.texels[i * 4 + 3], 0.0f);
    }
}

TEST(Channels, NewSourceSizeMakesANewHolder)
{
    CELLUVIA_REQUIRE_QUEUE();
    auto a = test::upload(test::make_image(8, 8, 1.0f, 1.0f, 1.0f, 1.0f));
    auto b = test::upload(test::make_image(4, 8, 1.0f, 1.0f, 1.0f, 1.0f));
    ChannelsInput input(test::queue(), a, ChannelTransform{}, kFull, kAll, false, "");
    input.process();
    const auto first = input.get_channels();
    // Setting a destination on an input leaves none.
    input.set_destination(b);
    EXPECT_FALSE(input.get_destination());
    input.set_source(a);
    // The same source keeps the holder.
    EXPECT_EQ(input.get_channels(), first);
    input.set_source(b);
    // A source of another size drops the holder; the next process builds one 4 wide.
    EXPECT_FALSE(input.get_channels());
    input.process();
    EXPECT_EQ(input.get_channels()->get_width(0), 4u);
}

} // namespace
} // namespace celluvia
