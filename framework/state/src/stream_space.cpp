/*
 * Supplies the zero table that unused LUT sides point at, and turns a host stream space into its
 * device record. pack_stream_space zeroes the whole record first, then writes each field by name.
 * The two matrices are copied as raw bytes, and pack_lut fills the LUT sides in place, so no
 * padding byte carries leftover memory to the kernel.
 */
#include <celluvia/state/stream_space.hpp>

#include <cstring>

namespace celluvia {

const float* placeholder_lut_data() noexcept
{
    // Static storage keeps the pointer valid for the whole process. The empty braces zero all 256
    // floats, which is 4 x 4 x 4 texels of four channels.
    static const float zeros[4 * 4 * 4 * 4] = {};
    return zeros;
}

namespace {

// Fills the record in place: a struct assignment may leave its padding undefined.
void pack_lut(const CLVA_LutParameters& lut, device::CLVA_LutParameters& out) noexcept
{
    out.enabled = lut.enabled;
    out.size = lut.size;
    out.channels = lut.channels;
}

} // namespace

device::CLVA_StreamSpace pack_stream_space(const CLVA_StreamSpace& space) noexcept
{
    device::CLVA_StreamSpace out;
    std::memset(&out, 0, sizeof out); // padding travels to the device too: keep it zero
    out.type = space.type;
    out.expandable = space.expandable;

    const auto& func = space.transform_func;
    out.transform_func.is_identity = func.is_identity;
    // Packed members: copy bytes, never bind references to them.
    std::memcpy(out.transform_func.cs_forward_matrix, func.cs_forward_matrix.memptr(), 16 * sizeof(float));
    // Armadillo stores matrices column by column, so the device array receives column-major order;
    // 16 floats cover the whole 4 x 4.
    std::memcpy(out.transform_func.cs_inverse_matrix, func.cs_inverse_matrix.memptr(), 16 * sizeof(float));
    // Field by field, so that the padding after a one-byte flag stays zero.
    const auto& g = func.cs_params.gamma;
    out.transform_func.cs_params.gamma.enabled = g.enabled;
    out.transform_func.cs_params.gamma.base = g.base;
    out.transform_func.cs_params.gamma.lin_side_break = g.lin_side_break;
    out.transform_func.cs_params.gamma.lin_side_coeff = g.lin_side_coeff;
    out.transform_func.cs_params.gamma.lin_side_offset = g.lin_side_offset;
    out.transform_func.cs_params.gamma.lin_side_slope = g.lin_side_slope;
    out.transform_func.cs_params.gamma.gamma_side_break = g.gamma_side_break;
    const auto& l = func.cs_params.log;
    out.transform_func.cs_params.log.enabled = l.enabled;
    out.transform_func.cs_params.log.base = l.base;
    out.transform_func.cs_params.log.log_side_slope = l.log_side_slope;
    out.transform_func.cs_params.log.log_side_offset = l.log_side_offset;
    out.transform_func.cs_params.log.lin_side_slope = l.lin_side_slope;
    out.transform_func.cs_params.log.lin_side_offset = l.lin_side_offset;
    out.transform_func.cs_params.log.lin_side_break = l.lin_side_break;
    out.transform_func.cs_params.log.log_side_break = l.log_side_break;
    out.transform_func.cs_params.log.linear_slope = l.linear_slope;
    out.transform_func.cs_params.log.linear_offset = l.linear_offset;
    out.transform_func.cs_params.log.log2_base = l.log2_base;

    // The identity flag goes first, then both sides; a side never set keeps the header defaults of
    // size 4 and the placeholder table.
    out.transform_lut.is_identity = space.transform_lut.is_identity;
    pack_lut(space.transform_lut.forward, out.transform_lut.forward);
    pack_lut(space.transform_lut.inverse, out.transform_lut.inverse);
    return out;
}

} // namespace celluvia
