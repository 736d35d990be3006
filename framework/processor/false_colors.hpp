#pragma once
// The false-colour exposure view: every pixel takes one of sixteen zone colours by its luminance,
// with a legend (a grey ramp coloured by the same pass, and a numbered scale) near the left edge.
// Built from an image overlay kernel and a process-wide cache of the embedded legend images.

#include "celluvia/gpu/Command.hpp"
#include "celluvia/gpu/MemoryHolder.hpp"
#include "celluvia/gpu/texture_input.hpp"
#include "celluvia/state/stream_space.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace celluvia {

// The sixteen zone colours, darkest exposure first.
const std::vector<std::array<float, 3>>& false_color_palette();
// The palette flattened r0, g0, b0, r1, ... b15: what the device reads.
const std::vector<float>& false_color_palette_floats();

// Composites an image over the frame, scaled to fit it with its aspect kept and centred on the
// axis it does not fill. With opacity 1 the pass also clamps the frame to [0, 1] and makes it
// opaque, inside and outside the image.
class OverlayKernel : public Kernel {
public:
    struct Options {
        float opacity = 1.0f;
        bool is_h_flipped = false;
        bool is_v_flipped = false;
    };

    OverlayKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                  const std::shared_ptr<TextureHolder>& destination, const std::shared_ptr<TextureHolder>& image,
                  Options options, int resample_mode, bool wait_until_completed, const std::string& library_path);
    ~OverlayKernel() override;

    void set_image(const std::shared_ptr<TextureHolder>& image);
    void set_destination(const std::shared_ptr<TextureHolder>& destination) override;
    void setup(CommandEncoder& encoder) override;

    const std::shared_ptr<TextureHolder>& get_image() const { return image_; }
    const std::shared_ptr<TextureHolder>& get_fitted_image() const { return fitted_; }
    std::array<float, 2> get_offset() const { return offset_; }

protected:
    // Fits the image to the destination when both are known.
    void update_layout();

private:
    std::shared_ptr<TextureHolder> image_;
    std::shared_ptr<TextureHolder> fitted_;
    // Bound in place of a missing fitted image, so the clamp-and-opaque pass still runs.
    std::shared_ptr<TextureHolder> transparent_;
    int resample_mode_;
    Options options_;
    std::array<float, 2> offset_{0.0f, 0.0f};
};

// The fitted size and the offset of its first texel for an image of (w, h) in a frame of (W, H).
struct OverlayLayout {
    size_t width = 0;
    size_t height = 0;
    std::array<float, 2> offset{0.0f, 0.0f};
};
OverlayLayout overlay_layout(size_t frame_width, size_t frame_height, size_t image_width, size_t image_height);

class FalseColorsKernel : public OverlayKernel {
public:
    FalseColorsKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                      const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                      const std::string& library_path);
    ~FalseColorsKernel() override;

    void set_destination(const std::shared_ptr<TextureHolder>& destination) override;
    void process() override;
    using OverlayKernel::process;

    const std::shared_ptr<MemoryHolder>& get_color_map() const { return color_map_; }
    int32_t get_levels() const { return levels_; }
    const std::shared_ptr<OverlayKernel>& get_scale_overlay() const { return scale_overlay_; }

private:
    std::shared_ptr<MemoryHolder> color_map_;
    int32_t levels_ = 0;
    std::shared_ptr<Kernel> false_color_;
    std::shared_ptr<OverlayKernel> scale_overlay_;
};

namespace overlay {

// 2 above 4096 texels wide, 1 above 1024, else 0.
int size_class(const std::shared_ptr<TextureHolder>& texture);

struct image_entry {
    int32_t size_class = 0;
    std::string name; // a label only, never looked up
    const uint8_t* data = nullptr;
    size_t length = 0;
};

// Decodes embedded images into textures, kept per GPU context and device (in the device store):
// only the last size class and stream asked for, as frames keep their size. One lock is held over
// a whole look-up, decode included.
class image_cache {
public:
    explicit image_cache(int64_t cache_id);
    virtual ~image_cache();

    virtual const std::vector<image_entry>& images() const = 0;
    virtual std::shared_ptr<TextureHolder> get(const void* command_queue);
    virtual std::shared_ptr<TextureHolder> get(const void* command_queue, int size_class);
    virtual std::shared_ptr<TextureHolder> get(const void* command_queue, int size_class,
                                               const StreamSpace& stream) = 0;

    // The texture decoded from data, kept for the queue's context under the size class and stream
    // type; empty without data or when the decode fails, and a failure is not kept.
    std::shared_ptr<TextureHolder> load(const void* command_queue, int size_class, const uint8_t* data,
                                        size_t length, const StreamSpace& stream);

protected:
    // The first entry of images() of that size class, loaded.
    std::shared_ptr<TextureHolder> load_entry(const void* command_queue, int size_class, const StreamSpace& stream);

private:
    std::mutex mutex_;
    int64_t cache_id_;
};

class false_color_gradient_image final : public image_cache {
public:
    false_color_gradient_image() : image_cache(3) {}
    const std::vector<image_entry>& images() const override;
    using image_cache::get;
    std::shared_ptr<TextureHolder> get(const void* command_queue, int size_class,
                                       const StreamSpace& stream) override;
};

class false_color_scale_image final : public image_cache {
public:
    false_color_scale_image() : image_cache(2) {}
    const std::vector<image_entry>& images() const override;
    using image_cache::get;
    std::shared_ptr<TextureHolder> get(const void* command_queue, int size_class,
                                       const StreamSpace& stream) override;
};

// The process-wide caches, made on first use.
image_cache& gradient_images();
image_cache& scale_images();

} // namespace overlay

} // namespace celluvia
