#pragma once
// The eight 65 x 65 x 65 RGBA lookup tables of the LUT-based source streams, as forward (working
// space to stream) and inverse (stream to working space) pairs.

#include "celluvia/state/stream_space.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace celluvia::processor {

inline constexpr uint64_t stream_lut_size = 65;
inline constexpr uint64_t stream_lut_channels = 4;

// One table as the library stores it: its size and channel count, then size^3 x channels floats,
// red index fastest, then green, then blue.
struct StreamLutTable {
    uint64_t size = stream_lut_size;
    uint64_t channels = stream_lut_channels;
    std::vector<float> values;
};

struct StreamLutPair {
    StreamLut forward;
    StreamLut inverse;
};

enum class StreamLutKind { cineon, davinci_intermediate, davinci_rec709, aces_cct };

// The pair's two descriptors (enabled, 65, 4, the table data); the tables are made on first use
// and live until exit.
const StreamLutPair& stream_lut_pair(StreamLutKind kind);

// The table itself (forward or inverse side), for inspection.
const StreamLutTable& stream_lut_table(StreamLutKind kind, bool forward);

// The grey-axis values at nodes 0, 16, 32, 48, 64 and the red corner (node 64, 0, 0) that each
// table reproduces.
struct StreamLutNodes {
    std::array<float, 5> grey;
    std::array<float, 3> red_corner;
};
const StreamLutNodes& stream_lut_nodes(StreamLutKind kind, bool forward);

} // namespace celluvia::processor
