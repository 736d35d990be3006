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

} // namespace celluvia
