/*
 * Builds the lists of selectable source streams as StreamSpace records. Local helpers assemble the
 * transform function, either identity or a gamma 2.0 curve, and the LUT descriptors; make_space
 * copies them into a record with an id and a display name. StreamInput keeps records in insertion
 * order and finds them by id or name with a linear search. StreamInputOfx fills the list in a
 * fixed order that its three flags choose.
 */
#include "processor/stream_input.hpp"

#include "processor/stream_luts.hpp"

#include <algorithm>

namespace celluvia::processor {

namespace {

StreamLut no_lut()
{
    // Every field is zero: enabled is 0, so stream_lut_side returns null for this side and no
    // table is looked up.
    StreamLut lut;
    lut.enabled = 0;
    lut.size = 0;
    lut.channels = 0;
    lut.data = nullptr;
    return lut;
}

CLVA_StreamSpace_TransformLut lut_transform(const StreamLut& forward, const StreamLut& inverse)
{
    CLVA_StreamSpace_TransformLut lut;
    // Marked non-identity so that stream_lut_side inspects the sides; each side is used only when
    // its own enabled flag is set.
    lut.is_identity = 0;
    lut.forward = forward;
    lut.inverse = inverse;
    return lut;
}

CLVA_StreamSpace_TransformLut no_transform_lut() { return lut_transform(no_lut(), no_lut()); }

// The record's defaults: identity, unit matrices, no parameters.
CLVA_StreamSpace_TransformFunc identity_function() { return {}; }

CLVA_StreamSpace_TransformFunc gamma_2_function()
{
    CLVA_StreamSpace_TransformFunc func = identity_function();
    func.is_identity = 0;
    auto& g = func.cs_params.gamma;
    g.enabled = 1;
    g.base = 2.0f;
    g.lin_side_break = 0.0f;
    g.lin_side_coeff = 1.0f;
    g.lin_side_offset = 0.0f;
    g.lin_side_slope = 1.0f;
    g.gamma_side_break = 0.0f;
    return func;
}

// Variant 1 decodes with gamma 2.0; every other variant keeps the frame as it is.
CLVA_StreamSpace_TransformFunc default_function(int32_t stream_variant)
{
    return stream_variant == 1 ? gamma_2_function() : identity_function();
}

StreamSpace make_space(const char* id, const char* name, int type, bool expandable,
                       const CLVA_StreamSpace_TransformFunc& func, const CLVA_StreamSpace_TransformLut& lut)
{
    StreamSpace space;
    space.type = type;
    space.expandable = expandable ? 1 : 0;
    space.transform_func = func;
    space.transform_lut = lut;
    space.id = id;
    space.name = name;
    return space;
}

} // namespace

StreamSpace zeroed_stream_space()
{
    // Built field by field rather than from identity_function: is_identity is 0 while the matrices
    // and parameters are zeroed, so the record is not flagged as identity.
    CLVA_StreamSpace_TransformFunc func;
    func.is_identity = 0;
    func.cs_forward_matrix.zeros();
    func.cs_inverse_matrix.zeros();
    func.cs_params = {};
    return make_space("rec_709_g22", "Rec.709", CLVA_ColorSpace, false, func, no_transform_lut());
}

StreamInput::StreamInput() : default_entry_(zeroed_stream_space()) {}

StreamInput::~StreamInput() = default;

StreamSpace StreamInput::get(int index) const
{
    // Any index while the list is empty falls back here, and the caller receives a copy of the
    // default record.
    if (index < 0 || static_cast<size_t>(index) >= entries_.size())
        return default_entry_;
    return entries_[static_cast<size_t>(index)];
}

int StreamInput::find_by_id(const std::string& id) const
{
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const StreamSpace& s) { return s.id == id; });
    return it == entries_.end() ? -1 : static_cast<int>(it - entries_.begin());
}

int StreamInput::find_by_name(const std::string& name) const
{
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const StreamSpace& s) { return s.name == name; });
    return it == entries_.end() ? -1 : static_cast<int>(it - entries_.begin());
}

bool StreamInput::add(const StreamSpace& space)
{
    // Ids stay unique within one list. Names are not checked, and find_by_name returns the first
    // entry that carries a shared name.
    if (find_by_id(space.id) >= 0)
        return false;
    entries_.push_back(space);
    return true;
}

const StreamSpace& cineon_print_log()
{
    // A function-local static, initialised once on the first call, even when callers arrive
    // concurrently. Its LUT descriptors point into the tables behind stream_lut_pair, which live
    // until exit.
    static const StreamSpace space = [] {
        const StreamLutPair& cineon = stream_lut_pair(StreamLutKind::cineon);
        CLVA_StreamSpace_TransformFunc func = identity_function();
        return make_space("cineon_print_log", "Cineon Film Log", CLVA_ColorSpace, false, func,
                          lut_transform(cineon.forward, cineon.inverse));
    }();
    return space;
}

namespace ofx {

StreamInputOfx::StreamInputOfx(int32_t stream_variant, bool lut_streams_enabled, bool camera_stream_allowed)
{
    const auto func = default_function(stream_variant);
    // Insertion order fixes the indices: 0 is Rec.709, 1 Rec.2020 and 2 Apple Gamma 2.0, then 3 to
    // 6 are the LUT streams when enabled. The camera entry comes last, at index 7 with LUT streams
    // and 3 without.
    add(make_space("rec_709_g22", "Rec.709", CLVA_ColorSpace, true, func, no_transform_lut()));
    add(make_space("rec_2020_g22", "Rec.2020", CLVA_ColorSpace, true, func, no_transform_lut()));
    // Takes the gamma 2.0 function whatever the variant, unlike the two entries above.
    add(make_space("apple_gamma", "Apple Gamma 2.0", CLVA_ColorSpace, true, gamma_2_function(), no_transform_lut()));
    if (lut_streams_enabled) {
        const auto lut = [](StreamLutKind kind) {
            const StreamLutPair& pair = stream_lut_pair(kind);
            return lut_transform(pair.forward, pair.inverse);
        };
        add(make_space("aces_cct_ap1", "ACEScct (AP1)", CLVA_ColorSpace, false, func, lut(StreamLutKind::aces_cct)));
        add(make_space("dvr_wg_rec709", "DVR WG/Rec709", CLVA_ColorSpace, false, func,
                       lut(StreamLutKind::davinci_rec709)));
        add(make_space("dvr_wg_intermediate", "DVR WG/Intermediate", CLVA_ColorSpace, false, func,
                       lut(StreamLutKind::davinci_intermediate)));
        // Only the forward side is enabled, so the inverse direction gets no table here;
        // cineon_print_log carries both sides.
        add(make_space("cineon_log", "Cineon Film Log", CLVA_ColorSpace, false, func,
                       lut_transform(stream_lut_pair(StreamLutKind::cineon).forward, no_lut())));
    }
    if (camera_stream_allowed)
        add(make_space("camera", "Choose Camera", CLVA_Camera, true, func, no_transform_lut()));
}

} // namespace ofx

} // namespace celluvia::processor
