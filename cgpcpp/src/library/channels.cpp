/*
 * Splits an image into up to four float buffers, one per channel, and writes them back.
 * ChannelsInput runs image_to_one_channel once for each channel that has a buffer, filling a
 * ChannelsHolder it creates the first time it needs one. ChannelsOutput runs one_channel_to_image
 * per buffer into its destination. Both pass a ChannelTransform's per-channel slope, offset and
 * enable flags, gated by on_input or on_output.
 */
#include "celluvia/gpu/channels.hpp"

#include <cmath>
#include <stdexcept>

namespace celluvia {

// Forward and Inverse swap, and any other direction is copied unchanged.
ChannelTransform ChannelTransform::inverted() const
{
    ChannelTransform result = *this;
    if (direction == CLVA_Forward)
        result.direction = CLVA_Inverse;
    else if (direction == CLVA_Inverse)
        result.direction = CLVA_Forward;
    return result;
}

namespace impl {

class ChannelsHolder final : public celluvia::ChannelsHolder {
public:
    // Each of the four channels gets its own size: the image size times that channel's scale,
    // floored. For example, width 1920 with scale 0.5 gives 960, and 0.3 on width 5 gives 1. A
    // buffer of width x height floats is made only when the channel's flag is set and the size is
    // not zero. Otherwise the buffer stays null, and both process loops skip it.
    ChannelsHolder(const void* command_queue, const ChannelsDesc& desc, const ChannelFlags& flags)
        : desc_(desc), flags_(flags)
    {
        for (size_t k = 0; k < 4; ++k) {
            ChannelsDesc& channel = channels_[k];
            channel = desc;
            channel.width = static_cast<size_t>(std::floor(static_cast<float>(desc.width) * desc.scale[k].first));
            channel.height =
                static_cast<size_t>(std::floor(static_cast<float>(desc.height) * desc.scale[k].second));
            const size_t bytes = channel.width * channel.height * sizeof(float);
            if (bytes != 0 && flags[k]) buffers_[k] = MemoryHolder::Make(command_queue, nullptr, bytes);
        }
    }

