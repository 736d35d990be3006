#pragma once
// The selectable source streams: how the host's frames are encoded, and how the chain takes them
// into its working space and back.

#include "celluvia/state/stream_space.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace celluvia::processor {

// The zeroed record "rec_709_g22" / "Rec.709": a colour space with nothing enabled and no LUT.
StreamSpace zeroed_stream_space();

class StreamInput {
public:
    StreamInput();
    virtual ~StreamInput();

    // The entry at `index`; the default entry for a negative index or one past the list.
    virtual StreamSpace get(int index) const;
    // Index of the first entry with that id (name), or -1.
    virtual int find_by_id(const std::string& id) const;
    virtual int find_by_name(const std::string& name) const;

    size_t size() const { return entries_.size(); }
    // Appends a copy; refuses (false) an id that is already listed.
    bool add(const StreamSpace& space);
    const std::vector<StreamSpace>& entries() const { return entries_; }

private:
    StreamSpace default_entry_;
    std::vector<StreamSpace> entries_;
};

// The static stream of the Cineon print log, made on first use.
const StreamSpace& cineon_print_log();

namespace ofx {

// The plug-in's list. The process-wide flags of the plug-in arrive as arguments, so the framework
// never reaches into the plug-in layer.
class StreamInputOfx : public StreamInput {
public:
    StreamInputOfx(int32_t stream_variant, bool lut_streams_enabled, bool camera_stream_allowed);
};

} // namespace ofx

} // namespace celluvia::processor
