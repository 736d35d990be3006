#pragma once
// Per-channel work on linear float buffers: a texture split into one buffer per channel
// (optionally smaller than the image) and merged back, with an optional log or power transform.

#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/MemoryHolder.hpp"
#include "celluvia/gpu/TextureHolder.hpp"
#include "celluvia/gpu/kernels/Enums.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace celluvia {

struct ChannelTransform {
    int type = CLVA_log_linear;
    std::array<float, 4> slope{0.0f, 0.0f, 0.0f, 0.0f};
    std::array<float, 4> offset{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<uint32_t, 4> enabled{0, 0, 0, 0};
    int direction = CLVA_None;
    bool on_input = true;
    bool on_output = true;

    // The same transform run the other way: forward and inverse exchanged, none kept.
    ChannelTransform inverted() const;
};

using ChannelScale = std::pair<float, float>;
using ChannelScales = std::array<ChannelScale, 4>;
using ChannelFlags = std::array<bool, 4>;

struct ChannelsDesc {
    size_t width = 0;
    size_t height = 0;
    ChannelScales scale{ChannelScale{1.0f, 1.0f}, ChannelScale{1.0f, 1.0f}, ChannelScale{1.0f, 1.0f},
                        ChannelScale{1.0f, 1.0f}};
};

class ChannelsHolder : public std::enable_shared_from_this<ChannelsHolder> {
public:
    // A buffer of floor(width x scale.x) x floor(height x scale.y) floats for every flagged channel
    // whose size is not 0.
    static std::shared_ptr<ChannelsHolder> Make(const void* command_queue, const ChannelsDesc& desc,
                                                const ChannelFlags& flags);

    // Every index above 3 throws std::out_of_range.
    virtual size_t get_width(size_t index) const = 0;
    virtual size_t get_height(size_t index) const = 0;
    virtual ChannelScale get_scale(size_t index) const = 0;
    virtual const ChannelsDesc& get_desc() const = 0;
    virtual const std::shared_ptr<MemoryHolder>& get_channel(size_t index) const = 0;
    virtual std::shared_ptr<MemoryHolder>& get_channel(size_t index) = 0;
    virtual size_t size() const { return 4; }
    virtual ~ChannelsHolder() = default;
};

namespace impl {
struct ChannelsInput;
struct ChannelsOutput;
} // namespace impl

// Splits its source into the holder's buffers, one launch per channel.
class ChannelsInput : public Kernel {
public:
    ChannelsInput(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                  const ChannelTransform& transform, const ChannelScales& scales, const ChannelFlags& flags,
                  bool wait_until_completed, const std::string& library_path);
    ~ChannelsInput() override;

    using Kernel::process;
    void process() override;
    void set_source(const std::shared_ptr<TextureHolder>& source) override;
    // A split has no destination: whatever is given, none is stored.
    void set_destination(const std::shared_ptr<TextureHolder>& destination) override;
    virtual void set_transform(const ChannelTransform& transform);
    virtual const ChannelTransform& get_transform() const;

    const std::shared_ptr<ChannelsHolder>& get_channels() const;

private:
    std::shared_ptr<impl::ChannelsInput> input_;
};

// Writes the holder's buffers into its destination, enlarging smaller buffers bicubically.
class ChannelsOutput : public Kernel {
public:
    ChannelsOutput(const void* command_queue, const std::shared_ptr<TextureHolder>& destination,
                   const std::shared_ptr<ChannelsHolder>& channels, const ChannelTransform& transform,
                   bool wait_until_completed, const std::string& library_path);
    ~ChannelsOutput() override;

    using Kernel::process;
    void process() override;
    // The merge always reads the destination itself: whatever is given, no source is stored.
    void set_source(const std::shared_ptr<TextureHolder>& source) override;
    virtual void set_transform(const ChannelTransform& transform);
    virtual void set_channels(const std::shared_ptr<ChannelsHolder>& channels);
    virtual const ChannelTransform& get_transform() const;

private:
    std::shared_ptr<impl::ChannelsOutput> output_;
};

} // namespace celluvia
