#include "processor/false_colors.hpp"

#include "processor/overlay_image_data.hpp"
#include "processor/plugin_mode.hpp"

#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/device_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace celluvia {

const std::vector<std::array<float, 3>>& false_color_palette()
{
    static const std::vector<std::array<float, 3>> palette = {
        {0.28f, 0.16f, 0.31f}, {0.16f, 0.36f, 0.53f}, {0.22f, 0.48f, 0.61f}, {0.30f, 0.59f, 0.65f},
        {0.42f, 0.60f, 0.63f}, {0.51f, 0.55f, 0.48f}, {0.48f, 0.70f, 0.35f}, {0.59f, 0.64f, 0.59f},
        {0.84f, 0.53f, 0.50f}, {0.87f, 0.66f, 0.64f}, {0.85f, 0.86f, 0.78f}, {0.95f, 0.93f, 0.52f},
        {1.00f, 0.97f, 0.33f}, {0.95f, 0.65f, 0.23f}, {0.93f, 0.27f, 0.18f}, {0.80f, 0.10f, 0.05f},
    };
    return palette;
}

const std::vector<float>& false_color_palette_floats()
{
    static const std::vector<float> floats = [] {
        std::vector<float> out;
        for (const auto& color : false_color_palette())
            out.insert(out.end(), color.begin(), color.end());
        return out;
    }();
    return floats;
}

// ---------------------------------------------------------------- OverlayKernel

OverlayLayout overlay_layout(size_t frame_width, size_t frame_height, size_t image_width, size_t image_height)
{
    OverlayLayout layout;
    if (frame_width == 0 || frame_height == 0 || image_width == 0 || image_height == 0)
        return layout;
    const float width_ratio = static_cast<float>(frame_width) / static_cast<float>(image_width);
    const float height_ratio = static_cast<float>(frame_height) / static_cast<float>(image_height);
    const bool width_limited = width_ratio <= height_ratio;
    const float m = width_limited ? width_ratio : height_ratio;
    layout.width = static_cast<size_t>(std::floor(m * static_cast<float>(image_width)));
    layout.height = static_cast<size_t>(std::floor(m * static_cast<float>(image_height)));
    // Centred on the axis the image does not fill. The branch follows the smaller ratio: rounding
    // can leave a width-limited fit one texel short of the frame, which must still centre vertically.
    if (width_limited)
        layout.offset = {0.0f, (static_cast<float>(frame_height) - static_cast<float>(layout.height)) / 2.0f};
    else
        layout.offset = {(static_cast<float>(frame_width) - static_cast<float>(layout.width)) / 2.0f, 0.0f};
    return layout;
}

OverlayKernel::OverlayKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                             const std::shared_ptr<TextureHolder>& destination,
                             const std::shared_ptr<TextureHolder>& image, Options options, int resample_mode,
                             bool wait_until_completed, const std::string& library_path)
    : Kernel(command_queue, "kernel_overlay_image", source, destination, wait_until_completed, library_path),
      image_(image), resample_mode_(resample_mode), options_(options)
{
    update_layout();
}

OverlayKernel::~OverlayKernel() = default;

void OverlayKernel::set_image(const std::shared_ptr<TextureHolder>& image)
{
    image_ = image;
    fitted_.reset();
    update_layout();
}

void OverlayKernel::set_destination(const std::shared_ptr<TextureHolder>& destination)
{
    Kernel::set_destination(destination);
    update_layout();
}

void OverlayKernel::update_layout()
{
    const auto& destination = get_destination();
    if (!destination || !image_)
        return;
    const OverlayLayout layout = overlay_layout(destination->get_width(), destination->get_height(),
                                                image_->get_width(), image_->get_height());
    if (layout.width == 0 || layout.height == 0) {
        // Too small a frame to show any of the image.
        fitted_.reset();
        offset_ = {0.0f, 0.0f};
        return;
    }
    TextureDesc desc = image_->get_desc();
    desc.width = layout.width;
    desc.height = layout.height;
    fitted_ = TextureHolder::Make(get_command_queue(), desc, nullptr, false);
    ResampleKernel resample(get_command_queue(), image_, fitted_, resample_mode_, get_wait_completed(),
                            get_library_path());
    resample.process();
    offset_ = layout.offset;
}