    // at() throws std::out_of_range for an index past 3.
    size_t get_width(size_t index) const override { return channels_.at(index).width; }
    size_t get_height(size_t index) const override { return channels_.at(index).height; }
    ChannelScale get_scale(size_t index) const override { return desc_.scale.at(index); }
    const ChannelsDesc& get_desc() const override { return desc_; }
    const std::shared_ptr<MemoryHolder>& get_channel(size_t index) const override { return buffers_.at(index); }
    std::shared_ptr<MemoryHolder>& get_channel(size_t index) override { return buffers_.at(index); }

private:
    ChannelsDesc desc_;
    std::array<ChannelsDesc, 4> channels_;
    ChannelFlags flags_;
    std::array<std::shared_ptr<MemoryHolder>, 4> buffers_;
};

// State behind the public ChannelsInput. width and height are those of the last source; holder is
// made lazily by process.
struct ChannelsInput {
    size_t width = 0;
    size_t height = 0;
    ChannelScales scales;
    ChannelFlags flags{};
    std::shared_ptr<celluvia::ChannelsHolder> holder;
    ChannelTransform transform;
};

struct ChannelsOutput {
    std::shared_ptr<celluvia::ChannelsHolder> holder;
    ChannelTransform transform;
};

} // namespace impl

std::shared_ptr<ChannelsHolder> ChannelsHolder::Make(const void* command_queue, const ChannelsDesc& desc,
                                                     const ChannelFlags& flags)
{
    return std::make_shared<impl::ChannelsHolder>(command_queue, desc, flags);
}

// The kernel starts with no textures, and set_source then records the source's size.
ChannelsInput::ChannelsInput(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                             const ChannelTransform& transform, const ChannelScales& scales,
                             const ChannelFlags& flags, bool wait_until_completed, const std::string& library_path)
    : Kernel(command_queue, "image_to_one_channel", nullptr, nullptr, wait_until_completed, library_path),
      input_(std::make_shared<impl::ChannelsInput>())
{
    input_->scales = scales;
    input_->flags = flags;
    input_->transform = transform;
    set_source(source);
}

ChannelsInput::~ChannelsInput() = default;

// A null source clears the holder and the size. A source of a different size drops the holder, so
// the next process allocates new buffers. A source of the same size keeps the existing buffers.
void ChannelsInput::set_source(const std::shared_ptr<TextureHolder>& source)
{
    Kernel::set_source(source);
    if (!source) {
        input_->holder.reset();
        input_->width = 0;
        input_->height = 0;
        return;
    }
    if (input_->holder
        && (input_->holder->get_desc().width != source->get_width()
            || input_->holder->get_desc().height != source->get_height()))
        input_->holder.reset();
    input_->width = source->get_width();
    input_->height = source->get_height();
}

// The result goes to the channel buffers, so any destination passed here is discarded.
void ChannelsInput::set_destination(const std::shared_ptr<TextureHolder>&) { Kernel::set_destination(nullptr); }

void ChannelsInput::set_transform(const ChannelTransform& transform) { input_->transform = transform; }

const ChannelTransform& ChannelsInput::get_transform() const { return input_->transform; }

const std::shared_ptr<ChannelsHolder>& ChannelsInput::get_channels() const { return input_->holder; }

void ChannelsInput::process()
{
    const auto& source = get_source();
    if (!source) return;
    // The holder takes the scales and flags given to the constructor.
    if (!input_->holder) {
        ChannelsDesc desc;
        desc.width = input_->width;
        desc.height = input_->height;
        desc.scale = input_->scales;
        input_->holder = ChannelsHolder::Make(get_command_queue(), desc, input_->flags);
    }
    const auto& holder = input_->holder;
    const ChannelTransform& t = input_->transform;
    // Each launch covers the channel's own scaled size, not the source's size.
    for (size_t i = 0; i < 4; ++i) {
        const auto& buffer = holder->get_channel(i);
        if (!buffer) continue;
        const size_t w = holder->get_width(i);
        const size_t h = holder->get_height(i);
        execute([&](CommandEncoder& encoder) {
            encoder.set(source, 0);
            encoder.set(buffer, 1);
            encoder.set(static_cast<int32_t>(w), 2);
            encoder.set(static_cast<int32_t>(h), 3);
            encoder.set(static_cast<int32_t>(i), 4);
            encoder.set(t.slope[i], 5);
            encoder.set(t.offset[i], 6);
            // The device flag is 32-bit in both back ends.
            encoder.set(static_cast<uint32_t>(t.on_input && t.enabled[i] != 0 ? 1 : 0), 7);
            encoder.set(static_cast<int32_t>(t.direction), 8);
            encoder.set(static_cast<int32_t>(t.type), 9);
            return CommandEncoder::Size{w, h, 1};
        });
    }
}

// The holder is shared with the caller, not copied, so buffers filled by a ChannelsInput can be
// passed in directly.
ChannelsOutput::ChannelsOutput(const void* command_queue, const std::shared_ptr<TextureHolder>& destination,
                               const std::shared_ptr<ChannelsHolder>& channels, const ChannelTransform& transform,
                               bool wait_until_completed, const std::string& library_path)
    : Kernel(command_queue, "one_channel_to_image", nullptr, destination, wait_until_completed, library_path),
      output_(std::make_shared<impl::ChannelsOutput>())
{
    output_->holder = channels;
    output_->transform = transform;
}

ChannelsOutput::~ChannelsOutput() = default;

// Any source passed here is discarded and the base's source is set to null.
void ChannelsOutput::set_source(const std::shared_ptr<TextureHolder>&) { Kernel::set_source(nullptr); }

void ChannelsOutput::set_transform(const ChannelTransform& transform) { output_->transform = transform; }

void ChannelsOutput::set_channels(const std::shared_ptr<ChannelsHolder>& channels) { output_->holder = channels; }

const ChannelTransform& ChannelsOutput::get_transform() const { return output_->transform; }

void ChannelsOutput::process()
{
    const auto& destination = get_destination();
    const auto& holder = output_->holder;
    if (!destination || !holder) return;
    const auto& source = get_source();
    // When a source is set, it is first copied whole into the destination. The channel kernels
    // then read from the source; without one, they read the destination and write into it.
    if (source)
        PassKernel(get_command_queue(), source, destination, get_wait_completed(), get_library_path()).process();
    const auto& read = source ? source : destination;
    const ChannelTransform& t = output_->transform;
    for (size_t i = 0; i < 4; ++i) {
        const auto& buffer = holder->get_channel(i);
        if (!buffer) continue;
        execute([&](CommandEncoder& encoder) {
            encoder.set(read, 0);
            encoder.set(destination, 1);
            encoder.set(buffer, 2);
            encoder.set(static_cast<int32_t>(holder->get_width(i)), 3);
            encoder.set(static_cast<int32_t>(holder->get_height(i)), 4);
            encoder.set(static_cast<int32_t>(i), 5);
            encoder.set(t.slope[i], 6);
            encoder.set(t.offset[i], 7);
            encoder.set(static_cast<uint32_t>(t.on_output && t.enabled[i] != 0 ? 1 : 0), 8);
            encoder.set(static_cast<int32_t>(t.direction), 9);
            encoder.set(static_cast<int32_t>(t.type), 10);
            // The grid spans the destination, while the channel's own size goes in as arguments 3
            // and 4.
            return CommandEncoder::Size{destination->get_width(), destination->get_height(), 1};
        });
    }
}

} // namespace celluvia
