/*
 * Sizes the reduced working textures used by the optical effects and rescales blur and step
 * settings for proxy renders. A reduced size never exceeds the source and never drops below one
 * texel per side.
 */
#include "processor/optical_reduction.hpp"

#include <algorithm>
#include <cmath>

namespace celluvia {

TextureDesc reduced_texture_desc(const TextureDesc& source, float basic_size)
{
    // For example, a 4000×3000 source with basic_size 750 gives a scale of 0.25 and a size of
    // 1000×750.
    float scale = basic_size / static_cast<float>(source.height);
    // The negated test also catches NaN, as well as a basic size at or above the source height, so
    // the frame is never enlarged.
    if (!(scale < 1.0f))
        scale = 1.0f;
    // Truncated as the float products give them; a size that is no number or negative is no texel.
    auto truncated = [](float v) { return v >= 1.0f ? static_cast<size_t>(v) : size_t{1}; };
    TextureDesc desc = source;
    desc.width = truncated(static_cast<float>(source.width) * scale);
    desc.height = truncated(scale * static_cast<float>(source.height));
    return desc;
}

void prepare_reduced_textures(const void* command_queue, const TextureDesc& source, float basic_size,
                              std::initializer_list<std::shared_ptr<TextureHolder>*> textures)
{
    const TextureDesc desc = reduced_texture_desc(source, basic_size);
    for (std::shared_ptr<TextureHolder>* texture : textures) {
        // Only width and height are compared, so a texture of matching size is reused from frame
        // to frame.
        if (*texture && (*texture)->get_width() == desc.width && (*texture)->get_height() == desc.height)
            continue;
        *texture = TextureHolder::Make(command_queue, desc);
    }
}

float scaled_pre_blur(float pre_blur, float scale)
{
    if (scale == 1.0f)
        return pre_blur;
    // For example, pre_blur 0.5 at scale 0.5 gives a radius of 8.5 × 0.5 = 4.25, which maps back
    // to 1 − 3.25 / 15 ≈ 0.783.
    const float radius = ((1.0f - pre_blur) * 15.0f + 1.0f) * scale;
    return 1.0f - (radius - 1.0f) / 15.0f;
}

size_t scaled_steps(size_t steps, float scale)
{
    if (steps == 0 || scale == 1.0f)
        return steps;
    const double scaled = std::round(static_cast<double>(steps) * static_cast<double>(scale));
    // For example, 3 steps at scale 0.1 round to 0 and are raised to 1, so a non-zero step count
    // never vanishes.
    return scaled >= 1.0 ? static_cast<size_t>(scaled) : size_t{1};
}

} // namespace celluvia