void OverlayKernel::setup(CommandEncoder& encoder)
{
    std::shared_ptr<TextureHolder> overlay = fitted_;
    if (!overlay) {
        // Without an image the pass still clamps the frame and makes it opaque; an unset argument
        // would fail the launch (or reuse another launch's image in OpenCL).
        if (!transparent_) {
            const float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            transparent_ = TextureHolder::Make(get_command_queue(), TextureDesc{}, clear, false);
        }
        overlay = transparent_;
    }
    encoder.set(overlay, 2);
    encoder.set(options_.opacity, 3);
    encoder.set(options_.is_h_flipped, 4);
    encoder.set(options_.is_v_flipped, 5);
    encoder.set(float2{offset_[0], offset_[1]}, 6);
}

// ---------------------------------------------------------------- FalseColorsKernel

FalseColorsKernel::FalseColorsKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                                     const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                                     const std::string& library_path)
    : OverlayKernel(command_queue, source, destination, nullptr, Options{1.0f, false, true}, CLVA_Bicubic,
                    wait_until_completed, library_path)
{
    false_color_ = std::make_shared<Kernel>(command_queue, "kernel_falseColor", destination, destination,
                                            wait_until_completed, library_path);
    // The load action sets mode 1000, so the scale is mirrored like the gradient.
    scale_overlay_ = std::make_shared<OverlayKernel>(command_queue, destination, destination, nullptr,
                                                     Options{1.0f, false, plugin_mode() == 1000}, CLVA_Bicubic,
                                                     wait_until_completed, library_path);
    const std::vector<float>& palette = false_color_palette_floats();
    color_map_ = MemoryHolder::Make(command_queue, palette.data(), palette.size() * sizeof(float));
    // The number of colours, not of floats: the device reads three floats per level.
    levels_ = static_cast<int32_t>(false_color_palette().size());
    Kernel* zones = false_color_.get();
    false_color_->encode_hook = [this, zones](CommandEncoder& encoder) {
        encoder.set(color_map_, 2);
        encoder.set(levels_, 3);
        const auto& target = zones->get_destination();
        if (!target)
            return CommandEncoder::Size{};
        return CommandEncoder::Size{target->get_width(), target->get_height(), target->get_depth()};
    };
}

FalseColorsKernel::~FalseColorsKernel() = default;

void FalseColorsKernel::set_destination(const std::shared_ptr<TextureHolder>& destination)
{
    OverlayKernel::set_destination(destination);
    if (!destination)
        return;
    const int size_class = overlay::size_class(destination);
    set_image(overlay::gradient_images().get(get_command_queue(), size_class));
    // Fitted when the scale overlay receives its destination in process().
    scale_overlay_->set_image(overlay::scale_images().get(get_command_queue(), size_class));
}

void FalseColorsKernel::process()
{
    // Gradient over the source, clamping the frame and making it opaque; then the zones and the
    // scale in place, each work item reading only its own texel.
    Kernel::process();
    const auto& destination = get_destination();
    false_color_->process(destination, destination);
    scale_overlay_->process(destination, destination);
}

// ---------------------------------------------------------------- overlay images

