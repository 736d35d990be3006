#pragma once
// The reduced copy of the frame that the optical effects analyse: at most basic_size rows, never
// enlarged, the width scaled alike.

#include "celluvia/gpu/TextureHolder.hpp"

#include <initializer_list>
#include <memory>

namespace celluvia {

// Every field but width and height is the source's; neither side drops below one texel.
TextureDesc reduced_texture_desc(const TextureDesc& source, float basic_size);

// Makes each texture anew, in the order given, unless it already has the reduced width and height.
void prepare_reduced_textures(const void* command_queue, const TextureDesc& source, float basic_size,
                              std::initializer_list<std::shared_ptr<TextureHolder>*> textures);

// The edge detector's pre-blur setting whose blur radius, (1 - pre_blur) * 15 + 1 texels, is `scale`
// times that of `pre_blur`: a proxy's edges as the full frame's. A scale of 1 keeps it as it is.
float scaled_pre_blur(float pre_blur, float scale);

// A count of one-texel steps (dilation, erosion, box size) `scale` times as long, at least one
// when there was one.
size_t scaled_steps(size_t steps, float scale);

} // namespace celluvia
