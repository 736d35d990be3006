#include "processor/stream_transform.hpp"

#include "celluvia/gpu/clut_input.hpp"
#include "celluvia/gpu/device_store.hpp"
#include "celluvia/gpu/kernels/Enums.h"
#include "celluvia/hash.hpp"

#include <cmath>
#include <stdexcept>

namespace celluvia {

namespace {

constexpr uint32_t lut_channels = 4;
constexpr uint32_t placeholder_size = 4;

// A curve base in hundredths, truncated; values a cast cannot hold count as 0.
uint64_t base_key(float base)
{
    const double v = double(base) * 100.0;
    return std::isfinite(v) && std::abs(v) < 9.0e18 ? static_cast<uint64_t>(static_cast<int64_t>(v)) : 0u;
}

uint64_t table_key(const StreamSpace& space, int32_t direction)
{
    const auto& params = space.transform_func.cs_params;
    const uint64_t parts[] = {
        fnv1a_64(space.id),
        static_cast<uint64_t>(static_cast<int64_t>(direction)),
        static_cast<uint64_t>(static_cast<int64_t>(space.type)),
        static_cast<uint64_t>(space.expandable ? 1 : 0),
        static_cast<uint64_t>(params.gamma.enabled ? 1 : 0),
        static_cast<uint64_t>(params.log.enabled ? 1 : 0),
        base_key(params.gamma.base),
        base_key(params.log.base),
    };
    return fnv1a_64(parts, sizeof parts);
}

// What one context keeps: the tables by stream and direction, and the placeholder.
struct StreamTables {
    std::unordered_map<uint64_t, std::shared_ptr<TextureHolder>> textures;
    std::shared_ptr<TextureHolder> placeholder;
};

} // namespace

const StreamLut* stream_lut_side(const StreamSpace& space, int32_t direction)
{
    // A record marked identity needs no table, whatever its sides hold.
    if (space.transform_lut.is_identity)
        return nullptr;
    const StreamLut* side = nullptr;
    if (direction == CLVA_Forward)
        side = &space.transform_lut.forward;
    else if (direction == CLVA_Inverse)
        side = &space.transform_lut.inverse;
    return side && side->enabled ? side : nullptr;
}

StreamLutCache& StreamLutCache::instance()
{
    static StreamLutCache cache;
    return cache;
}

std::shared_ptr<TextureHolder> StreamLutCache::placeholder(const void* command_queue)
{
    const auto entry = DeviceStore::instance().entry(command_queue);
    std::lock_guard hold(lock_);
    auto& texture = entry->record<StreamTables>()->placeholder;
    if (!texture) {
        CLutCubeInput input(entry->command_queue());
        if (const Error error = input.load(placeholder_lut_data(), placeholder_size))
            throw std::runtime_error("stream table placeholder could not be made: " + error.message());
        entry->finish();
        texture = input.get_texture();
        entry->lend(texture);
    }
    return texture;
}

std::shared_ptr<TextureHolder> StreamLutCache::get(const void* command_queue, const StreamSpace& space,
                                                   int32_t direction)
{
    const StreamLut* side = stream_lut_side(space, direction);
    if (!side)
        return placeholder(command_queue);

    const auto entry = DeviceStore::instance().entry(command_queue);
    std::lock_guard hold(lock_);
    auto& textures = entry->record<StreamTables>()->textures;
    const uint64_t key = table_key(space, direction);
    if (const auto hit = textures.find(key); hit != textures.end())
        return hit->second;
    // The data is read as size^3 RGBA texels: anything else is not uploaded.
    if (side->data == nullptr || side->channels != lut_channels || side->size < 2)
        return {};
    CLutCubeInput input(entry->command_queue());
    // A table the device refused now fails the frame, which would otherwise run without it; nothing
    // is kept, so the next frame asks again.
    if (const Error error = input.load(side->data, side->size))
        throw std::runtime_error("stream table could not be made: " + error.message());
    entry->finish();
    textures.emplace(key, input.get_texture());
    entry->lend(input.get_texture());
    return input.get_texture();
}

StreamTransform::StreamTransform(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                                 const std::shared_ptr<TextureHolder>& destination, const StreamSpace& space,
                                 int32_t direction, float impact, bool wait_until_completed,
                                 const std::string& library_path)
    : Kernel(command_queue, "kernel_stream_transform", source, destination, wait_until_completed, library_path),
      space_(space), direction_(direction), impact_(impact)
{
}

void StreamTransform::setup(CommandEncoder& encoder)
{
    StreamLutCache& cache = StreamLutCache::instance();
    std::shared_ptr<TextureHolder> lut = cache.get(get_command_queue(), space_, direction_);
    // Without a table the argument still gets one: a kernel object keeps the last launch's.
    const bool lut_enabled = lut && stream_lut_side(space_, direction_) != nullptr;
    if (!lut)
        lut = cache.placeholder(get_command_queue());
    encoder.set(lut, 2);
    encoder.set(space_, 3);
    encoder.set(static_cast<int32_t>(direction_), 4);
    encoder.set(lut_enabled, 5);
    encoder.set(!space_.transform_func.is_identity, 6);
    encoder.set(impact_, 7);
}

} // namespace celluvia
