#include "processor/optical_reduction.hpp"

#include <algorithm>

namespace celluvia {

TextureDesc reduced_texture_desc(const TextureDesc& source, float basic_size)
{
    float scale = basic_size / static_cast<float>(source.height);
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
        if (*texture && (*texture)->get_width() == desc.width && (*texture)->get_height() == desc.height)
            continue;
        *texture = TextureHolder::Make(command_queue, desc);
    }
}

} // namespace celluvia