namespace overlay {

int size_class(const std::shared_ptr<TextureHolder>& texture)
{
    const size_t width = texture ? texture->get_width() : 0;
    if (width > 4096)
        return 2;
    if (width > 1024)
        return 1;
    return 0;
}

namespace {

// The stream an image is decoded for when the caller names none: "rec_709_g22", type 0, all else zero.
const StreamSpace& default_stream()
{
    static const StreamSpace stream = [] {
        StreamSpace s;
        s.type = CLVA_ColorSpace;
        s.expandable = 0;
        s.transform_func.is_identity = 0;
        s.transform_func.cs_forward_matrix.zeros();
        s.transform_func.cs_inverse_matrix.zeros();
        s.transform_func.cs_params = {};
        s.transform_lut.is_identity = 0;
        s.transform_lut.forward = {0, 0, 0, nullptr};
        s.transform_lut.inverse = {0, 0, 0, nullptr};
        return s;
    }();
    return stream;
}

std::vector<image_entry> three_entries(const std::string& stem, const uint8_t* data, size_t length)
{
    return {{0, stem + "_1k", data, length}, {1, stem + "_4k", data, length}, {2, stem + "_8k", data, length}};
}

} // namespace

image_cache::image_cache(int64_t cache_id) : cache_id_(cache_id) {}

image_cache::~image_cache() = default;

std::shared_ptr<TextureHolder> image_cache::get(const void* command_queue) { return get(command_queue, 0); }

std::shared_ptr<TextureHolder> image_cache::get(const void* command_queue, int size_class)
{
    return get(command_queue, size_class, default_stream());
}

std::shared_ptr<TextureHolder> image_cache::load_entry(const void* command_queue, int size_class,
                                                       const StreamSpace& stream)
{
    const auto& entries = images();
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [size_class](const image_entry& e) { return e.size_class == size_class; });
    if (entry == entries.end())
        return nullptr;
    return load(command_queue, size_class, entry->data, entry->length, stream);
}

namespace {

// What one context keeps of the overlay caches: each cache's one decoded image. The caches share
// the record, so it has a lock of its own, taken inside each cache's for the whole look-up: it alone
// guards the map and the images in it.
struct KeptImages {
    struct Image {
        uint64_t key = 0;
        std::shared_ptr<TextureHolder> texture;
    };
    std::mutex lock;
    std::map<int64_t, Image> by_cache;
};

} // namespace

std::shared_ptr<TextureHolder> image_cache::load(const void* command_queue, int size_class, const uint8_t* data,
                                                 size_t length, const StreamSpace& stream)
{
    if (data == nullptr || length == 0)
        return nullptr;
    const std::vector<uint8_t> bytes(data, data + length);
    const auto entry = DeviceStore::instance().entry(command_queue);
    std::lock_guard lock(mutex_);
    // Unsigned arithmetic: the sum wraps around.
    const uint64_t key = static_cast<uint64_t>(static_cast<int64_t>(size_class))
        + 1000u * static_cast<uint64_t>(static_cast<int64_t>(stream.type));
    const auto record = entry->record<KeptImages>();
    std::lock_guard kept_lock(record->lock);
    auto& kept = record->by_cache[cache_id_];
    if (kept.texture && kept.key == key)
        return kept.texture;
    // The image of another size goes before the new one is decoded.
    kept.texture.reset();
    TextureInput input(entry->command_queue());
    // A failed load (an image the device refused) fails the frame, which would otherwise go without
    // its overlay, and is not remembered: the next look-up tries again.
    if (const Error error = input.load_from_data(bytes))
        throw std::runtime_error("overlay image could not be made: " + error.message());
    entry->finish();
    kept = {key, input.get_texture()};
    entry->lend(kept.texture);
    return kept.texture;
}

const std::vector<image_entry>& false_color_gradient_image::images() const
{
    static const std::vector<image_entry> entries =
        three_entries("falsecolor_gradient", falsecolor_gradient_png, falsecolor_gradient_png_size);
    return entries;
}

std::shared_ptr<TextureHolder> false_color_gradient_image::get(const void* command_queue, int size_class,
                                                               const StreamSpace& stream)
{
    return load_entry(command_queue, size_class, stream);
}

const std::vector<image_entry>& false_color_scale_image::images() const
{
    static const std::vector<image_entry> entries =
        three_entries("falsecolor_scale", falsecolor_scale_png, falsecolor_scale_png_size);
    return entries;
}

std::shared_ptr<TextureHolder> false_color_scale_image::get(const void* command_queue, int size_class,
                                                            const StreamSpace& stream)
{
    return load_entry(command_queue, size_class, stream);
}

image_cache& gradient_images()
{
    static false_color_gradient_image cache;
    return cache;
}

image_cache& scale_images()
{
    static false_color_scale_image cache;
    return cache;
}

} // namespace overlay

} // namespace celluvia
