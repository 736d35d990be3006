#pragma once
// The kernel that takes a frame between its source stream and the working space, and the cache of
// the stream lookup tables it binds.

#include "celluvia/gpu/Command.hpp"
#include "celluvia/gpu/TextureHolder.hpp"
#include "celluvia/state/stream_space.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace celluvia {

// The LUT side the record uses in that direction: forward for CLVA_Forward, inverse for
// CLVA_Inverse; none for other directions, switched-off sides and records marked identity.
const StreamLut* stream_lut_side(const StreamSpace& space, int32_t direction);

// The stream tables, kept per GPU context and device (in the device store) by stream and direction.
class StreamLutCache {
public:
    static StreamLutCache& instance();

    // The table of the record's side for that direction; the placeholder when there is no side;
    // empty when the side's data cannot be uploaded (nothing is stored then).
    std::shared_ptr<TextureHolder> get(const void* command_queue, const StreamSpace& space, int32_t direction);
    // A 4 x 4 x 4 table of zeros, one per context and device.
    std::shared_ptr<TextureHolder> placeholder(const void* command_queue);

private:
    std::mutex lock_;
};

class StreamTransform : public Kernel {
public:
    StreamTransform(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                    const std::shared_ptr<TextureHolder>& destination, const StreamSpace& space, int32_t direction,
                    float impact, bool wait_until_completed, const std::string& library_path);

    void setup(CommandEncoder& encoder) override;

    const StreamSpace& get_space() const { return space_; }
    int32_t get_direction() const { return direction_; }

private:
    StreamSpace space_;
    int32_t direction_;
    float impact_;
};

} // namespace celluvia
